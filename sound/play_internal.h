// What the play operations share: the play state (master volume, last raw voice, sweep
// cursor, delay queue), entry references, lock and load, and the start record.
#pragma once
#include <zor/sound.h>

#include <cstdint>

#include "kit/kit_mixer.h"
#include "sound_internal.h"

namespace zor_snd {

constexpr int DelayQueueSize = 128;
constexpr int MaxVolume = 131068; // volume field of a play record
constexpr int NoVoice = -1;

struct PlayState {
    unsigned short master = 256;
    uint16_t rawVoice = 65535; // voice of the last raw-data play, 65535 = none
    uint32_t rawSerial = 0;    // that voice's start serial
    unsigned rawEpoch = 0;
    int sweep = 0;
    int queued = 0;
    ZORSound queue[DelayQueueSize];
};
PlayState& Playing();

// The entry a record refers to, or null: sound off, or a reference that is not an
// entry of the current bank. Valid until the next allocation.
ZORSoundEntry* EntryOf(const ZORSound& r);
// The reference of entry `index`; false when the index is outside the bank.
bool ReferenceOf(int index, ZORSound& r);

// Lock and load: the entry's sample, loaded from the archive when it is not in memory
// and the heap can hold it, and kept from being discarded. Null when there is none.
// `fresh` tells whether this call loaded it. The entry pointer may move: callers find
// the entry again with EntryOf afterwards.
const uint8_t* LockAndLoad(const ZORSound& r, bool& fresh, uint32_t& length);
// Frees a sample that LockAndLoad has just loaded.
void FreeFreshSample(const ZORSound& r);

enum class Refusal { None, Silent, Thinned };
// The start record for record r of entry e; Silent or Thinned when it must not start.
Refusal BuildStart(const ZORSoundEntry& e, const ZORSound& r, const uint8_t* data, uint32_t length,
                   zor_kit::SampleStart& s);
// ((E.volume * volume) >> 15) * master >> 8, capped at 32767; volume taken in 0 ... 131068.
uint32_t EffectiveVolume(uint32_t entryVolume, int volume);

// A fire-and-forget start of record r (play by index, delayed plays): the callback (0
// cancels), lock and load, the start record, the kit. The voice is not kept.
void FireAndForget(ZORSound r);

} // namespace zor_snd
