// The headless driver: frame size from tyr.ini, the PNG files it writes (read back by
// ImageMagick, an independent decoder), the folder from tyr.ini or the environment and
// made when missing, and the frames that follow the engine's clock (FrameRate).
#include <cstdio>
#include <map>
#include <sstream>

#include <zor/headless.h>

#include "video_fixture.h"

namespace {

using namespace grafx_test;

// ImageMagick's text dump of an image: pixel (x, y) -> "#RRGGBB".
std::map<std::pair<int, int>, std::string> Pixels(const std::string& file, std::string& size) {
    std::map<std::pair<int, int>, std::string> out;
    std::string cmd = "convert '" + file + "' -depth 8 txt:- 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (s[0] == '#') {
            size = s; // "# ImageMagick pixel enumeration: W,H,..."
            continue;
        }
        int x, y;
        if (std::sscanf(line, "%d,%d:", &x, &y) != 2) continue;
        size_t hash = s.find('#');
        if (hash != std::string::npos) out[{x, y}] = s.substr(hash, 7);
    }
    pclose(p);
    return out;
}

class HeadlessDriver : public VideoEnvironment {};

TEST_F(HeadlessDriver, WritesEachRefreshAsAPng) {
    ASSERT_TRUE(zor_platform::MakeDir(path("shots").c_str()));
    WriteIni("VideoWidth=16\nVideoHeight=8\nPNGFolder=" + path("shots") + "\n");
    StartVideo();
    ASSERT_EQ(scrWidth, 16);
    // Palette: colour 1 pure red, 2 a 6-bit grey of 21 (85 in 8 bits), 3 white.
    const uint8_t rgb[9] = {63, 0, 0, 21, 21, 21, 63, 63, 63};
    setPalette(1, 3, rgb);
    videoMemory[0] = 2;
    videoMemory[15] = 3;
    videoMemory[7 * 16 + 3] = 0; // colour 0 of the test palette: (0, 255, 0) >> 2 widened
    refresh();
    const std::string first = path("shots/frame_000000.png"); // written by init
    const std::string second = path("shots/frame_000001.png");
    ASSERT_FALSE(zor_test::ReadFile(first).empty());
    std::string size;
    auto px = Pixels(second, size);
    ASSERT_EQ(px.size(), 16u * 8u) << size;
    EXPECT_NE(size.find("16,8,"), std::string::npos) << size;
    EXPECT_EQ(px[std::make_pair(0, 0)], "#555555");
    EXPECT_EQ(px[std::make_pair(15, 0)], "#FFFFFF");
    EXPECT_EQ(px[std::make_pair(3, 7)], "#00FF00");
    EXPECT_EQ(px[std::make_pair(5, 5)], "#FF0000");
}

TEST_F(HeadlessDriver, EnvironmentNamesTheFolder) {
    ASSERT_TRUE(zor_platform::MakeDir(path("env").c_str()));
    setenv("ZOR_PNG_FOLDER", path("env").c_str(), 1);
    StartVideo();
    refresh();
    unsetenv("ZOR_PNG_FOLDER");
    EXPECT_FALSE(zor_test::ReadFile(path("env/frame_000001.png")).empty());
}

TEST_F(HeadlessDriver, NoFolderNoFiles) {
    StartVideo();
    grafx_test::Headless h;
    refresh();
    EXPECT_EQ(h->refreshes, 2u);
    EXPECT_EQ(h->framesWritten, 0u);
    EXPECT_EQ(h->width, 320);
}

TEST_F(HeadlessDriver, MakesAMissingFolder) {
    WriteIni("PNGFolder=" + path("made/shots") + "\n");
    StartVideo();
    refresh();
    EXPECT_FALSE(zor_test::ReadFile(path("made/shots/frame_000001.png")).empty());
}

TEST_F(HeadlessDriver, SaysWhenTheFolderCannotBeMade) {
    zor_test::WriteFile(path("plain"), "x");
    WriteIni("PNGFolder=" + path("plain/shots") + "\n");
    testing::internal::CaptureStderr();
    StartVideo();
    refresh();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot make the PNG folder " + path("plain/shots")), std::string::npos)
        << err;
    grafx_test::Headless h;
    EXPECT_EQ(h->framesWritten, 0u);
}

// A stepped clock for the frames that follow time.
uint64_t clockNow = 0;
uint64_t SteppedClock() {
    return clockNow;
}

struct SunkFrame {
    uint8_t pixel;     // pixel (0, 0)
    uint8_t colour[3]; // its palette entry
};
void Sink(void* user, const uint8_t* pixels, int32_t, int32_t, const uint8_t* palette) {
    auto* frames = static_cast<std::vector<SunkFrame>*>(user);
    frames->push_back(
        {pixels[0],
         {palette[pixels[0] * 3], palette[pixels[0] * 3 + 1], palette[pixels[0] * 3 + 2]}});
}

TEST_F(HeadlessDriver, FramesFollowTheClockWithThePaletteInForce) {
    const uint64_t t0 = 5000000000ull;
    clockNow = t0;
    zor_platform::SetClock(SteppedClock);
    WriteIni("VideoWidth=4\nVideoHeight=2\nFrameRate=60\nPNGFolder=" + path("timed") + "\n");
    StartVideo();
    std::vector<SunkFrame> frames;
    ASSERT_TRUE(zor_headless::SetFrameSink(Sink, &frames));
    const uint8_t red[3] = {63, 0, 0}, blue[3] = {0, 0, 63}, grey[3] = {21, 21, 21};
    setPalette(1, 1, grey);
    videoMemory[0] = 1;
    refresh(); // shown from t0: frame 0
    clockNow = t0 + 20000000;
    setPalette(1, 1, red); // frames 0 (t0) and 1 (t0 + 16.7 ms) were grey
    clockNow = t0 + 40000000;
    setPalette(1, 1, blue);                        // frame 2 (t0 + 33.3 ms) red, no refresh between
    clockNow = zor_headless::FrameTime(t0, 3, 60); // t0 + 50 ms: frame 3's own moment
    videoMemory[0] = 2;
    setPalette(2, 1, red);
    refresh(); // in frame 3 already
    clockNow = zor_headless::FrameTime(t0, 4, 60) + 1;
    ZORVideo::deinit(); // frames 3 and 4 come out at the end
    zor_platform::SetClock(nullptr);
    struct Want {
        uint8_t pixel;
        const uint8_t* colour;
    };
    const Want want[] = {{1, grey}, {1, grey}, {1, red}, {2, red}, {2, red}};
    ASSERT_EQ(frames.size(), std::size(want));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pixel, want[i].pixel) << "frame " << i;
        EXPECT_EQ(std::memcmp(frames[i].colour, want[i].colour, 3), 0) << "frame " << i;
    }
    // The PNG files are the same frames: frame 2 shows pixel (0, 0) red.
    std::string size;
    auto px = Pixels(path("timed/frame_000002.png"), size);
    EXPECT_EQ(px[std::make_pair(0, 0)], "#FF0000") << size;
    EXPECT_FALSE(zor_test::ReadFile(path("timed/frame_000004.png")).empty());
    EXPECT_TRUE(zor_test::ReadFile(path("timed/frame_000005.png")).empty());
}

TEST_F(HeadlessDriver, FrameSinkNeedsTheHeadlessDriver) {
    EXPECT_FALSE(zor_headless::SetFrameSink(Sink, nullptr)); // no driver linked
}

} // namespace
