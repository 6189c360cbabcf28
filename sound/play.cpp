// Playing bank effects and raw data: entry references, lock and load, the start record
// with its effective volume and thinning rule, play by index, raw-data play, StopAll,
// IsDone, the master volume and FreeMem().
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/sound.h>
#include <zor/ufs.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bank_reader.h"
#include "play_internal.h"

// The play record's fields in their order (64-bit layout; the browser's wasm32 has its own).
static_assert(sizeof(void*) != 8 ||
                  (offsetof(ZORSound, userData) == 0 && offsetof(ZORSound, volume) == 8 &&
                   offsetof(ZORSound, pan) == 12 && offsetof(ZORSound, pitch) == 16 &&
                   offsetof(ZORSound, delay) == 20 && offsetof(ZORSound, entryHandle) == 24 &&
                   offsetof(ZORSound, entryOffset) == 26 && offsetof(ZORSound, callback) == 32 &&
                   offsetof(ZORSound, kitRoutine) == 40 && sizeof(ZORSound) == 48),
              "play record layout");

namespace zor_snd {

PlayState& Playing() {
    static PlayState p;
    return p;
}

ZORSoundEntry* EntryOf(const ZORSound& r) {
    SoundState& s = State();
    if (!s.on || s.bank == ZORMemHandles::Null || r.entryHandle != s.bank) return nullptr;
    if (r.entryOffset % sizeof(ZORSoundEntry) != 0) return nullptr;
    const int index = int(r.entryOffset / sizeof(ZORSoundEntry));
    if (index >= s.count) return nullptr;
    ZORSoundEntry* e = Entries();
    return e ? e + index : nullptr;
}

bool ReferenceOf(int index, ZORSound& r) {
    SoundState& s = State();
    if (!s.on || index < 0 || index >= s.count) return false;
    // The offset is 16 bits wide: entries further into the block cannot be referred to.
    const unsigned offset = unsigned(index) * unsigned(sizeof(ZORSoundEntry));
    if (offset > 0xFFFF) return false;
    r.entryHandle = s.bank;
    r.entryOffset = uint16_t(offset);
    return true;
}

namespace {

bool Loaded(unsigned short h) {
    return ZORMemHandles::IsValid(h) && ZORMemHandles::GetPtr(h) != nullptr;
}

} // namespace

const uint8_t* LockAndLoad(const ZORSound& r, bool& fresh, uint32_t& length) {
    fresh = false;
    length = 0;
    ZORSoundEntry* e = EntryOf(r);
    if (!e) return nullptr;
    if (!Loaded(e->sample)) {
        if (ZORMEMTmp::GetLargestBlock() < e->size || !ZORUFSLib::Lib.isValid()) return nullptr;
        char file[64];
        SampleFileName(e->name, file, sizeof file);
        HAny<void> block = ZORUFSLib::Lib->copyData(file, SoundDir);
        // The allocation may have moved or emptied the bank: find the entry again.
        e = EntryOf(r);
        if (!e) {
            block.release();
            return nullptr;
        }
        void* p = block.getPtr();
        if (!p) {
            if (block.isValid()) ZORMemHandles::RemoveHandle(block.h);
            return nullptr;
        }
        ZORMem::SetPtrData(p, "Sound Sample");
        ZORMem::ClrMovable(block); // the kit reads it in place
        // A handle whose block was discarded goes; the new one takes its place.
        unsigned short old = e->sample;
        if (ZORMemHandles::IsValid(old)) ZORMemHandles::RemoveHandle(old);
        e->sample = block.h;
        fresh = true;
    } else if (ZORMem::IsVolatile(ZORMemHandles::GetPtr(e->sample))) {
        ZORMem::ClrVolatile(HAny<void>(e->sample));
    }
    const void* p = ZORMemHandles::GetPtr(e->sample);
    if (!p) return nullptr;
    // Never more than the block holds, whatever the bank says.
    const unsigned block = ZORMem::GetPtrSize(p);
    length = block ? std::min<uint32_t>(e->size, block) : e->size;
    return static_cast<const uint8_t*>(p);
}

void FreeFreshSample(const ZORSound& r) {
    ZORSoundEntry* e = EntryOf(r);
    if (!e || !ZORMemHandles::IsValid(e->sample)) return;
    unsigned short h = e->sample;
    ZORMemHandles::FreePtr(h);
    ZORMemHandles::RemoveHandle(h);
    e->sample = ZORMemHandles::Null;
}

namespace {
// An entry's volume scaled by a play record's volume (0 .. MaxVolume).
uint64_t Level(uint32_t entryVolume, int volume) {
    return (uint64_t(entryVolume) * uint64_t(std::clamp(volume, 0, MaxVolume))) >> 15;
}
// A level under the master volume, as the kit takes it (at most 32767).
uint32_t UnderMaster(uint64_t level) {
    return uint32_t(std::min<uint64_t>((uint64_t(Playing().master) * level) >> 8, 32767));
}
} // namespace

uint32_t EffectiveVolume(uint32_t entryVolume, int volume) {
    return UnderMaster(Level(entryVolume, volume));
}

Refusal BuildStart(const ZORSoundEntry& e, const ZORSound& r, const uint8_t* data, uint32_t length,
                   zor_kit::SampleStart& s) {
    const uint64_t level = Level(e.volume, r.volume);
    if (level == 0) return Refusal::Silent;
    // Beyond four counted instances of an endless effect only every power-of-two-th sounds.
    if (e.loopCount == zor_kit::EndlessLoops && e.useCount > 4) {
        const uint32_t v = uint32_t(e.useCount - 4);
        if (v < 2 || (v & (v - 1)) != 0) return Refusal::Thinned;
    }
    const uint32_t effective = UnderMaster(level);
    if (effective == 0) return Refusal::Silent;
    s = zor_kit::SampleStart();
    s.data = data;
    s.length = s.length2 = length;
    s.channel = 2;
    s.volume = effective;
    s.sampleId = e.id;
    s.callback = r.kitRoutine;
    s.flags = zor_kit::SampleFlagsBase;
    if (e.loopCount != 0) {
        s.flags |= zor_kit::SampleFlagLoop;
        s.loopCount = e.loopCount;
    }
    if (e.loopLength != 0) {
        s.flags |= zor_kit::SampleFlagSection;
        s.loopPoint = uint32_t(e.loopPoint);
        s.loopLength = uint32_t(e.loopLength);
    }
    s.pitch = uint32_t(r.pitch);
    s.pan = uint16_t(uint32_t(r.pan) + 32768u);
    return Refusal::None;
}

void FireAndForget(ZORSound r) {
    if (r.callback && !r.callback(r)) return;
    bool fresh = false;
    uint32_t length = 0;
    const uint8_t* data = LockAndLoad(r, fresh, length);
    if (!data) return;
    const ZORSoundEntry* e = EntryOf(r);
    zor_kit::SampleStart s;
    if (!e || BuildStart(*e, r, data, length, s) != Refusal::None) {
        if (fresh) FreeFreshSample(r);
        return;
    }
    zor_kit::MixerStart(s);
}

} // namespace zor_snd

using namespace zor_snd;

int ZORSound::Play(int index, int volume) {
    ZORSound r;
    r.volume = volume;
    if (ReferenceOf(index, r)) FireAndForget(r);
    return -1;
}

signed char ZORSound::Play(HSimple<unsigned char> data, unsigned size, int id, int volume, int pan,
                           int pitch) {
    if (!State().on) return ZOR_TRUE;
    const void* p = data.isValid() ? data.getPtr() : nullptr;
    if (!p || size == 0) return ZOR_FALSE;
    PlayState& ps = Playing();
    const uint32_t effective = UnderMaster(uint64_t(std::max(volume, 0)));
    if (effective == 0) return ZOR_TRUE;
    // A block of the engine heap is never read past its end.
    if (const unsigned block = ZORMem::GetPtrSize(p)) size = std::min(size, block);
    zor_kit::SampleStart s;
    s.data = static_cast<const uint8_t*>(p);
    s.length = s.length2 = size;
    s.channel = 2;
    s.volume = effective;
    s.sampleId = uint32_t(id);
    s.flags = zor_kit::SampleFlagsBase;
    s.pitch = uint32_t(pitch);
    s.pan = uint16_t(uint32_t(pan) + 32768u);
    const int voice = zor_kit::MixerStart(s);
    ps.rawVoice = uint16_t(voice); // -1 becomes 65535, none
    if (voice >= 0) {
        ps.rawSerial = zor_kit::MixerVoiceSerial(voice);
        ps.rawEpoch = State().epoch;
    }
    return voice >= 0 ? 1 : 0;
}

void ZORSound::StopAll() {
    PlayState& ps = Playing();
    if (ps.rawVoice == 65535) return;
    const int voice = ps.rawVoice;
    ps.rawVoice = 65535;
    // Only the same play: after a shutdown or once the voice went to another play the
    // number means nothing any more.
    if (State().on && ps.rawEpoch == State().epoch &&
        zor_kit::MixerVoiceSerial(voice) == ps.rawSerial)
        zor_kit::MixerStop(voice);
}

signed char ZORSound::IsDone() {
    if (!State().on) return ZOR_TRUE;
    return zor_kit::MixerVoicesPlaying() == 0 ? ZOR_TRUE : ZOR_FALSE;
}

signed char ZORSound::SetVolume(unsigned short v) {
    Playing().master = std::min<unsigned short>(v, 256);
    return ZOR_TRUE;
}

unsigned short ZORSound::GetVolume() {
    return Playing().master;
}

signed char ZORSound::FreeMem() {
    // Outside an allocation the heap's request-done flag tells of an earlier shortage:
    // it must not end this call after the first sample.
    CleanUpHook(0, false);
    Playing().queued = 0;
    return ZOR_TRUE;
}
