// The SDL2 window driver under SDL's dummy video driver: the picture read back from the
// renderer (palette widened, integer scaling, black bars after a resize, 4:3 aspect),
// mouse positions in frame pixels, window events through winEvent without the queue
// being drained, Alt+Enter, and the conversions agreeing with each other.
#include <SDL.h>

#include <random>

#include "mcga/convert.h"
#include "video_fixture.h"
#include <zor/mcga_driver.h>

namespace {

using namespace grafx_test;

class Mcga : public VideoEnvironment {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 0); // CTest also runs the suite under "offscreen"
        VideoEnvironment::SetUp();
    }
    void Start(const std::string& ini) {
        WriteIni("VideoVSync=0\n" + ini);
        ASSERT_NO_FATAL_FAILURE(StartVideo("mcga.drv"));
        SDL_Window* w = nullptr;
        // The driver's window: the only one.
        for (Uint32 id = 1; id < 64 && !w; ++id)
            w = SDL_GetWindowFromID(id);
        window_ = w;
        ASSERT_NE(window_, nullptr);
        renderer_ = SDL_GetRenderer(window_);
        ASSERT_NE(renderer_, nullptr);
    }
    // The colour shown at window pixel (x, y) as 0xRRGGBB.
    uint32_t Shown(int x, int y) {
        SDL_RenderSetLogicalSize(renderer_, 0, 0); // read in window pixels
        SDL_RenderSetViewport(renderer_, nullptr);
        SDL_Rect r{x, y, 1, 1};
        uint32_t p = 0;
        SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4);
        needLayout_ = true;
        return p & 0xFFFFFF;
    }
    void Refresh() {
        if (needLayout_) ZORVideoWinEvent(ZOR_WIN_SET_SIZE, WindowW(), 0, WindowH());
        needLayout_ = false;
        refresh();
    }
    int WindowW() {
        int w, h;
        SDL_GetWindowSize(window_, &w, &h);
        return w;
    }
    int WindowH() {
        int w, h;
        SDL_GetWindowSize(window_, &w, &h);
        return h;
    }
    void TearDown() override {
        VideoEnvironment::TearDown();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Colours 1 red, 2 green, 3 blue (6-bit); the frame: left half 2, right half 3,
    // the top-left pixel 1.
    void Pattern() {
        const uint8_t rgb[9] = {63, 0, 0, 0, 63, 0, 0, 0, 32};
        setPalette(1, 3, rgb);
        for (int y = 0; y < scrHeight; ++y)
            for (int x = 0; x < scrWidth; ++x)
                videoMemory[y * scrWidth + x] = x < scrWidth / 2 ? 2 : 3;
        videoMemory[0] = 1;
    }
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool needLayout_ = false;
};

TEST_F(Mcga, PictureScaledByTheSetting) {
    Start("VideoScale=3\n");
    EXPECT_EQ(WindowW(), 960);
    EXPECT_EQ(WindowH(), 600);
    Pattern();
    Refresh();
    EXPECT_EQ(Shown(0, 0), 0xFF0000u);
    EXPECT_EQ(Shown(2, 2), 0xFF0000u);
    EXPECT_EQ(Shown(3, 3), 0x00FF00u);
    EXPECT_EQ(Shown(479, 300), 0x00FF00u);
    EXPECT_EQ(Shown(480, 300), 0x000082u); // 32 widened: 128 + 2
    EXPECT_EQ(Shown(959, 599), 0x000082u);
}

// Without a setting the window is the largest whole multiple of the shown frame that fits
// the usable desktop (SDL's dummy and offscreen displays are 1024 x 768); a setting wins.
TEST_F(Mcga, DefaultScaleFitsTheDesktop) {
    Start("");
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    ASSERT_EQ(usable.w, 1024);
    ASSERT_EQ(usable.h, 768);
    ZORVideo::deinit();
    deinitGraphics();
    const struct {
        const char* ini;
        int w, h;
    } cases[] = {
        {"", 960, 600},
        {"VideoAspect=1\n", 960, 720},
        {"VideoWidth=640\nVideoHeight=480\n", 640, 480},
        {"VideoWidth=200\nVideoHeight=100\n", 1000, 500},
        {"VideoWidth=1600\nVideoHeight=1200\n", 1600, 1200},
        {"VideoWidth=640\nVideoHeight=480\nVideoScale=3\n", 1920, 1440},
    };
    for (const auto& c : cases) {
        Start(c.ini);
        EXPECT_EQ(WindowW(), c.w) << c.ini;
        EXPECT_EQ(WindowH(), c.h) << c.ini;
        ZORVideo::deinit();
        deinitGraphics();
    }
}

TEST_F(Mcga, PaletteChangeShowsAtOnce) {
    Start("VideoScale=1\n");
    Pattern();
    Refresh();
    ASSERT_EQ(Shown(10, 10), 0x00FF00u);
    // As on VGA hardware: a fade changes only the palette, and the picture follows.
    const uint8_t yellow[3] = {63, 63, 0};
    setPalette(2, 1, yellow);
    EXPECT_EQ(Shown(10, 10), 0xFFFF00u);
    EXPECT_EQ(Shown(0, 0), 0xFF0000u);
}

TEST_F(Mcga, ShakeOffsetsThePicture) {
    Start("VideoScale=1\n");
    Pattern();
    ZORVideo::Shake(10);
    Refresh();
    EXPECT_EQ(Shown(0, 5), 0u);         // uncovered rows are black
    EXPECT_EQ(Shown(0, 10), 0xFF0000u); // frame row 0 ten rows down
    EXPECT_EQ(Shown(1, 11), 0x00FF00u);
    ZORVideo::Shake(0);
    Refresh();
    EXPECT_EQ(Shown(0, 0), 0xFF0000u);
}

TEST_F(Mcga, ResizedWindowKeepsTheAspectWithBlackBars) {
    Start("VideoScale=1\n");
    Pattern();
    // 1000 x 500 holds the 320 x 200 frame twice (640 x 400), centred.
    ASSERT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_SIZE, 1000, 0, 500), -1);
    refresh();
    EXPECT_EQ(Shown(100, 250), 0u);               // bar
    EXPECT_EQ(Shown(180 + 1, 50 + 1), 0xFF0000u); // frame pixel (0, 0), 2 x 2
    EXPECT_EQ(Shown(180 + 2, 50 + 2), 0x00FF00u);
    EXPECT_EQ(Shown(180 + 639, 50 + 399), 0x000082u);
    EXPECT_EQ(Shown(180 + 640, 250), 0u);
    EXPECT_EQ(Shown(500, 30), 0u);
    // Smaller than the frame: the largest fit, still centred (300 x 187.5 in 300 x 300).
    ASSERT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_SIZE, 300, 0, 300), -1);
    refresh();
    EXPECT_EQ(Shown(150, 20), 0u);
    EXPECT_EQ(Shown(10, 150), 0x00FF00u);
    EXPECT_EQ(Shown(290, 150), 0x000082u);
}

TEST_F(Mcga, FillSettingScalesWithoutIntegerSteps) {
    Start("VideoScale=1\nVideoFill=1\n");
    Pattern();
    ASSERT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_SIZE, 800, 0, 500), -1);
    refresh();
    // 800 x 500 holds 2.5 times the frame exactly: no bars.
    EXPECT_EQ(Shown(0, 0), 0xFF0000u);
    EXPECT_EQ(Shown(399, 499), 0x00FF00u);
    EXPECT_EQ(Shown(400, 0), 0x000082u);
}

TEST_F(Mcga, AspectCorrectionShowsFourByThree) {
    Start("VideoScale=2\nVideoAspect=1\n");
    EXPECT_EQ(WindowW(), 640);
    EXPECT_EQ(WindowH(), 480);
    Pattern();
    Refresh();
    EXPECT_EQ(Shown(1, 1), 0xFF0000u);
    EXPECT_EQ(Shown(300, 479), 0x00FF00u);
    EXPECT_EQ(Shown(639, 240), 0x000082u);
    Refresh();
    // SDL's mouse coordinates arrive in frame pixels.
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(window_);
    e.motion.x = 320;
    e.motion.y = 240;
    SDL_PushEvent(&e);
    SDL_Event got{};
    ASSERT_EQ(SDL_PeepEvents(&got, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 1);
    EXPECT_EQ(got.motion.x, 160);
    EXPECT_EQ(got.motion.y, 100);
}

TEST_F(Mcga, MouseInFramePixels) {
    Start("VideoScale=3\n");
    Refresh();
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(window_);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 959;
    e.button.y = 300;
    SDL_PushEvent(&e);
    SDL_Event got{};
    ASSERT_EQ(SDL_PeepEvents(&got, 1, SDL_GETEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONDOWN), 1);
    EXPECT_EQ(got.button.x, 319);
    EXPECT_EQ(got.button.y, 100);
}

TEST_F(Mcga, WindowEventsThroughWinEventQueueLeftAlone) {
    Start("");
    Refresh();
    while (ZORVideoWinEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0) != 0) {
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    const Uint32 id = SDL_GetWindowID(window_);
    for (Uint8 what : {Uint8(SDL_WINDOWEVENT_FOCUS_LOST), Uint8(SDL_WINDOWEVENT_FOCUS_GAINED),
                       Uint8(SDL_WINDOWEVENT_CLOSE)}) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = what;
        SDL_PushEvent(&e);
    }
    refresh();
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0), ZOR_WIN_EVENT_FOCUS_LOST);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0), ZOR_WIN_EVENT_FOCUS_GAINED);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0), ZOR_WIN_EVENT_CLOSE);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0), ZOR_WIN_EVENT_NONE);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_HAS_FOCUS, 0, 0, 0), 1);
    // The three are still in SDL's queue for the input devices.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT), 3);
}

TEST_F(Mcga, AltEnterTogglesFullscreen) {
    Start("");
    Refresh();
    while (ZORVideoWinEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0) != 0) {
    }
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0), 0);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window_);
    e.key.keysym.sym = SDLK_RETURN;
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    refresh();
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0), 1);
    EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    // The toggle's key, its repeat and the Return's release never reach the input devices;
    // the next plain Return does.
    e.key.repeat = 1;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.repeat = 0;
    SDL_PushEvent(&e);
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP), 0);
    e.type = SDL_KEYDOWN;
    e.key.keysym.mod = 0;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP), 2);
    SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
    refresh();
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0), 1); // the repeat did not toggle
    bool toggled = false;
    while (signed char ev = ZORVideoWinEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0))
        toggled |= ev == ZOR_WIN_EVENT_FULLSCREEN;
    EXPECT_TRUE(toggled);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_FULLSCREEN, 0, 0, 0), -1);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0), 0);
}

TEST_F(Mcga, StartsFullscreenWhenSet) {
    Start("VideoFullscreen=1\n");
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0), 1);
    EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_FULLSCREEN, 2, 0, 0), -1);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_IS_FULLSCREEN, 0, 0, 0), 0);
}

TEST_F(Mcga, MouseNotGrabbedUnlessAsked) {
    Start("");
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_MOUSE_GRABBED, 0u);
    // Asked for: the window wants the grab (SDL applies it while the window has focus).
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_MOUSE_GRAB, 1, 0, 0), -1);
    EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_MOUSE_GRABBED, 0u);
    EXPECT_EQ(ZORVideoWinEvent(ZOR_WIN_SET_MOUSE_GRAB, 0, 0, 0), -1);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_MOUSE_GRABBED, 0u);
}

TEST_F(Mcga, TextModeClosesTheWindow) {
    Start("");
    const Uint32 id = SDL_GetWindowID(window_);
    ZORVideo::deinit();
    EXPECT_EQ(SDL_GetWindowFromID(id), nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(McgaConvert, VersionsAgree) {
    std::mt19937 rng(7);
    zor_mcga::Palette pal;
    for (auto& v : pal.lut)
        v = rng();
    zor_mcga::BuildPairs(pal);
    // The pair (0x34, 0x12) and the pair (0xF0, 0x05), whose difference wraps.
    EXPECT_EQ(zor_mcga::PairIndex(0x34, 0x12), 0xDE34u);
    EXPECT_EQ(pal.pairs[0xDE34], pal.lut[0x34] | uint64_t(pal.lut[0x12]) << 32);
    EXPECT_EQ(pal.pairs[zor_mcga::PairIndex(0xF0, 0x05)], pal.lut[0xF0] | uint64_t(pal.lut[0x05])
                                                                              << 32);
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(pal.pairs[zor_mcga::PairIndex(a, b)], pal.lut[a] | uint64_t(pal.lut[b]) << 32)
                << a << "," << b;
    using Fn = zor_mcga::ConvertFn;
    std::vector<std::pair<const char*, Fn>> versions = {{"scalar", zor_mcga::ConvertScalar}};
    if (zor_mcga::HasAvx2()) {
        versions.push_back({"avx2", zor_mcga::ConvertAvx2});
    }
    // Every width across the first stretches of 512 bytes, then whole frames.
    std::vector<size_t> widths;
    for (size_t n = 0; n <= 1100; ++n)
        widths.push_back(n);
    for (size_t n : {64000u, 64003u, 307200u})
        widths.push_back(n);
    for (size_t n : widths) {
        std::vector<uint8_t> src(n);
        for (auto& b : src)
            b = uint8_t(rng());
        // Destinations at every 4-byte offset within 32 bytes.
        for (size_t offset = 0; offset < 8; ++offset) {
            std::vector<uint32_t> want(n + 16, 0xDEADBEEF);
            for (size_t i = 0; i < n; ++i)
                want[offset + i] = pal.lut[src[i]];
            for (auto& [name, fn] : versions) {
                std::vector<uint32_t> got(n + 16, 0xDEADBEEF);
                fn(got.data() + offset, src.data(), n, pal);
                ASSERT_EQ(got, want) << name << " n " << n << " offset " << offset;
            }
        }
    }
}

} // namespace
