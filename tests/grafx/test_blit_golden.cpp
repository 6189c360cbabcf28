// The golden scene of the blitters: a textured floor to the horizon, two textured walls,
// zoomed, mirrored, turned and rotated sprites and their shadows, drawn on the headless
// driver with the default palette and shade tables the asset tools made. The frame bytes and
// the palette shown must hash to golden/blit_scene.hash; the driver's PNG of the frame is
// kept beside it (golden/blit_scene.png) for looking at.
//
// To regenerate both on purpose after an intended change of the drawing or the data:
//   ZOR_UPDATE_GOLDEN=1 build/default/bin/grafx_test_blit_golden
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "blit_fixture.h"
#include "golden_frame.h"

namespace {

using namespace grafx_test;
using zor_test::ReadFile;

class BlitGolden : public VideoEnvironment {
  protected:
    void SetUp() override {
        VideoEnvironment::SetUp();
        const std::string data = std::string(ZOR_DATA_DIR) + "/";
        WriteImage({{"standard.pal", ReadFile(data + "standard.pal")},
                    {"standard.DRK", ReadFile(data + "standard.DRK")},
                    {"standard.LHT", ReadFile(data + "standard.LHT")},
                    {"standard.fnt", ReadFile(data + "standard.fnt")}});
        std::filesystem::create_directory(path("png"));
        setenv("ZOR_PNG_FOLDER", path("png").c_str(), 1);
        StartVideo();
    }
    void TearDown() override {
        for (auto& b : made_)
            FreeBitmap(b);
        unsetenv("ZOR_PNG_FOLDER");
        VideoEnvironment::TearDown();
    }
    template <class F> HClass<Bitmap> Make(int w, int h, int hx, int hy, F f) {
        HClass<ZORBitmap> b = ZORBitmap::Create(w, h, HClass<ZORBitmap>());
        b->hotX = hx;
        b->hotY = hy;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                b->pixels()[r * w + c] = uint8_t(f(c, r));
        made_.push_back(HClass<Bitmap>(b.h));
        return HClass<Bitmap>(b.h);
    }
    std::vector<HClass<Bitmap>> made_;
};

TEST_F(BlitGolden, FloorWallsSpritesAndShadows) {
    ASSERT_EQ(scrWidth, 320);
    // Textures: a floor of tiles with grout, a wall of bricks with mortar.
    HClass<Bitmap> floor = Make(64, 64, 0, 0, [](int c, int r) {
        return (c % 32 == 0 || r % 32 == 0) ? 8 : ((c / 32 + r / 32) % 2 ? 100 : 120) + (c * r) % 3;
    });
    HClass<Bitmap> wall = Make(64, 128, 0, 0, [](int c, int r) {
        const int row = r / 16, shift = (row % 2) * 16;
        return (r % 16 == 0 || (c + shift) % 32 == 0) ? 24 : 176 + (c * 7 + r * 3) % 5;
    });
    // A round sprite with a lit edge, a flag with a hole, and a soft shadow of shades.
    HClass<Bitmap> ball = Make(32, 32, 16, 16, [](int c, int r) {
        const int dx = 2 * c - 31, dy = 2 * r - 31, d = dx * dx + dy * dy;
        return d >= 31 * 31 ? 0 : d > 26 * 26 ? 31 : 40 + (c + r) / 8;
    });
    HClass<Bitmap> flag = Make(24, 16, 0, 15, [](int c, int r) {
        if (c < 2) return 15;
        if ((c - 12) * (c - 12) + (r - 6) * (r - 6) < 9) return 0;
        return r < 8 ? 64 : 72;
    });
    HClass<Bitmap> shadow = Make(32, 12, 16, 6, [](int c, int r) {
        const int dx = 2 * c - 31, dy = (2 * r - 11) * 8 / 3;
        const int d = dx * dx + dy * dy;
        return d >= 31 * 31 ? 0 : 20 - d / 64;
    });

    clrScreen(150); // sky
    // The floor from the horizon (row 100, which the filler leaves) to the bottom.
    Point* spans = polyBuffer.getPtr();
    ASSERT_NE(spans, nullptr);
    for (int i = 0; i < 100; ++i)
        spans[i] = Point{0, 319};
    polyMinY = 100;
    polyStartIndex = 0;
    polyStopIndex = 99;
    int floorView[3] = {3000, 96, -1500};
    bmpFloorFill(160, 100, floorView, floor, 0x0A00);
    // Two walls, each a run of column spans narrowing with distance.
    auto Wall = [&](int from, int to, int nearHalf, int farHalf, int* v, unsigned angle) {
        const int n = to - from;
        for (int i = 0; i < n; ++i) {
            const int half = nearHalf + (farHalf - nearHalf) * i / n;
            spans[i] = Point{100 - half, 100 + half / 2};
        }
        polyMinY = from;
        polyStartIndex = 0;
        polyStopIndex = n - 1;
        bmpSideFill(160, 100, v, wall, angle, 128);
    };
    int left[3] = {-900, -224, 600};
    Wall(10, 130, 70, 30, left, 0x2C00);
    int right[3] = {700, -150, 900};
    Wall(200, 310, 28, 60, right, 0xD800);
    // Shadows first, then the sprites standing on them.
    ZORVideo::bmpZoomShadedImage(84, 178, shadow, 0x9000);
    ZORVideo::bmpZoomShadedImage(162, 140, shadow, 0x18000, 1);
    ZORVideo::bmpZoomImageShadeScale(240, 160, ball, 17, 12); // a dark twin
    bmpZoomImage(80, 150, ball, 0xA000);                      // near: larger
    bmpZoomImage(160, 128, ball, 0x18000);                    // far: smaller
    bmpRotImage(240, 150, flag, 0x1800, 0xE000);
    bmpZoomInvImage(30, 190, flag, 0x10000);
    bmpZoomFlipImage(300, 30, flag, 0x8000);
    bmpZoomImageScaleRot90(200, 20, flag, 16);
    bmpZoomImageScaleMapRot270(120, 10, ball, 17);
    refresh();

    const std::string frame(reinterpret_cast<const char*>(videoMemory), 320 * 200);
    std::vector<uint8_t> pal(768);
    getPalette(pal.data());
    CompareWithGolden("blit_scene", frame, pal, path("png/frame_000001.png"));
    // The scene uses the sky, the floor, both walls and the sprites' colours.
    for (int c : {150, 8, 24, 31, 64, 72})
        EXPECT_NE(frame.find(char(c)), std::string::npos) << c;
}

} // namespace
