// The kit's outputs without a device: the null output mixes from the periodic routine as
// the timer runs (so voices end), and the headless output mixes exactly the frames the
// game asks for into a WAV file that a real reader (libsndfile) reads back.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "fake_clock.h"
#include "kit_digital.h"
#include "kit_mixer.h"
#include "test_support.h"

namespace {

using namespace zor_kit;

class KitOutput : public ::testing::Test {
  protected:
    void Start(OutputKind kind, const std::string& file = "", unsigned rate = 44100) {
        OutputOptions o;
        o.kind = kind;
        o.rate = rate;
        o.file = file;
        SetOutputOptions(&o);
        ASSERT_EQ(DigiInitSystem(nullptr, 0), DigiOk);
        HardwareSettings hw{0x220, 5, 1};
        ASSERT_EQ(DigiInitDriver(0xE003, hw, init_, handle_), DigiOk);
        EXPECT_EQ(hw.port, 0x220u); // left as given
        EXPECT_EQ(hw.irq, 5u);
        EXPECT_EQ(hw.dma, 1u);
        ASSERT_NE(init_.periodic, nullptr);
    }
    void TearDown() override {
        DigiUninitDriver(handle_, true, true);
        DigiUninitSystem();
        SetOutputOptions(nullptr);
    }
    DriverInit init_;
    unsigned handle_ = 0;
};

TEST_F(KitOutput, NullOutputMixesAsTheTimerRuns) {
    sound_test::ManualClock clock;
    Start(OutputKind::Null);
    ASSERT_EQ(TimerInit(TimerSystemRate, 2), TimerOk);
    unsigned event;
    ASSERT_EQ(TimerRegister(40, init_.periodic, event), TimerOk);
    const std::vector<uint8_t> data(11025 / 10, 200); // 100 ms
    SampleStart s;
    s.data = data.data();
    s.length = uint32_t(data.size());
    const int voice = MixerStart(s);
    ASSERT_GE(voice, 0);
    clock.Advance(50000000); // 50 ms: two periodic calls
    EXPECT_EQ(MixerFramesMixed(), 2205u);
    EXPECT_FALSE(MixerVoiceDone(voice));
    clock.Advance(75000000);              // 125 ms in all
    EXPECT_EQ(MixerFramesMixed(), 5512u); // 5 calls of 1102.5 frames, rounded down
    EXPECT_TRUE(MixerVoiceDone(voice));
    EXPECT_EQ(TimerRemove(event), TimerOk);
    EXPECT_EQ(TimerUninit(0), TimerOk);
    EXPECT_EQ(HeadlessMix(100), 0u); // not the headless output
}

TEST_F(KitOutput, HeadlessMixesExactlyWhatIsAskedIntoAWavFile) {
    zor_test::TempDir dir;
    const std::string wav = dir.file("out.wav");
    Start(OutputKind::Headless, wav, 22050);
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i % 2 ? 228 : 28); // +-25600
    SampleStart s;
    s.data = data.data();
    s.length = uint32_t(data.size());
    s.pan = 0; // left only
    ASSERT_GE(MixerStart(s), 0);
    std::vector<int16_t> first(2 * 1500);
    EXPECT_EQ(HeadlessMix(1500, first.data()), 1500u);
    EXPECT_EQ(HeadlessMix(700), 700u);
    EXPECT_EQ(MixerFramesMixed(), 2200u);
    ASSERT_EQ(DigiUninitDriver(handle_, true, true), DigiOk); // closes the file

    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 2200);
    std::vector<int16_t> back(2 * 2200);
    EXPECT_EQ(sf_readf_short(f, back.data(), 2200), 2200);
    sf_close(f);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin()));
    // 1000 input samples at 22050 / 11025: 2000 frames of sound, then silence.
    int peak = 0;
    for (int i = 0; i < 2000; ++i)
        peak = std::max(peak, int(back[2 * i]));
    EXPECT_EQ(peak, (25600 * 32767) >> 15);
    for (int i = 0; i < 2200; ++i)
        EXPECT_EQ(back[2 * i + 1], 0) << i;
    for (int i = 2000; i < 2200; ++i)
        EXPECT_EQ(back[2 * i], 0) << i;
}

TEST(KitSharedOutput, OpenWhileAnyUserHoldsItAndTickingTwiceMixesOnce) {
    sound_test::ManualClock clock;
    OutputOptions o;
    o.kind = OutputKind::Null;
    SetOutputOptions(&o);
    ASSERT_EQ(OutputAcquire(nullptr), DigiOk); // the MIDI driver, say
    ASSERT_EQ(DigiInitSystem(nullptr, 0), DigiOk);
    HardwareSettings hw{0x220, 5, 1};
    DriverInit init;
    unsigned handle = 0;
    ASSERT_EQ(DigiInitDriver(0xE003, hw, init, handle), DigiOk); // and digital sound
    const std::vector<uint8_t> data(11025, 200);
    SampleStart s;
    s.data = data.data();
    s.length = uint32_t(data.size());
    ASSERT_GE(MixerStart(s), 0);
    sound_test::FakeNow() += 100000000; // 100 ms
    OutputTick();
    init.periodic(); // both users tick: the time passed is mixed once
    EXPECT_EQ(MixerFramesMixed(), 4410u);
    ASSERT_EQ(DigiUninitDriver(handle, true, true), DigiOk);
    EXPECT_TRUE(OutputIsOpen());        // still held
    EXPECT_EQ(MixerVoicesPlaying(), 0); // digital sound's voices went with its driver
    OutputRelease();
    EXPECT_FALSE(OutputIsOpen());
    DigiUninitSystem();
    SetOutputOptions(nullptr);
}

TEST_F(KitOutput, DeviceOutputNeedsItsDriverFile) {
    zor_test::TempDir dir;
    OutputOptions o;
    SetOutputOptions(&o);
    ASSERT_EQ(DigiInitSystem(dir.path().c_str(), 0), DigiOk);
    HardwareSettings hw{0x220, 5, 1};
    EXPECT_EQ(DigiInitDriver(0xE003, hw, init_, handle_), DigiDriverFileMissing);
    zor_test::WriteFile(dir.file("HMIDRV.386"), "not a library");
    EXPECT_EQ(DigiInitDriver(0xE003, hw, init_, handle_), DigiDriverFileInvalid);
    EXPECT_FALSE(DigiDriverOpen());
    HardwareSettings hw2;
    DigiUninitSystem();
    EXPECT_EQ(DigiInitDriver(0xE003, hw2, init_, handle_), DigiNotInitialised);
}

} // namespace
