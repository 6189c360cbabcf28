// The memory clean-up hook through FreeMem: with 0 every loaded sample goes, its voices
// stopped first; with a size only the samples of endless effects that no instance counts
// (their voices stopped as well, since the block goes). Loading samples is the playing
// layer's work: here the test puts them into the entries itself, through the entry that
// GetSoundName's text belongs to (the entry layout is fixed).
#include <cstddef>

#include "kit_mixer.h"
#include "sound_fixture.h"
#include "sound_internal.h"

namespace {

using sound_test::SoundWorld;
using ufs_test::File;

class CleanUp : public SoundWorld {
  protected:
    void SetUp() override {
        Archive({File("ONCE.RAW", std::string(500, char(200))),
                 File("LOOP.RAW", std::string(500, char(60))),
                 File("HELD.RAW", std::string(500, char(90)))});
        Ini(Digital() + "[GAME]\nsounds=4\nsound1=ONCE\nsound2=LOOP\nsound3=HELD\nsound4=GONE\n"
                        "[LOOP]\nloopcount=65535\n[HELD]\nloopcount=65535\n");
        zor_test::StderrCapture quiet;
        ASSERT_EQ(ZORSound::Init(), -1);
    }
    static ZORSoundEntry& Entry(int i) {
        return *reinterpret_cast<ZORSoundEntry*>(ZORSound::GetSoundName(i) -
                                                 offsetof(ZORSoundEntry, name));
    }
    // Loads entry i's sample and starts a voice of it (sample ID = the entry's id).
    int Load(int i) {
        char file[32];
        std::snprintf(file, sizeof file, "%s.RAW", Entry(i).name);
        HAny<void> data = ZORUFSLib::Lib->copyData(file, "/CDDATA/SOUNDS");
        EXPECT_NE(data.getPtr(), nullptr);
        Entry(i).sample = data.handle();
        handles_.push_back(data.handle());
        zor_kit::SampleStart s;
        s.data = static_cast<const uint8_t*>(data.getPtr());
        s.length = s.length2 = Entry(i).size;
        s.sampleId = Entry(i).id;
        s.flags |= zor_kit::SampleFlagLoop;
        s.loopCount = zor_kit::EndlessLoops;
        return zor_kit::MixerStart(s);
    }
    std::vector<unsigned short> handles_;
};

TEST_F(CleanUp, ZeroFreesEverySampleAfterStoppingItsVoices) {
    ASSERT_EQ(Entry(3).id, 65535); // GONE: inert
    const int once = Load(0), loop = Load(1);
    ASSERT_GE(once, 0);
    ASSERT_GE(loop, 0);
    ZORSound::FreeMem(0);
    EXPECT_TRUE(zor_kit::MixerVoiceDone(once));
    EXPECT_TRUE(zor_kit::MixerVoiceDone(loop));
    EXPECT_EQ(Entry(0).sample, ZORMemHandles::Null);
    EXPECT_EQ(Entry(1).sample, ZORMemHandles::Null);
    for (unsigned short h : handles_)
        EXPECT_EQ(ZORMemHandles::GetPtr(h), nullptr); // block freed, handle removed
}

TEST_F(CleanUp, ASizeFreesOnlyUncountedEndlessEffects) {
    const int once = Load(0), loop = Load(1), held = Load(2);
    Entry(2).useCount = 1; // an instance counts HELD as playing
    ZORSound::FreeMem(4096);
    EXPECT_FALSE(zor_kit::MixerVoiceDone(once));
    EXPECT_NE(Entry(0).sample, ZORMemHandles::Null); // plays once: kept
    EXPECT_TRUE(zor_kit::MixerVoiceDone(loop));      // its block goes, so its voice first
    EXPECT_EQ(Entry(1).sample, ZORMemHandles::Null);
    EXPECT_FALSE(zor_kit::MixerVoiceDone(held));
    EXPECT_NE(Entry(2).sample, ZORMemHandles::Null);
    Entry(2).useCount = 0;
    ZORSound::FreeMem(0);
    EXPECT_EQ(zor_kit::MixerVoicesPlaying(), 0);
}

TEST_F(CleanUp, DeinitFreesTheSamplesAndTheBank) {
    Load(0);
    ZORSound::Deinit();
    EXPECT_EQ(zor_kit::MixerVoicesPlaying(), 0);
    EXPECT_EQ(ZORMemHandles::GetPtr(handles_[0]), nullptr);
    EXPECT_STREQ(ZORSound::GetSoundName(0), "none");
}

} // namespace
