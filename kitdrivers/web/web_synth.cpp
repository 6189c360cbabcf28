// "HMIMDRV.386" in the browser: the kit's General MIDI synthesizer on FluidSynth built to
// WebAssembly (the js-synthesizer package), linked into the program. The synthesizer's
// own module is loaded by the page (web/synth.js) before the program starts, since that
// is asynchronous; open() only creates a synthesizer on it, at the kit's rate, and loads
// the SoundFont file from the program's file system into it. Rendering is synchronous.
#include <emscripten.h>

#include <cstdio>
#include <vector>

#include "kit_midi_driver.h"
#include "zor_platform.h"

namespace {

struct Synth {
    int id = 0; // the page's handle of the synthesizer
};

void SetError(char* error, unsigned size, const char* text, const char* detail) {
    if (error && size) std::snprintf(error, size, "%s%s", text, detail ? detail : "");
}

bool ReadWhole(const char* path, std::vector<uint8_t>& bytes) {
    FILE* f = zor_platform::OpenFile(path, "rb");
    if (!f) return false;
    const long length = zor_platform::FileLength(f);
    bool ok = length > 0;
    if (ok) {
        bytes.resize(size_t(length));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    return ok;
}

// 0 when the page has not prepared the synthesizer's module, or it failed to start one.
// The gain is the native synthesizer's, so that music sits in the mix alike. (No comments
// inside the page code: it becomes one line.)
int CreateSynth(unsigned sampleRate) {
    return EM_ASM_INT(
        {
            const z = globalThis.ZorSynth;
            if (!z || !z.ready) return 0;
            try {
                const synth = new z.JSSynth.Synthesizer();
                synth.init($0, {initialGain : 0.2});
                z.synths[++z.lastId] = synth;
                return z.lastId;
            } catch (e) {
                return 0;
            }
        },
        sampleRate);
}

// The load itself is synchronous; its promise only reports, so the synthesizer's count of
// SoundFonts tells whether it worked.
bool LoadSoundFont(int id, const std::vector<uint8_t>& bytes) {
    return EM_ASM_INT(
               {
                   const z = globalThis.ZorSynth;
                   const synth = z.synths[$0];
                   try {
                       synth.loadSFont(HEAPU8.slice($1, $1 + $2)).catch(function(){});
                   } catch (e) {
                       return 0;
                   }
                   return z.fluid._fluid_synth_sfcount(synth.getRawSynthesizer()) > 0 ? 1 : 0;
               },
               id, bytes.data(), bytes.size()) != 0;
}

void DestroySynth(int id) {
    EM_ASM(
        {
            const z = globalThis.ZorSynth;
            const synth = z.synths[$0];
            delete z.synths[$0];
            if (synth) synth.close();
        },
        id);
}

void* Open(unsigned sampleRate, const char* soundFont, int* code, char* error, unsigned errorSize) {
    Synth* s = new Synth;
    s->id = CreateSynth(sampleRate);
    if (s->id == 0) {
        if (code) *code = 4;
        SetError(error, errorSize, "FluidSynth could not be started", nullptr);
        delete s;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!soundFont || !*soundFont || !ReadWhole(soundFont, bytes) || !LoadSoundFont(s->id, bytes)) {
        if (code) *code = 5;
        SetError(error, errorSize, "SoundFont could not be loaded: ", soundFont);
        DestroySynth(s->id);
        delete s;
        return nullptr;
    }
    if (code) *code = 0;
    return s;
}

void Close(void* p) {
    Synth* s = static_cast<Synth*>(p);
    if (!s) return;
    DestroySynth(s->id);
    delete s;
}

void Message(void* p, uint8_t status, uint8_t d1, uint8_t d2) {
    const int id = static_cast<Synth*>(p)->id;
    const int ch = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80:
        EM_ASM(globalThis.ZorSynth.synths[$0].midiNoteOff($1, $2), id, ch, d1);
        break;
    case 0x90: // velocity 0 is a note off
        EM_ASM(globalThis.ZorSynth.synths[$0].midiNoteOn($1, $2, $3), id, ch, d1, d2);
        break;
    case 0xA0:
        EM_ASM(globalThis.ZorSynth.synths[$0].midiKeyPressure($1, $2, $3), id, ch, d1, d2);
        break;
    case 0xB0:
        EM_ASM(globalThis.ZorSynth.synths[$0].midiControl($1, $2, $3), id, ch, d1, d2);
        break;
    case 0xC0:
        EM_ASM(globalThis.ZorSynth.synths[$0].midiProgramChange($1, $2), id, ch, d1);
        break;
    case 0xD0:
        EM_ASM(globalThis.ZorSynth.synths[$0].midiChannelPressure($1, $2), id, ch, d1);
        break;
    case 0xE0:
        EM_ASM(globalThis.ZorSynth.synths[$0].midiPitchBend($1, $2), id, ch, d1 | d2 << 7);
        break;
    default:
        break;
    }
}

// The synthesizer renders into the page's two channel buffers (kept between calls), which
// are interleaved into `out`.
void Render(void* p, float* out, unsigned frames) {
    if (frames == 0) return;
    EM_ASM(
        {
            const z = globalThis.ZorSynth;
            const n = $2 >>> 0;
            if (!z.left || z.left.length < n) {
                z.left = new Float32Array(n);
                z.right = new Float32Array(n);
            }
            const left = z.left.subarray(0, n);
            const right = z.right.subarray(0, n);
            z.synths[$0].render([ left, right ]);
            const dest = HEAPF32.subarray($1 >> 2, ($1 >> 2) + 2 * n);
            for (let i = 0; i < n; ++i) {
                dest[2 * i] = left[i];
                dest[2 * i + 1] = right[i];
            }
        },
        static_cast<Synth*>(p)->id, out, frames);
}

// FluidSynth renders in blocks of 64 frames and takes messages in effect at the start of
// the next block.
const ZorKitMidiDriver Table = {
    ZOR_KIT_MIDI_ABI, "FluidSynth (WebAssembly)", 64, Open, Close, Message, Render};

const ZorKitMidiDriver* DriverTable() {
    return &Table;
}

const zor_platform::BuiltinSymbol kSymbols[] = {
    {ZOR_KIT_MIDI_ENTRY, reinterpret_cast<void*>(&DriverTable)}};
const zor_platform::BuiltinPlugin kRegistered("HMIMDRV.386", kSymbols, 1);

} // namespace
