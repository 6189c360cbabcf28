// "HMIMDRV.386", the kit's MIDI driver file: a General MIDI synthesizer on FluidSynth with
// a SoundFont. This is the only file that includes fluidsynth.h (its compile flags bring
// feature macros that other sources must not see).
#include <fluidsynth.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "kit_midi_driver.h"

#define ZOR_DRIVER_EXPORT __attribute__((visibility("default")))

namespace {

struct Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
};

void Quiet(int, const char*, void*) {}

void SetError(char* error, unsigned size, const char* text, const char* detail) {
    if (error && size) std::snprintf(error, size, "%s%s", text, detail ? detail : "");
}

void* Open(unsigned sampleRate, const char* soundFont, int* code, char* error, unsigned errorSize) {
    // FluidSynth's own chatter stays off the game's console; the kit reports failures.
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, Quiet, nullptr);
    Synth* s = new Synth;
    s->settings = new_fluid_settings();
    if (s->settings) {
        fluid_settings_setnum(s->settings, "synth.sample-rate", double(sampleRate));
        fluid_settings_setint(s->settings, "synth.cpu-cores", 1);
        s->synth = new_fluid_synth(s->settings);
    }
    if (!s->synth) {
        if (code) *code = 4;
        SetError(error, errorSize, "FluidSynth could not be started", nullptr);
        if (s->settings) delete_fluid_settings(s->settings);
        delete s;
        return nullptr;
    }
    if (!soundFont || !*soundFont || fluid_synth_sfload(s->synth, soundFont, 1) == FLUID_FAILED) {
        if (code) *code = 5;
        SetError(error, errorSize, "SoundFont could not be loaded: ", soundFont);
        delete_fluid_synth(s->synth);
        delete_fluid_settings(s->settings);
        delete s;
        return nullptr;
    }
    if (code) *code = 0;
    return s;
}

void Close(void* p) {
    Synth* s = static_cast<Synth*>(p);
    if (!s) return;
    delete_fluid_synth(s->synth);
    delete_fluid_settings(s->settings);
    delete s;
}

void Message(void* p, uint8_t status, uint8_t d1, uint8_t d2) {
    fluid_synth_t* synth = static_cast<Synth*>(p)->synth;
    int ch = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth, ch, d1);
        break;
    case 0x90:
        fluid_synth_noteon(synth, ch, d1, d2);
        break; // velocity 0 is a note off
    case 0xA0:
        fluid_synth_key_pressure(synth, ch, d1, d2);
        break;
    case 0xB0:
        fluid_synth_cc(synth, ch, d1, d2);
        break;
    case 0xC0:
        fluid_synth_program_change(synth, ch, d1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth, ch, d1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth, ch, d1 | d2 << 7);
        break;
    default:
        break;
    }
}

void Render(void* p, float* out, unsigned frames) {
    fluid_synth_t* synth = static_cast<Synth*>(p)->synth;
    // In pieces, since FluidSynth counts lengths in int.
    while (frames > 0) {
        unsigned n = frames > 65536 ? 65536 : frames;
        fluid_synth_write_float(synth, int(n), out, 0, 2, out, 1, 2);
        out += 2 * n;
        frames -= n;
    }
}

// FluidSynth renders in blocks of 64 frames (its internal buffer size) and takes MIDI
// messages in effect at the start of the next block.
const ZorKitMidiDriver Table = {ZOR_KIT_MIDI_ABI, "FluidSynth", 64, Open, Close, Message, Render};

} // namespace

extern "C" ZOR_DRIVER_EXPORT const ZorKitMidiDriver* ZorKitMidiDriverTable() {
    return &Table;
}
