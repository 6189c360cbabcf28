// The headless driver: frame size from tyr.ini, the PNG files it writes (read back by
// ImageMagick, an independent decoder), the folder from tyr.ini or the environment.
#include <cstdio>
#include <map>
#include <sstream>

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

} // namespace
