// Sound instances: ZORSound::Create and the IZORSound state machine (started, dormant
// silent, thinned), with its volume rule and the warning for one never stopped.
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/sound.h>

#include <cstdio>

#include "play_internal.h"

using namespace zor_snd;

namespace {

// Keeps one playable sound as a record, at most one mixer voice and a use count on its bank entry.
// Start takes the count and lets Attempt look for a voice; Stop and Finished give both back. An
// instance can be on without a voice: uncounted if it was silent, so that SetVolume may start it
// again, or still counted if it was refused for another reason, so that SetVolume leaves it alone.
// Refresh has to run before the voice or count is used, because a shutdown ends both.
enum : uint8_t { FlagOn = 1, FlagCounted = 2 };

class SoundInstance final : public IZORSound, public ZORHeapObject {
  public:
    explicit SoundInstance(const ZORSound& r) : record(r) {}
    ~SoundInstance() override;

    signed char Start() override;
    signed char Stop() override;
    signed char IsDone() override;
    int GetSoundId() override;
    int GetPitch() override;
    int GetPan() override;
    int GetPanAux() override;
    int GetVolume() override { return record.volume; }
    void* GetUserData() override { return record.userData; }
    int SetPitch(int pitch) override;
    int SetPan(int pan) override;
    int SetPanAux(int panAux) override;
    int SetVolume(int volume) override;
    void* SetUserData(void* userData) override;

    ZORSound record;
    int32_t voice = NoVoice;
    uint8_t flags = 0;

  private:
    // The voice's start serial, the entry its count was added to, and the sound epoch
    // of both: after a shutdown neither exists any more.
    uint32_t serial_ = 0;
    ZORSound counted_;
    unsigned epoch_ = 0;

    bool On() const { return flags & FlagOn; }
    // Forgets a voice and a count from before the last shutdown (the voice ended with it).
    void Refresh();
    // True does not mean the voice still plays: callers also ask VoiceEnded before they use the
    // number.
    bool WithVoice() {
        Refresh();
        return On() && voice != NoVoice;
    }
    // The kit ended the voice, or gave its number to another play.
    bool VoiceEnded() const {
        return zor_kit::MixerVoiceDone(voice) || zor_kit::MixerVoiceSerial(voice) != serial_;
    }
    void Count();
    void Uncount();
    // Callback, lock and load, start record and kit start, then the settling; `setOn`
    // false leaves the on flag as it is.
    void Attempt(bool setOn);
    // The release of a voice that ended: not on, not counted, no voice.
    void Finished();
};

void SoundInstance::Refresh() {
    // Nothing held, or held since the last shutdown, needs no change. The count is dropped below
    // without touching the entry, since the shutdown ended it.
    if ((voice == NoVoice && !(flags & FlagCounted)) || epoch_ == State().epoch) return;
    // An instance that had a voice goes off with it; one that was on without a voice stays on, now
    // uncounted, and SetVolume may start it later.
    if (voice != NoVoice) flags &= uint8_t(~FlagOn);
    voice = NoVoice;
    flags &= uint8_t(~FlagCounted);
}

void SoundInstance::Count() {
    flags |= FlagCounted;
    // The callback in Attempt receives record by reference and may change it, so Uncount works
    // from this copy to lower the same entry that was raised here.
    counted_ = record;
    epoch_ = State().epoch;
    if (ZORSoundEntry* e = EntryOf(counted_)) ++e->useCount;
}

void SoundInstance::Uncount() {
    // The flag makes a second call harmless, so paths that may already have given the count back
    // can call this freely.
    if (!(flags & FlagCounted)) return;
    flags &= uint8_t(~FlagCounted);
    if (ZORSoundEntry* e = EntryOf(counted_)) --e->useCount;
}

void SoundInstance::Finished() {
    flags &= uint8_t(~FlagOn);
    Uncount();
    voice = NoVoice;
}

void SoundInstance::Attempt(bool setOn) {
    int started = NoVoice;
    Refusal refusal = Refusal::None;
    // A callback that returns zero leaves refusal at None with no voice, which counts as a failed
    // start below and not as a refusal that keeps the instance on.
    if (!record.callback || record.callback(record)) {
        bool fresh = false;
        uint32_t length = 0;
        const uint8_t* data = LockAndLoad(record, fresh, length);
        const ZORSoundEntry* e = data ? EntryOf(record) : nullptr;
        zor_kit::SampleStart s;
        if (e) refusal = BuildStart(*e, record, data, length, s);
        if (e && refusal == Refusal::None) {
            started = zor_kit::MixerStart(s);
            if (started != NoVoice) {
                // Remembered so that VoiceEnded can tell this play from a later one that got the
                // same voice number.
                serial_ = zor_kit::MixerVoiceSerial(started);
                epoch_ = State().epoch;
            }
        } else if (refusal != Refusal::None && fresh) {
            FreeFreshSample(record);
        }
    }
    // Stays on with a voice or with a refusal from BuildStart. A missing sample, a callback's no
    // or a failed MixerStart gives neither, and the count goes back.
    const bool keep = On() && (started != NoVoice || refusal != Refusal::None);
    // A silent instance may stay on, but without its count; the cleared flag is what lets
    // SetVolume try again.
    if (!keep || refusal == Refusal::Silent) Uncount();
    voice = started;
    if (setOn) flags = keep ? uint8_t(flags | FlagOn) : uint8_t(flags & ~FlagOn);
}

signed char SoundInstance::Start() {
    Refresh();
    if (On()) return ZOR_TRUE;
    if (!EntryOf(record)) return ZOR_FALSE; // sound off, or the entry is gone
    // Both steps must come before Attempt: it reads the on flag to decide whether to keep the
    // instance, and gives the count back itself if the start fails.
    flags |= FlagOn;
    Count();
    Attempt(true);
    return On() ? ZOR_TRUE : ZOR_FALSE;
}

signed char SoundInstance::Stop() {
    Refresh();
    if (!On()) return ZOR_FALSE;
    if (voice != NoVoice) {
        // A voice that has ended is not stopped, because its number may now belong to another
        // play.
        if (!VoiceEnded()) zor_kit::MixerStop(voice);
        voice = NoVoice;
    }
    Uncount();
    flags &= uint8_t(~FlagOn);
    return ZOR_TRUE;
}

signed char SoundInstance::IsDone() {
    // An ended voice is released when someone asks, not when it ends. An instance that is on
    // without a voice is not done until Stop.
    if (WithVoice() && VoiceEnded()) Finished();
    return On() ? 0 : 1;
}

int SoundInstance::GetSoundId() {
    if (WithVoice() && !VoiceEnded()) return int(zor_kit::MixerGetSampleId(voice));
    const ZORSoundEntry* e = EntryOf(record);
    return e ? int(e->id) : -1;
}

int SoundInstance::GetPitch() {
    if (WithVoice() && !VoiceEnded()) return int(zor_kit::MixerGetPitch(voice));
    return record.pitch;
}

int SoundInstance::GetPan() {
    // The mixer's pan is the record's pan plus 32768: -32768 is 0 there, 0 is 32768 and 32767 is
    // 65535. SetPan makes the opposite shift.
    if (WithVoice() && !VoiceEnded()) return int(zor_kit::MixerGetPan(voice)) - 32768;
    return record.pan;
}

int SoundInstance::GetPanAux() {
    if (WithVoice() && !VoiceEnded()) return int(zor_kit::MixerGetPanAux(voice)) - 32768;
    return 32768;
}

int SoundInstance::SetPitch(int pitch) {
    const int old = record.pitch;
    record.pitch = pitch;
    if (WithVoice() && !VoiceEnded()) zor_kit::MixerSetPitch(voice, uint32_t(pitch));
    return old;
}

int SoundInstance::SetPan(int pan) {
    const int old = record.pan;
    record.pan = pan;
    if (WithVoice() && !VoiceEnded()) zor_kit::MixerSetPan(voice, uint16_t(uint32_t(pan) + 32768u));
    return old;
}

int SoundInstance::SetPanAux(int panAux) {
    // The value goes to a live voice alone and is not kept in record, so without one the call
    // changes nothing.
    if (WithVoice() && !VoiceEnded())
        zor_kit::MixerSetPanAux(voice, uint16_t(uint32_t(panAux) + 32768u));
    return 32768;
}

int SoundInstance::SetVolume(int volume) {
    const int old = record.volume;
    record.volume = volume < 0 ? 0 : (volume > MaxVolume ? MaxVolume : volume);
    Refresh();
    if (!On()) return old;
    const ZORSoundEntry* e = EntryOf(record);
    if (voice != NoVoice) {
        if (VoiceEnded()) {
            Finished();
            return old;
        }
        // An entry that is gone counts as volume 0, so its voice is stopped below.
        const uint32_t effective = e ? EffectiveVolume(e->volume, record.volume) : 0;
        if (effective != 0) {
            zor_kit::MixerSetVolume(voice, effective);
        } else {
            // Silenced: the voice goes, the instance stays on and dormant.
            zor_kit::MixerStop(voice);
            Uncount();
            voice = NoVoice;
        }
        return old;
    }
    // Still silent means nothing to start, and a held count marks an instance refused for a reason
    // other than silence, which a volume change does not retry.
    if (!e || EffectiveVolume(e->volume, record.volume) == 0 || (flags & FlagCounted)) return old;
    Count();
    // With false the on flag survives a failed start, so the instance goes dormant again and a
    // later SetVolume can retry.
    Attempt(false);
    return old;
}

void* SoundInstance::SetUserData(void* userData) {
    void* old = record.userData;
    record.userData = userData;
    return old;
}

SoundInstance::~SoundInstance() {
    // Releases a voice that already ended, so a sound that simply played out gives no warning.
    IsDone();
    if (!On()) return;
    // The id must be taken before Stop drops the voice.
    const int id = voice != NoVoice ? int(zor_kit::MixerGetSampleId(voice)) : GetSoundId();
    std::printf("ISound '%s' was never stopped.\n", ZORSound::GetSoundName(id));
    std::fflush(stdout);
    // Without this the voice would play on and the entry's use count would stay raised.
    Stop();
}

} // namespace

HClass<IZORSound> ZORSound::Create(int index) {
    ZORSound r;
    if (!ReferenceOf(index, r)) return HClass<IZORSound>();
    SoundInstance* p = new SoundInstance(r);
    if (!p) return HClass<IZORSound>();
    IZORSound* i = p;
    ZORMem::SetPtrData(i, "IZORSoundInterface");
    return HClass<IZORSound>(ZORMemHandles::AddCheckPtr(i));
}
