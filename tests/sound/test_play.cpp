// Playing on the kit's null output: play by index with its effective volume and start
// record, bad indices, raw-data play with StopAll, IsDone and the master volume; the
// instance state machine (started, silent and woken, thinned, finished, the warning of
// the destructor); delayed plays in order, Process(0), callbacks, the full queue and
// FreeMem(); the sweep marking samples no voice plays.
#include <zor/heap.h>
#include <zor/mem.h>

#include <atomic>

#include "../../core/heap_testing.h"
#include "kit_mixer.h"
#include "sound_fixture.h"

namespace {

using sound_test::SoundWorld;
using ufs_test::File;

constexpr uint64_t Second = 1000000000ull;

std::string Tone(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char(i % 10 < 5 ? 192 : 64);
    return s;
}

class SoundPlay : public SoundWorld {
  protected:
    void SetUp() override {
        Archive({File("BANG.RAW", Tone(1000)), File("HUM.RAW", Tone(2000)),
                 File("SOFT.RAW", Tone(500))});
        Ini(Digital() + "[GAME]\nsounds=3\nsound1=BANG\nsound2=HUM\nsound3=SOFT\n"
                        "[HUM]\nloopcount=65535\nlooppoint=100\nlooplength=500\n"
                        "[SOFT]\nvolume=16384\n");
        zor_test::StderrCapture err;
        ASSERT_EQ(ZORSound::Init(), -1);
        ZORSound::SetVolume(256);
    }
    void TearDown() override {
        ZORSound::FreeMem();
        ZORSound::SetVolume(256);
        zor_kit::MixerStopAll();
    }
    // Lets the null output mix `ns` of time.
    void Run(uint64_t ns) { clock_.AdvanceInSteps(ns, Second / 40); }
    static int Voices() { return zor_kit::MixerVoicesPlaying(); }
};

TEST_F(SoundPlay, PlayByIndexStartsAVoiceAtItsEffectiveVolume) {
    EXPECT_EQ(ZORSound::Play(0, 32767), -1);
    int v = zor_kit::MixerFindVoice(0);
    ASSERT_GE(v, 0);
    EXPECT_EQ(zor_kit::MixerGetVolume(v), 32766u); // (32767 * 32767) >> 15
    EXPECT_EQ(zor_kit::MixerGetPan(v), 32768u);
    EXPECT_EQ(zor_kit::MixerGetPitch(v), 65536u);
    // Entry volume 16384, record volume 65534, master 128.
    ZORSound::SetVolume(128);
    ZORSound::Play(2, 65534);
    v = zor_kit::MixerFindVoice(2);
    ASSERT_GE(v, 0);
    EXPECT_EQ(zor_kit::MixerGetVolume(v), uint32_t(((16384u * 65534u) >> 15) * 128 >> 8));
    // Volumes far beyond the range are capped at the voice's maximum.
    ZORSound::SetVolume(256);
    ZORSound::Play(0, 131068);
    EXPECT_EQ(zor_kit::MixerGetVolume(zor_kit::MixerFindVoice(0, v > 0 ? 0 : -1)), 32767u);
    // Silent plays take no voice.
    zor_kit::MixerStopAll();
    ZORSound::Play(0, 0);
    ZORSound::Play(0, -5);
    ZORSound::SetVolume(0);
    ZORSound::Play(0, 32767);
    EXPECT_EQ(Voices(), 0);
}

TEST_F(SoundPlay, LoopedEffectsPlayOnAndOthersEnd) {
    ZORSound::Play(0, 32767); // 1000 samples: under a tenth of a second
    ZORSound::Play(1, 32767); // loops for ever
    EXPECT_EQ(ZORSound::IsDone(), 0);
    Run(Second / 2);
    EXPECT_LT(zor_kit::MixerFindVoice(0), 0);
    EXPECT_GE(zor_kit::MixerFindVoice(1), 0);
    EXPECT_EQ(ZORSound::IsDone(), 0);
    zor_kit::MixerStopAll();
    EXPECT_EQ(ZORSound::IsDone(), -1);
}

TEST_F(SoundPlay, BadIndicesDoNothing) {
    EXPECT_EQ(ZORSound::Play(-1, 32767), -1);
    EXPECT_EQ(ZORSound::Play(3, 32767), -1);
    EXPECT_EQ(ZORSound::DelayPlay(-1, 0, 32767, nullptr, nullptr), -1);
    EXPECT_EQ(ZORSound::DelayPlay(3, 5, 32767, nullptr, nullptr), -1);
    ZORSound::Process(10);
    EXPECT_EQ(Voices(), 0);
    EXPECT_FALSE(ZORSound::Create(-1).isValid());
    EXPECT_FALSE(ZORSound::Create(3).isValid());
    EXPECT_STREQ(ZORSound::GetSoundName(3), "none");
}

TEST_F(SoundPlay, MasterVolumeStopsAt256) {
    EXPECT_EQ(ZORSound::SetVolume(300), -1);
    EXPECT_EQ(ZORSound::GetVolume(), 256);
    ZORSound::SetVolume(17);
    EXPECT_EQ(ZORSound::GetVolume(), 17);
}

TEST_F(SoundPlay, RawDataPlaysAndStopAllStopsOnlyIt) {
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, 4000);
    HSimple<unsigned char> data(h);
    std::memset(data.getPtr(), 200, 4000);
    ZORSound::Play(1, 32767); // a bank effect
    ZORSound::SetVolume(128);
    EXPECT_EQ(ZORSound::Play(data, 4000, 77, 20000, -16384, 32768), 1);
    const int v = zor_kit::MixerFindVoice(77);
    ASSERT_GE(v, 0);
    EXPECT_EQ(zor_kit::MixerGetVolume(v), 10000u);
    EXPECT_EQ(zor_kit::MixerGetPan(v), 16384u);
    EXPECT_EQ(zor_kit::MixerGetPitch(v), 32768u);
    ZORSound::StopAll();
    EXPECT_LT(zor_kit::MixerFindVoice(77), 0);
    EXPECT_GE(zor_kit::MixerFindVoice(1), 0); // the bank effect plays on
    // Once the raw voice is gone, its number may serve another play: StopAll leaves it.
    EXPECT_EQ(ZORSound::Play(data, 400, 78, 32767, 0, 65536), 1);
    Run(Second / 4);
    EXPECT_LT(zor_kit::MixerFindVoice(78), 0);
    ZORSound::Play(0, 32767);
    ZORSound::StopAll();
    EXPECT_GE(zor_kit::MixerFindVoice(0), 0);
    // Refusals.
    EXPECT_EQ(ZORSound::Play(data, 0, 79, 32767, 0, 65536), 0);
    EXPECT_EQ(ZORSound::Play(HSimple<unsigned char>(), 10, 79, 32767, 0, 65536), 0);
    EXPECT_EQ(ZORSound::Play(data, 10, 79, 0, 0, 65536), -1); // silent: nothing to play
    EXPECT_LT(zor_kit::MixerFindVoice(79), 0);
    // With every voice busy the play is lost.
    while (Voices() < zor_kit::MixerVoices)
        ZORSound::Play(1, 32767);
    EXPECT_EQ(ZORSound::Play(data, 100, 80, 32767, 0, 65536), 0);
    zor_kit::MixerStopAll();
    data.release();
}

TEST_F(SoundPlay, InstanceStartStopAndQueries) {
    HClass<IZORSound> s = ZORSound::Create(1);
    ASSERT_TRUE(s.isValid());
    EXPECT_EQ(s->IsDone(), 1);
    EXPECT_EQ(s->GetSoundId(), 1);
    EXPECT_EQ(s->GetPitch(), 65536);
    EXPECT_EQ(s->GetPan(), 0);
    EXPECT_EQ(s->GetPanAux(), 32768);
    EXPECT_EQ(s->GetVolume(), 32767);
    int user = 0;
    EXPECT_EQ(s->SetUserData(&user), nullptr);
    EXPECT_EQ(s->GetUserData(), &user);
    EXPECT_EQ(s->SetPitch(70000), 65536);
    EXPECT_EQ(s->Start(), -1);
    EXPECT_EQ(s->Start(), -1); // already on
    EXPECT_EQ(Voices(), 1);
    const int v = zor_kit::MixerFindVoice(1);
    EXPECT_EQ(zor_kit::MixerGetPitch(v), 70000u);
    EXPECT_EQ(s->SetPan(-1000), 0);
    EXPECT_EQ(zor_kit::MixerGetPan(v), 31768u);
    EXPECT_EQ(s->GetPan(), -1000);
    EXPECT_EQ(s->SetPanAux(500), 32768);
    EXPECT_EQ(s->GetPanAux(), 500);
    EXPECT_EQ(s->SetVolume(16384), 32767);
    EXPECT_EQ(zor_kit::MixerGetVolume(v), 16383u);
    EXPECT_EQ(s->SetVolume(200000), 16384);
    EXPECT_EQ(s->GetVolume(), 131068);
    EXPECT_EQ(s->IsDone(), 0);
    EXPECT_EQ(s->Stop(), -1);
    EXPECT_EQ(s->Stop(), 0);
    EXPECT_EQ(Voices(), 0);
    EXPECT_EQ(s->IsDone(), 1);
    s.destroy();
}

TEST_F(SoundPlay, InstanceFinishesWhenItsVoiceEnds) {
    HClass<IZORSound> s = ZORSound::Create(0);
    ASSERT_EQ(s->Start(), -1);
    EXPECT_EQ(s->IsDone(), 0);
    Run(Second / 2);
    EXPECT_EQ(s->IsDone(), 1);
    // Its voice number now serves another play, which the finished instance leaves alone.
    ZORSound::Play(1, 32767);
    EXPECT_EQ(s->Stop(), 0);
    s->SetVolume(0);
    EXPECT_EQ(Voices(), 1);
    s.destroy();
}

TEST_F(SoundPlay, SilentInstanceWakesOnSetVolume) {
    HClass<IZORSound> s = ZORSound::Create(0);
    s->SetVolume(0);
    EXPECT_EQ(s->Start(), -1); // on, without a voice
    EXPECT_EQ(Voices(), 0);
    EXPECT_EQ(s->IsDone(), 0);
    EXPECT_EQ(s->SetVolume(20000), 0);
    const int v = zor_kit::MixerFindVoice(0);
    ASSERT_GE(v, 0);
    EXPECT_EQ(zor_kit::MixerGetVolume(v), uint32_t((32767u * 20000u) >> 15));
    // Silenced while playing: the voice goes, the instance stays on and wakes again.
    s->SetVolume(0);
    EXPECT_EQ(Voices(), 0);
    EXPECT_EQ(s->IsDone(), 0);
    s->SetVolume(1000);
    EXPECT_EQ(Voices(), 1);
    // A zero master volume is silence as well.
    ZORSound::SetVolume(0);
    s->SetVolume(2000);
    EXPECT_EQ(Voices(), 0);
    EXPECT_EQ(s->IsDone(), 0);
    EXPECT_EQ(s->Stop(), -1);
    s.destroy();
}

TEST_F(SoundPlay, EndlessEffectIsThinnedBeyondFourInstances) {
    std::vector<HClass<IZORSound>> all;
    std::vector<int> silent;
    for (int n = 1; n <= 21; ++n) {
        HClass<IZORSound> s = ZORSound::Create(1);
        const int before = Voices();
        EXPECT_EQ(s->Start(), -1) << n; // thinned instances are on as well
        if (Voices() == before) silent.push_back(n);
        all.push_back(s);
    }
    EXPECT_EQ(silent, (std::vector<int>{5, 7, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 21}));
    // A thinned instance stays without a voice when its volume changes.
    const int before = Voices();
    all[4]->SetVolume(30000);
    EXPECT_EQ(Voices(), before);
    // Stopping counted instances lowers the count: the next start sounds again.
    for (int i = 20; i >= 8; --i)
        all[size_t(i)]->Stop();
    HClass<IZORSound> next = ZORSound::Create(1);
    const int now = Voices();
    next->Start(); // the 9th counted: thinned
    EXPECT_EQ(Voices(), now);
    next->Stop();
    all[7]->Stop();
    all[6]->Stop(); // 6 counted left: the next is the 7th
    next->Start();
    EXPECT_EQ(Voices(), now - 1);
    next.destroy();
    for (auto& s : all) {
        s->Stop();
        s.destroy();
    }
}

TEST_F(SoundPlay, DestroyingAPlayingInstanceWarnsOnceAndStopsIt) {
    HClass<IZORSound> s = ZORSound::Create(1);
    s->Start();
    ASSERT_EQ(Voices(), 1);
    {
        zor_test::StdoutCapture out;
        s.destroy();
        EXPECT_EQ(out.text(), "ISound 'HUM' was never stopped.\n");
    }
    EXPECT_EQ(Voices(), 0);
    HClass<IZORSound> quiet = ZORSound::Create(0);
    quiet->Start();
    quiet->Stop();
    zor_test::StdoutCapture out;
    quiet.destroy();
    EXPECT_EQ(out.text(), "");
}

std::vector<intptr_t>& Fired() {
    static std::vector<intptr_t> f;
    return f;
}
signed char Note(ZORSound& r) {
    Fired().push_back(reinterpret_cast<intptr_t>(r.userData));
    return -1;
}
signed char Cancel(ZORSound& r) {
    Fired().push_back(reinterpret_cast<intptr_t>(r.userData));
    return 0;
}
void* Tag(intptr_t t) {
    return reinterpret_cast<void*>(t);
}

TEST_F(SoundPlay, DelayedPlaysFireInDelayOrderAndEqualDelaysInQueueOrder) {
    Fired().clear();
    ZORSound::DelayPlay(0, 30, 32767, Tag(1), Note);
    ZORSound::DelayPlay(0, 10, 32767, Tag(2), Note);
    ZORSound::DelayPlay(0, 10, 32767, Tag(3), Note);
    ZORSound::DelayPlay(0, 20, 32767, Tag(4), Note);
    ZORSound::DelayPlay(0, 10, 32767, Tag(5), Note);
    ZORSound::DelayPlay(0, -5, 32767, Tag(6), Note);
    ZORSound::Process(0); // delay 0 or less
    EXPECT_EQ(Fired(), std::vector<intptr_t>{6});
    ZORSound::Process(9);
    EXPECT_EQ(Fired().size(), 1u);
    ZORSound::Process(1);
    EXPECT_EQ(Fired(), (std::vector<intptr_t>{6, 2, 3, 5}));
    EXPECT_EQ(Voices(), 4);
    ZORSound::Process(15);
    EXPECT_EQ(Fired(), (std::vector<intptr_t>{6, 2, 3, 5, 4}));
    ZORSound::Process(5);
    EXPECT_EQ(Fired(), (std::vector<intptr_t>{6, 2, 3, 5, 4, 1}));
    // Delay 0 plays at once; a callback's 0 cancels.
    Fired().clear();
    zor_kit::MixerStopAll();
    ZORSound::DelayPlay(2, 0, 32767, Tag(7), Note);
    EXPECT_EQ(Fired(), std::vector<intptr_t>{7});
    EXPECT_GE(zor_kit::MixerFindVoice(2), 0);
    ZORSound::DelayPlay(0, 0, 32767, Tag(8), Cancel);
    ZORSound::DelayPlay(0, 3, 32767, Tag(9), Cancel);
    ZORSound::Process(3);
    EXPECT_EQ(Fired(), (std::vector<intptr_t>{7, 8, 9}));
    EXPECT_LT(zor_kit::MixerFindVoice(0), 0);
}

std::atomic<int>& Ended() {
    static std::atomic<int> voice{-2};
    return voice;
}
void KitRoutine(int voice) {
    Ended().store(voice);
}
signed char WithKitRoutine(ZORSound& r) {
    r.kitRoutine = KitRoutine;
    return -1;
}

TEST_F(SoundPlay, AKitRoutineSetByTheCallbackGoesToTheKit) {
    Ended().store(-2);
    ZORSound::DelayPlay(0, 1, 32767, nullptr, WithKitRoutine);
    ZORSound::Process(1);
    const int v = zor_kit::MixerFindVoice(0);
    ASSERT_GE(v, 0);
    Run(Second / 2);
    EXPECT_EQ(Ended().load(), v);
    // Records the library builds itself carry none.
    Ended().store(-2);
    ZORSound::Play(0, 32767);
    Run(Second / 2);
    EXPECT_EQ(Ended().load(), -2);
}

TEST_F(SoundPlay, TheQueueHolds128AndFreeMemEmptiesIt) {
    Fired().clear();
    for (int i = 0; i < 130; ++i)
        ZORSound::DelayPlay(0, 100 - i % 7, 32767, Tag(i), Cancel);
    ZORSound::Process(1000);
    EXPECT_EQ(Fired().size(), 128u); // the 129th and 130th were dropped
    for (size_t i = 1; i < Fired().size(); ++i)
        EXPECT_GE(100 - Fired()[i] % 7, 100 - Fired()[i - 1] % 7);
    Fired().clear();
    ZORSound::DelayPlay(0, 5, 32767, Tag(1), Note);
    EXPECT_EQ(ZORSound::FreeMem(), -1);
    ZORSound::Process(10);
    EXPECT_TRUE(Fired().empty());
}

TEST_F(SoundPlay, TheSweepMarksSamplesThatNoVoicePlays) {
    ZORSound::Play(0, 32767);
    ZORSound::Play(1, 32767);
    Run(Second / 2); // BANG ended, HUM plays on
    const unsigned before = zor_testing::GetHeapInfo().volatileCount;
    for (int i = 0; i < 3; ++i)
        ZORSound::Process(0);
    EXPECT_EQ(zor_testing::GetHeapInfo().volatileCount, before + 1);
    // Playing it again makes it lasting once more.
    ZORSound::Play(0, 32767);
    EXPECT_EQ(zor_testing::GetHeapInfo().volatileCount, before);
}

TEST_F(SoundPlay, WithSoundOffEverythingIsInert) {
    HClass<IZORSound> s = ZORSound::Create(1);
    s->Start();
    ZORSound::DelayPlay(0, 5, 32767, Tag(1), Note);
    ZORSound::Deinit();
    Fired().clear();
    EXPECT_FALSE(ZORSound::Create(0).isValid());
    EXPECT_EQ(ZORSound::Play(0, 32767), -1);
    EXPECT_EQ(ZORSound::Play(HSimple<unsigned char>(), 0, 1, 1, 0, 65536), -1);
    EXPECT_EQ(ZORSound::IsDone(), -1);
    ZORSound::Process(10);
    EXPECT_TRUE(Fired().empty());
    EXPECT_EQ(Voices(), 0);
    // The instance outlives the shutdown: its voice ended with it.
    EXPECT_EQ(s->IsDone(), 1);
    EXPECT_EQ(s->Start(), 0);
    EXPECT_EQ(s->GetSoundId(), -1);
    zor_test::StdoutCapture out;
    s.destroy();
    EXPECT_EQ(out.text(), "");
}

} // namespace
