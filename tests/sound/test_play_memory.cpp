// Samples and heap pressure on a small heap: the clean-up hook frees the samples of
// endless effects that nothing counts when an allocation needs room, lock and load
// brings them back when the heap can hold them again, a sample that does not fit is
// not played, and FreeMem() frees what plays too (its voices stopped first).
#include <zor/heap.h>

#include "../../core/heap_testing.h"
#include "kit_mixer.h"
#include "sound_fixture.h"

namespace {

using sound_test::SoundWorld;
using ufs_test::File;

constexpr unsigned SampleSize = 200 * 1024;

class SoundMemory : public SoundWorld {
  protected:
    void SetUp() override {
        zor_testing::ReinstallHeap(1u << 20);
        Archive({File("ONCE.RAW", std::string(SampleSize, char(150))),
                 File("LOOP.RAW", std::string(SampleSize, char(100)))});
        Ini(Digital() + "[GAME]\nsounds=2\nsound1=ONCE\nsound2=LOOP\n[LOOP]\nloopcount=65535\n");
        zor_test::StderrCapture err;
        ASSERT_EQ(ZORSound::Init(), -1);
    }
    void TearDown() override {
        for (void* p : fill_)
            ZORMEMTmp::Free(p);
        zor_kit::MixerStopAll();
    }
    // Takes the heap's free space in 16 KiB blocks.
    void Fill() {
        while (ZORMEMTmp::GetLargestBlock() >= 16 * 1024)
            fill_.push_back(ZORMEMTmp::Malloc(16 * 1024));
    }
    void Unfill() {
        for (void* p : fill_)
            ZORMEMTmp::Free(p);
        fill_.clear();
    }
    // Plays entry `index` once and tells whether a voice took it.
    static bool Plays(int index) {
        zor_kit::MixerStopAll();
        ZORSound::Play(index, 32767);
        const bool playing = zor_kit::MixerFindVoice(uint32_t(index)) >= 0;
        zor_kit::MixerStopAll();
        return playing;
    }
    std::vector<void*> fill_;
};

TEST_F(SoundMemory, PressureFreesIdleEndlessSamplesAndLockAndLoadBringsThemBack) {
    ASSERT_TRUE(Plays(0));
    ASSERT_TRUE(Plays(1));
    ASSERT_TRUE(zor_testing::CheckHeap());
    // Both samples are in memory; with the rest of the heap taken they still play.
    Fill();
    ASSERT_LT(ZORMEMTmp::GetLargestBlock(), SampleSize);
    EXPECT_TRUE(Plays(0));
    EXPECT_TRUE(Plays(1));
    // An allocation with no room: the hook frees the idle endless sample (and only it).
    void* wanted = ZORMEMTmp::Malloc(150 * 1024);
    ASSERT_NE(wanted, nullptr);
    fill_.push_back(wanted);
    EXPECT_TRUE(zor_testing::CheckHeap());
    EXPECT_TRUE(Plays(0));
    EXPECT_FALSE(Plays(1)); // gone, and no room to load it again
    // Once there is room, lock and load brings it back.
    Unfill();
    EXPECT_TRUE(Plays(1));
    EXPECT_TRUE(zor_testing::CheckHeap());
}

TEST_F(SoundMemory, ACountedEndlessSampleOutlastsTheFirstRound) {
    ASSERT_TRUE(Plays(0));
    HClass<IZORSound> s = ZORSound::Create(1);
    ASSERT_EQ(s->Start(), -1);
    zor_kit::MixerStopAll(); // its voice ends; the instance counts until it asks
    Fill();
    // The first round frees nothing (the endless sample is counted, the other is not
    // endless); the round with 0 frees in index order until the request is served.
    void* wanted = ZORMEMTmp::Malloc(150 * 1024);
    ASSERT_NE(wanted, nullptr);
    fill_.push_back(wanted);
    EXPECT_FALSE(Plays(0));
    EXPECT_TRUE(Plays(1));
    EXPECT_EQ(s->IsDone(), 1);
    s.destroy();
}

TEST_F(SoundMemory, FreeMemStopsVoicesAndFreesEverySample) {
    // A shortage served earlier leaves the heap's request-done flag set: FreeMem() still
    // frees every sample, not just the first.
    ASSERT_TRUE(Plays(1));
    Fill();
    fill_.push_back(ZORMEMTmp::Malloc(150 * 1024));
    ASSERT_NE(fill_.back(), nullptr);
    ASSERT_TRUE(ZORSystem::IsMallocRequestDone());
    Unfill();
    ZORSound::Play(0, 32767);
    ZORSound::Play(1, 32767);
    ASSERT_EQ(zor_kit::MixerVoicesPlaying(), 2);
    const unsigned before = ZORMEMTmp::Memfree();
    EXPECT_EQ(ZORSound::FreeMem(), -1);
    EXPECT_EQ(zor_kit::MixerVoicesPlaying(), 0);
    EXPECT_GE(ZORMEMTmp::Memfree(), before + 2 * SampleSize);
    EXPECT_TRUE(zor_testing::CheckHeap());
    // A sample larger than the largest free block is not played, and nothing is said.
    Fill();
    zor_test::StdoutCapture out;
    EXPECT_FALSE(Plays(0));
    EXPECT_EQ(out.text(), "");
}

} // namespace
