// The interface of the kit's MIDI driver file ("HMIMDRV.386"): a plug-in exporting one C
// function that returns its table. The kit hands it MIDI messages in playing order and
// asks it for the synthesizer's output, 32-bit float stereo, interleaved.
#pragma once
#include <cstdint>

extern "C" {

struct ZorKitMidiDriver {
    uint32_t abiVersion; // ZOR_KIT_MIDI_ABI
    const char* name;
    // The synthesizer starts notes only at multiples of this many frames of its output;
    // the kit hands each message over at the multiple nearest to its time.
    uint32_t blockFrames;
    // A synthesizer at `sampleRate` with the SoundFont at `soundFont`; null on failure,
    // with a NUL-terminated reason in `error`. `code` receives the kit's code for it.
    void* (*open)(unsigned sampleRate, const char* soundFont, int* code, char* error,
                  unsigned errorSize);
    void (*close)(void* synth);
    // A channel message (status 0x80 ... 0xEF and its data bytes).
    void (*message)(void* synth, uint8_t status, uint8_t data1, uint8_t data2);
    // Writes the next `frames` stereo frames.
    void (*render)(void* synth, float* interleaved, unsigned frames);
};

#define ZOR_KIT_MIDI_ABI 1u
#define ZOR_KIT_MIDI_ENTRY "ZorKitMidiDriverTable"
typedef const ZorKitMidiDriver* (*ZorKitMidiDriverEntry)(void);
}
