// End to end on a real device and the real timer thread: a song started through ZORMusic
// plays on the timer's thread and is heard in the digital output ("HMIDRV.386" on SDL's
// disk audio driver, which writes the mixed stream to a file in real time); with digital
// sound off the synthesizer's own output does the same.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "music_world.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using music_test::MusicWorld;
using music_test::Song;

// SDL keeps allocations for the process; they are not reported as leaks.
struct LeakCheckOff {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckOff() {
        __lsan_disable();
    }
    ~LeakCheckOff() {
        __lsan_enable();
    }
#endif
};

class MusicDevice : public MusicWorld {
  protected:
    void SetUp() override {
        zor_kit::TimerSetManual(false); // the timer's own thread, on the real clock
        zor_platform::SetClock(nullptr);
        raw_ = dir_.file("sdlaudio.raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw_.c_str(), 1);
    }
    ~MusicDevice() override { unsetenv("SDL_DISKAUDIOFILE"); }

    // Plays a 0.3 s chord to its end; the peak of what the device wrote.
    double PlayAndListen() {
        std::string bytes = Song(0.3, {0, 1, 2});
        ZORMusic m;
        unsigned h = 99;
        EXPECT_EQ(zor_kit::MidiInitSong(bytes.data(), unsigned(bytes.size()), nullptr, h), 0);
        m.song = int(h);
        EXPECT_EQ(m.play(), -1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m.isDone() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(m.isDone(), 1);
        // Time for the device to take the last blocks.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m.free();
        ZORMusic::Deinit();
        ZORSound::Deinit();
        std::string data = zor_test::ReadFile(raw_);
        double peak = 0;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            int16_t v = int16_t(uint8_t(data[i]) | uint8_t(data[i + 1]) << 8);
            peak = std::max(peak, std::abs(double(v)) / 32768.0);
        }
        return peak;
    }

    LeakCheckOff leaks_;
    std::string raw_;
};

} // namespace

TEST_F(MusicDevice, SongIsHeardInTheDigitalOutput) {
    Ini(Digital("Output=device\n") + Midi());
    {
        zor_test::StderrCapture quiet;
        ASSERT_EQ(ZORSound::Init(), -1);
        ASSERT_EQ(ZORMusic::Init(), -1);
    }
    ASSERT_EQ(ZORMusic::IsOn(), -1);
    EXPECT_GT(PlayAndListen(), 0.05);
}

TEST_F(MusicDevice, WithDigitalSoundOffMusicHasAnOutputOfItsOwn) {
    Ini(Midi());
    {
        zor_test::StderrCapture quiet;
        ASSERT_EQ(ZORMusic::Init(), -1);
    }
    ASSERT_EQ(ZORMusic::IsOn(), -1);
    EXPECT_FALSE(zor_kit::DigiDriverOpen());
    EXPECT_GT(PlayAndListen(), 0.05);
}
