// The window driver on a real X server (run under xvfb-run by CTest; skipped without a
// display): the picture as ImageMagick's "import" grabs it from the screen, at the
// configured scale and after the window is resized (black bars, aspect kept).
#include <cstdio>
#include <map>
#include <string>

#include "video_fixture.h"
#include <zor/mcga_driver.h>

namespace {

using namespace grafx_test;

// The window's picture through ImageMagick: colour at (x, y) as "#RRGGBB".
std::map<std::pair<int, int>, std::string> Grab(const std::string& title, const std::string& file,
                                                const std::vector<std::pair<int, int>>& points) {
    std::map<std::pair<int, int>, std::string> out;
    if (std::system(("import -window '" + title + "' png:'" + file + "' 2>/dev/null").c_str()) != 0)
        return out;
    for (auto [x, y] : points) {
        std::string cmd = "convert '" + file + "' -format '%[hex:p{" + std::to_string(x) + "," +
                          std::to_string(y) + "}]' info:- 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) continue;
        char buf[64] = "";
        if (std::fgets(buf, sizeof buf, p))
            out[{x, y}] = std::string("#") + std::string(buf).substr(0, 6);
        pclose(p);
    }
    return out;
}

class McgaX11 : public VideoEnvironment {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (CTest runs this under xvfb-run)";
        setenv("SDL_VIDEODRIVER", "x11", 1);
        VideoEnvironment::SetUp();
    }
    void TearDown() override {
        if (std::getenv("DISPLAY")) VideoEnvironment::TearDown();
    }
    // Refreshes and grabs until the sampled points show what is expected (the X server
    // shows the picture once it has processed the driver's requests).
    void ExpectShown(const std::map<std::pair<int, int>, std::string>& want) {
        std::vector<std::pair<int, int>> points;
        for (auto& [p, c] : want)
            points.push_back(p);
        std::map<std::pair<int, int>, std::string> got;
        for (int attempt = 0; attempt < 20; ++attempt) {
            refresh();
            got = Grab(title_, path("shot.png"), points);
            if (got == want) break;
        }
        for (auto& [p, c] : want)
            EXPECT_EQ(got[p], c) << "at " << p.first << "," << p.second;
    }
    const std::string title_ = "zor screenshot test";
};

TEST_F(McgaX11, PictureAndResizedPicture) {
    ZORSystem::SetApplicationName(title_.c_str());
    WriteIni("VideoScale=2\nVideoVSync=0\n");
    StartVideo("mcga.drv");
    // Colours 1 red, 2 green, 3 dark blue; left half 2, right half 3, a 10 x 10 red square.
    const uint8_t rgb[9] = {63, 0, 0, 0, 63, 0, 0, 0, 32};
    setPalette(1, 3, rgb);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            videoMemory[y * 320 + x] = x < 160 ? 2 : 3;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            videoMemory[y * 320 + x] = 1;
    ExpectShown({{{5, 5}, "#FF0000"},
                 {{25, 25}, "#00FF00"},
                 {{319, 399}, "#00FF00"},
                 {{320, 0}, "#000082"},
                 {{639, 399}, "#000082"}});
    // 1000 x 500: twice the frame (640 x 400) in the middle, black around it.
    ASSERT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_SIZE, 1000, 0, 500), -1);
    ExpectShown({{{90, 250}, "#000000"},
                 {{500, 20}, "#000000"},
                 {{910, 250}, "#000000"},
                 {{500, 480}, "#000000"},
                 {{185, 55}, "#FF0000"},
                 {{300, 300}, "#00FF00"},
                 {{700, 300}, "#000082"},
                 {{819, 449}, "#000082"}});
}

} // namespace
