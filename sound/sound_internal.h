// What only the sound library uses: the bank entry, and the one state object of digital
// sound (start-up, bank, the kit handles) with its reset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <zor/handles.h>

#include "kit/kit_digital.h"

// One slot of the bank, in the bank's handle block. Everything but the use count and the
// sample handle is stored in the compiled bank (36 bytes per entry).
struct ZORSoundEntry {
    int32_t useCount;
    char name[16];
    uint32_t size;
    int32_t loopPoint;
    int32_t loopLength;
    uint16_t loopCount;
    uint16_t volume;
    uint16_t id;
    uint16_t sample;
};
static_assert(sizeof(ZORSoundEntry) == 40, "bank entry layout");
static_assert(offsetof(ZORSoundEntry, name) == 4 && offsetof(ZORSoundEntry, size) == 20 &&
                  offsetof(ZORSoundEntry, loopCount) == 32 && offsetof(ZORSoundEntry, id) == 36,
              "bank entry layout");

namespace zor_snd {

constexpr uint16_t MissingId = 65535;
constexpr unsigned StoredEntry = 36; // bytes per entry in the compiled bank
constexpr const char* SoundDir = "/CDDATA/SOUNDS";

struct SoundState {
    bool on = false;
    unsigned short bank = ZORMemHandles::Null; // the entry block
    int count = 0;
    zor_kit::HardwareSettings hw;
    unsigned driver = 0;
    unsigned periodicEvent = 0;
    int probe = -1; // FindHardware's cursor
    // Counts shutdowns: voices and use counts taken before the last one are gone.
    unsigned epoch = 0;
};
SoundState& State();

// The entries (null without a bank); valid until the next allocation.
ZORSoundEntry* Entries();

// Bank loading after a successful start: the compiled bank, else the configuration
// (which is then compiled back). Frees the bank and its samples.
void LoadBank();
void FreeBank();
// Writes the compiled bank where the search path finds it (else in the working folder);
// false when it could not be written whole (the old file then stays as it was).
bool WriteCompiledBank();

// The memory clean-up hook; it ends once the heap's pending request is served unless
// `stopWhenServed` is false (a direct call that is to free all it can).
void CleanUpHook(unsigned bytesWanted, bool stopWhenServed = true);

// The shutdown of Deinit and of unloading.
void Shutdown();

} // namespace zor_snd
