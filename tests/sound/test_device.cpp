// End to end through the driver files: a bank sample started with the kit's voice start
// plays through "HMIDRV.386" on SDL's disk audio driver, and the written file holds it at
// the expected level and frequency; detection through "HMIDET.386" on SDL's dummy driver
// walks the probe list and the setting pairs.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kit_digital.h"
#include "kit_mixer.h"
#include "sound_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using sound_test::SoundWorld;

// Allocations made while alive are not reported as leaks.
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
using ufs_test::File;

class SoundDevice : public SoundWorld {
  protected:
    ~SoundDevice() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
    }
};

TEST_F(SoundDevice, BankSamplePlaysThroughTheDiskDriver) {
    const std::string raw = dir_.file("sdlaudio.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1); // 2 ms per buffer instead of its real 11.6 ms
    // A square wave of 10 samples a period (1102.5 Hz), 1000 samples long.
    std::string beep;
    for (int i = 0; i < 1000; ++i)
        beep += char(i % 10 < 5 ? 192 : 64);
    Archive({File("BEEP.RAW", beep)});
    Ini(Digital("Output=device\n") + "[GAME]\nsounds=1\nsound1=BEEP\n");
    {
        zor_test::StderrCapture err;
        ASSERT_EQ(ZORSound::Init(), -1);
    }
    ASSERT_TRUE(zor_kit::DigiDriverOpen());
    zor_kit::OutputOptions used = zor_kit::CurrentOutput();
    EXPECT_EQ(used.rate, 44100u);
    EXPECT_EQ(used.channels, 2u);
    EXPECT_LT(used.bufferFrames * 1000.0 / used.rate, 15.0); // two buffers under 30 ms

    char name[] = "BEEP";
    const int id = ZORSound::GetSoundId(name);
    ASSERT_EQ(id, 0);
    HAny<void> data = ZORUFSLib::Lib->copyData("BEEP.RAW", "/CDDATA/SOUNDS");
    ASSERT_NE(data.getPtr(), nullptr);
    zor_kit::SampleStart s;
    s.data = static_cast<const uint8_t*>(data.getPtr());
    s.length = s.length2 = unsigned(beep.size());
    s.sampleId = unsigned(id);
    s.volume = 32767;
    s.pan = 32768;
    const int voice = zor_kit::MixerStart(s);
    ASSERT_GE(voice, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!zor_kit::MixerVoiceDone(voice) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(zor_kit::MixerVoiceDone(voice));
    ZORSound::Deinit(); // closes the device and its file
    data.release();

    const std::string bytes = zor_test::ReadFile(raw);
    ASSERT_GE(bytes.size(), 4u * 4000);
    const size_t frames = bytes.size() / 4;
    auto at = [&](size_t frame, int ch) {
        const size_t o = 4 * frame + 2 * size_t(ch);
        return int16_t(uint16_t(uint8_t(bytes[o])) | uint16_t(uint8_t(bytes[o + 1])) << 8);
    };
    size_t first = frames, last = 0;
    int peak = 0, trough = 0, rising = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int l = at(i, 0), r = at(i, 1);
        EXPECT_EQ(l, r) << i; // centred
        if (l != 0) {
            first = std::min(first, i);
            last = i;
        }
        peak = std::max(peak, l);
        trough = std::min(trough, l);
        if (i > 0 && at(i - 1, 0) < 0 && l >= 0) ++rising;
    }
    ASSERT_LT(first, frames);
    // 1000 input samples at 44100 / 11025: 4000 frames of sound.
    EXPECT_NEAR(double(last - first), 4000.0, 8.0);
    EXPECT_EQ(peak, (64 * 256 * 32767) >> 15);
    EXPECT_EQ(trough, (-64 * 256 * 32767) >> 15);
    EXPECT_EQ(rising, 100); // 99 inside the wave, one where it ends low into silence
}

class SoundDetect : public SoundWorld {
  protected:
    SoundDetect() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    ~SoundDetect() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        int id, detected;
        ZORSound::FindHardware(id, detected);
        while (id != -1) // the cursor back to its start for the next test
            ZORSound::FindHardware(id, detected);
        unsetenv("SDL_AUDIODRIVER");
    }
};

TEST_F(SoundDetect, FindHardwareWalksTheProbeListAndStartsAgain) {
    const int probe[] = {0xE003, 0xE027, 0xE01D, 0xE00B, 0xE015, 0xE001,
                         0xE000, 0xE023, 0xE019, 0xE021, 0xE02B, 0xE02F};
    for (int round = 0; round < 2; ++round) {
        for (int want : probe) {
            int id = 0, detected = 99;
            ZORSound::FindHardware(id, detected);
            EXPECT_EQ(id, want);
            EXPECT_EQ(detected, 0);
        }
        int id = 0, detected = 99;
        ZORSound::FindHardware(id, detected);
        EXPECT_EQ(id, -1);
    }
}

TEST_F(SoundDetect, WithoutTheDetectionFileNothingIsFound) {
    SearchPath(dir_.file("nowhere"));
    int id = 0, detected = 0;
    ZORSound::FindHardware(id, detected);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(detected, -1);
    ZORArray<int, 1> dmas, irqs;
    int dma = 1, irq = 5;
    EXPECT_EQ(ZORSound::FindSettings(0xE003, 0x220, dma, irq, dmas, irqs), 0);
}

TEST_F(SoundDetect, WithoutAnAudioOutputNothingIsFound) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    int id = 0, detected = 0;
    // SDL keeps a little memory of each audio start that fails; that is SDL's, not ours.
    [[maybe_unused]] LeakCheckOff off;
    ZORSound::FindHardware(id, detected);
    EXPECT_EQ(id, -1);
}

void Fill(ZORArray<int, 1>& a, std::initializer_list<int> values) {
    int i = a.size();
    ASSERT_TRUE(a.insert(i, int(values.size())));
    for (int v : values)
        a[i++] = v;
}

TEST_F(SoundDetect, FindSettingsWalksThePairsAfterTheGivenOne) {
    ZORArray<int, 1> dmas, irqs;
    Fill(dmas, {1, 3, 5});
    Fill(irqs, {5, 7, 10});
    int dma = 1, irq = 5;
    std::vector<std::pair<int, int>> walked;
    while (ZORSound::FindSettings(0xE003, 0x220, dma, irq, dmas, irqs))
        walked.push_back({dma, irq});
    const std::vector<std::pair<int, int>> expected = {{1, 7},  {1, 10}, {3, 5}, {3, 7},
                                                       {3, 10}, {5, 5},  {5, 7}, {5, 10}};
    EXPECT_EQ(walked, expected);
    // Values that are not in the lists start from the first pair.
    dma = 9, irq = 9;
    EXPECT_EQ(ZORSound::FindSettings(0xE003, 0x220, dma, irq, dmas, irqs), -1);
    EXPECT_EQ(dma, 1);
    EXPECT_EQ(irq, 5);
    EXPECT_EQ(ZORSound::FindSettings(65535, 0x220, dma, irq, dmas, irqs), 0);
    EXPECT_EQ(ZORSound::FindSettings(0x1234, 0x220, dma, irq, dmas, irqs), 0); // no such card
}

} // namespace
