// The frame loop of a stepped headless game on the installed <zor/headless.h>, with GEM
// RUN's data: a sound started in a frame begins in that frame's 735 sample frames, a fade
// between frames is in the frames, the sound is as long as the frames, and the music
// plays through the manual timer (not one held note).
#include <gtest/gtest.h>
#include <zor/headless.h>
#include <zor/zor.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "wav_onsets.h"

namespace {

constexpr uint64_t kStart = 1000000000ull;

uint64_t now = kStart;
bool waiting = false; // inside a blocking wait each reading moves time on 1 ms
uint64_t Clock() {
    if (waiting) now += 1000000;
    return now;
}

struct Frame {
    uint8_t pixel;     // pixel (0, 0)
    uint8_t colour[3]; // its palette entry, 6-bit
};
void Sink(void* user, const uint8_t* pixels, int32_t, int32_t, const uint8_t* palette) {
    static_cast<std::vector<Frame>*>(user)->push_back(
        {pixels[0],
         {palette[pixels[0] * 3], palette[pixels[0] * 3 + 1], palette[pixels[0] * 3 + 2]}});
}

class FrameLoop : public ::testing::Test {
  protected:
    FrameLoop() : dir_(true) {}

    void SetUp() override {
        setenv("ZOR_PLUGIN_PATH", ZOR_BUILD_LIB_DIR, 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        now = kStart;
        zor_platform::SetClock(Clock);
        ASSERT_TRUE(zor_kit::TimerSetManual(true));
        zor_kit::OutputOptions out;
        out.kind = zor_kit::OutputKind::Headless;
        out.file = dir_.file("sound.wav");
        zor_kit::SetOutputOptions(&out);
        // A copy of the game's tyr.ini (its archive named by full path) in a folder of the
        // test's own.
        std::filesystem::create_directories(dir_.file("ZOR/DATA"));
        zor_test::WriteFile(dir_.file("ZOR/DATA/tyr.ini"),
                            zor_test::ReadFile(ZOR_DEMO_DATA_DIR "/ZOR/DATA/tyr.ini"));
        setenv("ZOR", dir_.file("").c_str(), 1);
        ZORSystem::SetApplicationName("GEMRUN");
        ZORSystem::InitSystem(nullptr);
        // The headless driver's frames follow the clock.
        ZORSystem::WriteRegistryString("GEMRUN", "FrameRate", "60", "tyr.ini");
        ASSERT_TRUE(ZORUFSLib::Init());
        ASSERT_TRUE(ZORVideo::init("head.drv", nullptr, nullptr));
        ASSERT_TRUE(zor_headless::SetFrameSink(Sink, &frames_));
        ASSERT_TRUE(ZORSound::Init());
        ASSERT_TRUE(ZORMusic::Init());
    }

    void TearDown() override {
        ZORMusic::Deinit();
        ZORSound::Deinit();
        ZORVideo::deinit();
        ZORSystem::DeinitSystem();
        zor_platform::SetClock(nullptr);
        zor_kit::SetOutputOptions(nullptr);
        unsetenv("SDL_AUDIODRIVER");
    }

    // The clock moves on to frame moment `k`; the timer runs, the sound is mixed up to it.
    void StepTo(uint64_t k) {
        now = zor_headless::FrameTime(kStart, k, 60);
        zor_kit::TimerPoll();
        const uint64_t want = k * 735;
        std::vector<int16_t> buf(2 * 735);
        while (mixed_ < want) {
            const unsigned n = unsigned(std::min<uint64_t>(want - mixed_, 735));
            ASSERT_EQ(zor_kit::HeadlessMix(n, buf.data()), n);
            mix_.insert(mix_.end(), buf.begin(), buf.begin() + 2 * n);
            mixed_ += n;
        }
    }
    // A game frame: the picture all of `colour`, shown, then the clock moves on a frame.
    void PlayFrame(uint8_t colour) {
        clrScreen(colour);
        refresh();
        StepTo(++frame_);
    }

    zor_test::TempDir dir_;
    std::vector<Frame> frames_;
    std::vector<int16_t> mix_;
    uint64_t mixed_ = 0;
    uint64_t frame_ = 0;
};

TEST_F(FrameLoop, SoundAndPictureOfAFrameAgreeAndFadesAreFrames) {
    for (int i = 0; i < 10; ++i)
        PlayFrame(0);
    char name[] = "PICKUP";
    const int pickup = ZORSound::GetSoundId(name);
    ASSERT_GE(pickup, 0);
    ZORSound::Play(pickup, 32767); // frame 10 shows colour 15 and starts the sound
    PlayFrame(15);
    for (int i = 0; i < 5; ++i)
        PlayFrame(15);
    // A 300 ms fade out: the clock moves only while the fade waits.
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, 768);
    HSimple<unsigned char> pal(h);
    ASSERT_TRUE(pal.isValid());
    getPalette(&pal[0]);
    waiting = true;
    ZORVideo::FadeOut(300, pal, nullptr);
    waiting = false;
    pal.release();
    const uint64_t after = (now - kStart) * 60 / 1000000000ull + 1; // the next frame moment
    StepTo(after);
    frame_ = after;
    for (int i = 0; i < 5; ++i)
        PlayFrame(0);
    const uint64_t moments = frame_;
    ZORMusic::Deinit(); // the last user of the sound output: the WAV file is complete
    ZORSound::Deinit();
    ZORVideo::deinit(); // the last frame comes out

    // One frame per 1/60 s, 735 sample frames each, in the WAV file too.
    ASSERT_EQ(frames_.size(), moments);
    EXPECT_EQ(mix_.size(), moments * 735 * 2);
    unsigned rate = 0;
    const std::vector<float> wav = ReadStereoWav(dir_.file("sound.wav"), rate);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(wav.size(), moments * 735 * 2);
    // The picture of the sound's frame is frame 10, and the sound begins in its samples.
    size_t firstShown = 0;
    while (firstShown < frames_.size() && frames_[firstShown].pixel != 15)
        ++firstShown;
    EXPECT_EQ(firstShown, 10u);
    size_t firstHeard = 0;
    while (firstHeard < mix_.size() && mix_[firstHeard] == 0)
        ++firstHeard;
    EXPECT_EQ(firstHeard / 2 / 735, 10u) << "first sample " << firstHeard / 2;
    // The fade: frames of the same picture getting darker, down to black.
    int darker = 0, longest = 0;
    for (size_t i = 17; i < frames_.size(); ++i) {
        const Frame& a = frames_[i - 1];
        const Frame& b = frames_[i];
        const bool step =
            a.pixel == 15 && b.pixel == 15 &&
            b.colour[0] + b.colour[1] + b.colour[2] < a.colour[0] + a.colour[1] + a.colour[2];
        darker = step ? darker + 1 : 0;
        longest = std::max(longest, darker);
    }
    EXPECT_GE(longest, 15) << "a 300 ms fade spans 18 frames";
}

TEST_F(FrameLoop, MusicPlaysThroughTheManualTimer) {
    char song[] = "TITLE.MID";
    ZORMusicJukeBox::Play(song, 2);
    for (int i = 0; i < 240; ++i) { // 4 s
        ZORMusicJukeBox::Process();
        PlayFrame(0);
    }
    // The loudness of each 1/60 s: the notes and drum hits make it rise again and again
    // (about three times a second), where one held note would only fade.
    std::vector<double> level;
    for (size_t f = 0; f + 1 < 240; ++f) {
        double sum = 0;
        for (size_t i = f * 735 * 2; i < (f + 1) * 735 * 2; ++i)
            sum += double(mix_[i]) * mix_[i];
        level.push_back(std::sqrt(sum / (735 * 2)));
    }
    int rises = 0;
    for (size_t f = 1; f < level.size(); ++f)
        if (level[f] > 1.5 * level[f - 1] + 100) ++rises;
    EXPECT_GE(rises, 8) << "4 s of the title song";
}

} // namespace
