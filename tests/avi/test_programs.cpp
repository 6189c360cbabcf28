// The encoder and player programs end to end: PNG frames drawn with ImageMagick and a WAV
// made by ffmpeg go through aviencode; aviplay shows the movie headless on its virtual
// clock into PNG frames, which match the frames drawn, and a WAV of the sound; a steady tone
// comes out without a gap, headless and through SDL's disk audio driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "movie_encode.h"
#include "test_support.h"

namespace {

int Shell(const std::string& cmd) {
    return std::system((cmd + " > /dev/null 2>&1").c_str());
}

TEST(AviPrograms, EncodeThenPlayHeadless) {
    if (Shell("convert -version") != 0 || Shell("ffmpeg -version") != 0)
        GTEST_SKIP() << "ImageMagick and ffmpeg are needed";
    zor_test::TempDir dir;
    const std::string& d = dir.path();
    const int frames = 12;
    for (int i = 0; i < frames; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/in/f%03d.png", i);
        std::filesystem::create_directories(d + "/in");
        const std::string cmd =
            "convert -size 96x60 xc:'#204080' -fill '#fc0000' -draw 'rectangle " +
            std::to_string(i * 6) + ",10 " + std::to_string(i * 6 + 15) +
            ",30' +dither -colors 8 PNG8:" + d + name;
        ASSERT_EQ(Shell(cmd), 0) << cmd;
    }
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=300:duration=1 -ar 44100 " + d +
                    "/tone.wav"),
              0);
    const std::string encode =
        std::string(AVIENCODE) + " " + d + "/in -s " + d + "/tone.wav -r 10 -o " + d + "/m.avi";
    ASSERT_EQ(Shell(encode), 0) << encode;
    const std::string play =
        std::string(AVIPLAY) + " " + d + "/m.avi --headless " + d + "/out --wav " + d + "/out.wav";
    ASSERT_EQ(Shell(play), 0) << play;
    // The fade-in's first refresh, then one picture per frame.
    int pngs = 0;
    for (auto& e : std::filesystem::directory_iterator(d + "/out"))
        pngs += e.path().extension() == ".png";
    EXPECT_EQ(pngs, frames + 1);
    for (int i : {0, 5, frames - 1}) {
        char in[64], out[64];
        std::snprintf(in, sizeof in, "/in/f%03d.png", i);
        std::snprintf(out, sizeof out, "/out/frame_%06d.png", i + 1);
        // 6-bit palette components: within 3 of the 8-bit ones.
        std::string cmp = "compare -metric AE -fuzz 2% ";
        cmp.append(d).append(in).append(" ").append(d).append(out).append(" null:");
        EXPECT_EQ(Shell(cmp), 0) << cmp;
    }
    // 1 s of sound at 22050 frames a second, 16-bit mono, after a 44-byte header.
    const auto wav = std::filesystem::file_size(d + "/out.wav");
    EXPECT_GE(wav, 44u + 2u * 22050u * 95u / 100u);
    EXPECT_LE(wav, 44u + 2u * 22050u * 12u / 10u);
    // The tone is heard: samples well away from silence.
    std::ifstream in(d + "/out.wav", std::ios::binary);
    std::string pcm((std::istreambuf_iterator<char>(in)), {});
    int loudest = 0;
    for (size_t i = 44; i + 1 < pcm.size(); i += 2) {
        int v = int16_t(uint16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8));
        loudest = std::max(loudest, v < 0 ? -v : v);
    }
    EXPECT_GT(loudest, 4000);
    // The second showing is read from the cache beside the movie.
    EXPECT_TRUE(std::filesystem::exists(d + "/m.PCA"));
    EXPECT_EQ(Shell(std::string(AVIPLAY) + " " + d + "/nothing.avi"), 1 << 8)
        << "a missing movie: exit code 1";
}

// A movie of `seconds` of a steady square tone (459 Hz, never near silence) over plain
// frames, 10 a second: its sound lies in chunks of one second.
std::string ToneMovie(int seconds) {
    aviencode::Movie m;
    m.width = 64;
    m.height = 40;
    m.microsecondsPerFrame = 100000;
    for (int i = 0; i < 8; ++i)
        m.palette[i][0] = uint8_t(i * 32);
    for (int f = 0; f < seconds * 10; ++f) {
        aviencode::Frame frame;
        frame.width = m.width;
        frame.height = m.height;
        frame.pixels.assign(size_t(m.width) * size_t(m.height), uint8_t(f % 8));
        m.frames.push_back(frame);
    }
    for (int i = 0; i < seconds * 11025; ++i)
        m.sound.push_back((i / 12) % 2 ? 0xC0 : 0x40);
    return aviencode::WriteAVI(m);
}

struct Heard {
    double lengthMs = 0;     // from the first loud sample to the last
    double longestGapMs = 0; // the longest near-silence between them
};
// 16-bit samples, every `stride`-th one looked at (the first channel).
Heard Listen(const std::string& pcm, size_t from, int stride, double rate) {
    std::vector<int> s;
    for (size_t i = from; i + 1 < pcm.size(); i += size_t(2 * stride))
        s.push_back(int16_t(uint16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8)));
    auto loud = [&](size_t i) { return s[i] > 2000 || s[i] < -2000; };
    size_t first = 0, last = s.size();
    while (first < s.size() && !loud(first))
        ++first;
    while (last > first && !loud(last - 1))
        --last;
    Heard h;
    if (first >= last) return h;
    h.lengthMs = double(last - first) * 1000.0 / rate;
    size_t run = 0;
    for (size_t i = first; i < last; ++i) {
        run = loud(i) ? 0 : run + 1;
        h.longestGapMs = std::max(h.longestGapMs, double(run) * 1000.0 / rate);
    }
    return h;
}

TEST(AviPrograms, ASteadyToneHasNoGap) {
    zor_test::TempDir dir;
    const std::string& d = dir.path();
    zor_test::WriteFile(d + "/tone.avi", ToneMovie(4));
    const std::string play = std::string(AVIPLAY) + " " + d + "/tone.avi --headless " + d +
                             "/out --wav " + d + "/out.wav";
    ASSERT_EQ(Shell(play), 0) << play;
    const Heard headless = Listen(zor_test::ReadFile(d + "/out.wav"), 44, 1, 22050.0);
    EXPECT_GT(headless.lengthMs, 3950.0);
    EXPECT_LT(headless.lengthMs, 4050.0);
    EXPECT_LE(headless.longestGapMs, 5.0);

    // In a window (off screen) with SDL's disk audio driver: 44.1 kHz stereo, real time.
    // (What SDL's video drivers keep at exit is not this test's matter.)
    const std::string live = "ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=offscreen "
                             "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                             d + "/disk.raw " + AVIPLAY + " " + d + "/tone.avi";
    ASSERT_EQ(Shell(live), 0) << live;
    const Heard device = Listen(zor_test::ReadFile(d + "/disk.raw"), 0, 2, 44100.0);
    EXPECT_GT(device.lengthMs, 3950.0);
    EXPECT_LT(device.lengthMs, 4050.0);
    EXPECT_LE(device.longestGapMs, 5.0);
}

} // namespace
