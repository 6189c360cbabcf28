// The window driver on a real X server (run under xvfb-run by CTest; skipped without a
// display): the picture as ImageMagick's "import" grabs it from the screen, at the
// configured scale and after the window is resized (black bars, aspect kept); Alt+Enter
// typed through xdotool, with and without a window manager (openbox).
#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "video_fixture.h"
#include <zor/mcga_driver.h>

extern char** environ;

namespace {

using namespace grafx_test;

// Starts a program found on PATH; -1 if it cannot start.
pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The standard output of a shell command.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// The game's key events, as the keyboard device posts them.
std::vector<unsigned> keys;
signed char KeyRecorder(unsigned type, unsigned, unsigned) {
    if ((type >> 16) == 1) keys.push_back(type);
    return 1;
}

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
    std::string title_ = "zor screenshot test";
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

// A 640 x 480 game with the keyboard device: the window is the largest multiple that
// fits the 1280 x 1024 screen; Alt+Enter switches fullscreen and back (from either start),
// the fullscreen picture covering the screen, without a Return for the game and without
// a long frame; a plain Return still reaches the game.
class McgaX11Toggle : public McgaX11 {
  protected:
    void TearDown() override {
        if (std::getenv("DISPLAY")) {
            ZOREvent::RemoveHandler(KeyRecorder);
            ZOREvent::Deinit();
        }
        McgaX11::TearDown();
        if (wm_ > 0) {
            kill(wm_, SIGTERM);
            waitpid(wm_, nullptr, 0);
        }
    }
    void StartWindowManager() {
        wm_ = Spawn({"openbox", "--sm-disable"});
        ASSERT_GT(wm_, 0) << "openbox does not start (scripts/deps.txt installs it)";
        for (int i = 0; i < 100; ++i) {
            if (Output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                std::string::npos)
                return;
            usleep(50000);
        }
        FAIL() << "the window manager did not come up";
    }
    // One frame as a game runs it, timed.
    void Frame() {
        const auto t0 = std::chrono::steady_clock::now();
        ZORDevice::Poll();
        ZOREvent::Process();
        refresh();
        const auto t1 = std::chrono::steady_clock::now();
        longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(t1 - t0).count());
        usleep(2000);
    }
    // Types `keys` with xdotool while frames run, then runs frames until `done` holds
    // (3 s at most).
    template <class Done> void Type(const std::string& keys, Done done) {
        const pid_t p = Spawn({"xdotool", "key", "--delay", "30", keys});
        ASSERT_GT(p, 0) << "xdotool does not start (scripts/deps.txt installs it)";
        int status = 0;
        while (waitpid(p, &status, WNOHANG) == 0)
            Frame();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool key " << keys;
        for (int i = 0; i < 600 && !done(); ++i)
            Frame();
        for (int i = 0; i < 10; ++i)
            Frame();
    }
    // The window's state and picture: fullscreen, the frame twice over (1280 x 960)
    // between bars of 32 rows; windowed, 1280 x 960 all frame.
    void ExpectState(bool fullscreen) {
        ASSERT_EQ(ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0), fullscreen ? 1 : 0);
        if (fullscreen) {
            ExpectShown({{{640, 10}, "#000000"},
                         {{5, 40}, "#00FF00"},
                         {{1275, 985}, "#00FF00"},
                         {{640, 1013}, "#000000"}});
            return;
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 960);
        ExpectShown({{{640, 10}, "#00FF00"}, {{1275, 955}, "#00FF00"}});
    }
    void Run(bool startFullscreen) {
        title_ = "zor toggle test";
        ZORSystem::SetApplicationName(title_.c_str());
        WriteIni(std::string(startFullscreen ? "VideoFullscreen=1\n" : "") +
                 "VideoWidth=640\nVideoHeight=480\ninputs=1\ninput1=keyboard.dll\n");
        StartVideo("mcga.drv");
        ASSERT_NE(ZOREvent::Init(), 0);
        ZOREvent::AddHandler(KeyRecorder);
        const uint8_t green[3] = {0, 63, 0};
        setPalette(2, 1, green);
        for (int i = 0; i < 640 * 480; ++i)
            videoMemory[i] = 2;
        for (Uint32 id = 1; id < 64 && !window_; ++id) // the driver's window: the only one
            window_ = SDL_GetWindowFromID(id);
        ASSERT_NE(window_, nullptr);
        ASSERT_NO_FATAL_FAILURE(ExpectState(startFullscreen));
        // The keys go to the window.
        Output("timeout 30 xdotool search --sync --name '^" + title_ +
               "$' windowfocus --sync %1 2>&1");
        for (int i = 0; i < 300 && !ZORVideoWinEvent(ZOR_WIN_HAS_FOCUS, 0, 0, 0); ++i)
            Frame();
        ASSERT_EQ(ZORVideoWinEvent(ZOR_WIN_HAS_FOCUS, 0, 0, 0), 1);
        longest_ = 0;
        keys.clear();

        for (bool fullscreen : {!startFullscreen, startFullscreen}) {
            Type("alt+Return", [&] {
                return ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0) == (fullscreen ? 1 : 0);
            });
            ASSERT_NO_FATAL_FAILURE(ExpectState(fullscreen));
        }
        EXPECT_LT(longest_, 100.0) << "the longest frame, in ms";
        const std::vector<unsigned> alt = {ZOR_KEY_DOWN(ZOR_KEY_ALT), ZOR_KEY_UP(ZOR_KEY_ALT),
                                           ZOR_KEY_DOWN(ZOR_KEY_ALT), ZOR_KEY_UP(ZOR_KEY_ALT)};
        EXPECT_EQ(keys, alt);

        keys.clear();
        Type("Return", [] { return keys.size() >= 2; });
        EXPECT_EQ(keys, (std::vector<unsigned>{ZOR_KEY_DOWN(ZOR_KEY_RETURN),
                                               ZOR_KEY_UP(ZOR_KEY_RETURN)}));
    }
    SDL_Window* window_ = nullptr;
    pid_t wm_ = -1;
    double longest_ = 0;
};

TEST_F(McgaX11Toggle, WithoutAWindowManager) {
    Run(false);
}

TEST_F(McgaX11Toggle, WithoutAWindowManagerStartingFullscreen) {
    Run(true);
}

TEST_F(McgaX11Toggle, WithAWindowManager) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    Run(false);
}

TEST_F(McgaX11Toggle, WithAWindowManagerStartingFullscreen) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    Run(true);
}

} // namespace
