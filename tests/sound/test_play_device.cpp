// A configured bank end to end through "HMIDRV.386" on SDL's disk audio driver: an
// effect played by index is in the written file at its level and length, and a delayed
// play placed by its callback with the positional correction sounds on the right.
#include <zor/sound3d.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kit_digital.h"
#include "kit_mixer.h"
#include "sound_fixture.h"

namespace {

using sound_test::SoundWorld;
using ufs_test::File;

class SoundPlayDevice : public SoundWorld {
  protected:
    SoundPlayDevice() {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw_.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "2", 1); // 2 ms per buffer instead of 11.6 ms
    }
    ~SoundPlayDevice() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
    }
    // Waits (on the device's own time) until no voice plays.
    static bool WaitDone() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ZORSound::IsDone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return ZORSound::IsDone() != 0;
    }
    struct Frame {
        int left, right;
    };
    std::vector<Frame> Frames() {
        const std::string bytes = zor_test::ReadFile(raw_);
        std::vector<Frame> f(bytes.size() / 4);
        auto at = [&](size_t o) {
            return int(int16_t(uint16_t(uint8_t(bytes[o])) | uint16_t(uint8_t(bytes[o + 1])) << 8));
        };
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = {at(4 * i), at(4 * i + 2)};
        return f;
    }
    std::string raw_ = dir_.file("sdlaudio.raw");
};

// A square wave of 10 samples a period, 1000 samples long.
std::string Beep() {
    std::string beep;
    for (int i = 0; i < 1000; ++i)
        beep += char(i % 10 < 5 ? 192 : 64);
    return beep;
}

int Level(int sample, uint32_t volume, uint32_t gain) {
    return (sample * int((volume * gain) >> 15)) >> 15;
}

TEST_F(SoundPlayDevice, AnEffectPlayedByIndexIsInTheOutput) {
    Archive({File("BEEP.RAW", Beep())});
    Ini(Digital("Output=device\n") + "[GAME]\nsounds=1\nsound1=BEEP\n[BEEP]\nvolume=16384\n");
    {
        zor_test::StderrCapture err;
        ASSERT_EQ(ZORSound::Init(), -1);
    }
    ASSERT_TRUE(zor_kit::DigiDriverOpen());
    EXPECT_EQ(ZORSound::Play(0, 32767), -1);
    ASSERT_TRUE(WaitDone());
    ZORSound::Deinit(); // closes the device and its file
    const std::vector<Frame> f = Frames();
    size_t first = f.size(), last = 0;
    int peak = 0, trough = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].left, f[i].right) << i; // centred
        if (f[i].left != 0) {
            first = std::min(first, i);
            last = i;
        }
        peak = std::max(peak, f[i].left);
        trough = std::min(trough, f[i].left);
    }
    ASSERT_LT(first, f.size());
    EXPECT_NEAR(double(last - first), 4000.0, 8.0); // 1000 samples at 44100 / 11025
    const uint32_t volume = (16384u * 32767u) >> 15;
    EXPECT_EQ(peak, Level(64 * 256, volume, 32768));
    EXPECT_EQ(trough, Level(-64 * 256, volume, 32768));
}

signed char ToTheRight(ZORSound& r) {
    // A source 100 units to the right of a listener facing +y.
    ZORSound3D::CorrectAll(r, ZORVector2{100, 0}, 0, 0, ZORVector2{0, 0}, 0, 0, 0);
    return -1;
}

TEST_F(SoundPlayDevice, APositionedDelayedPlaySoundsOnTheRight) {
    Archive({File("BEEP.RAW", Beep())});
    Ini(Digital("Output=device\n") + "[GAME]\nsounds=1\nsound1=BEEP\n[BEEP]\nvolume=16384\n");
    {
        zor_test::StderrCapture err;
        ASSERT_EQ(ZORSound::Init(), -1);
    }
    ZORSound::DelayPlay(0, 2, 32767, nullptr, ToTheRight);
    ZORSound::Process(1);
    EXPECT_EQ(ZORSound::IsDone(), -1);
    ZORSound::Process(1);
    EXPECT_EQ(ZORSound::IsDone(), 0);
    ASSERT_TRUE(WaitDone());
    ZORSound::Deinit();
    int left = 0, right = 0;
    for (const Frame& f : Frames()) {
        left = std::max(left, f.left);
        right = std::max(right, f.right);
    }
    // Volume 32367 at distance 100, pan 31767 (the kit's 64535).
    const uint32_t volume = (16384u * 32367u) >> 15;
    EXPECT_EQ(right, Level(64 * 256, volume, 32768));
    EXPECT_EQ(left, Level(64 * 256, volume, 65536 - 64535));
}

} // namespace
