// The Screen with no clip region left is drawn whole, by every family: primitives, lines,
// polygons (flat and shaded), bitmaps, text, the blitters and the shade members. Each call
// covers more than the frame; under a small region it stays inside the region, and with
// the last region popped it reaches every edge of the frame.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "draw_fixture.h"

namespace {

using draw_test::DrawTest;

class EmptyRegion : public DrawTest {
  protected:
    HClass<ZORBitmap> Solid(int w, int h, uint8_t c) {
        HClass<ZORBitmap> b = ZORBitmap::Create(w, h, HClass<ZORBitmap>());
        std::memset(b->pixels(), c, size_t(w) * size_t(h));
        bitmaps_.push_back(b);
        return b;
    }
    void TearDown() override {
        for (HClass<ZORBitmap>& b : bitmaps_)
            b.destroy();
        DrawTest::TearDown();
    }
    std::vector<HClass<ZORBitmap>> bitmaps_;
};

TEST_F(EmptyRegion, EveryFamilyDrawsTheWholeFrame) {
    const HClass<ZORBitmap> big = Solid(W + 40, H + 40, 9);
    const HClass<ZORBitmap> small = Solid(8, 8, 9);
    const HClass<ZORBitmap> signedShades = Solid(W + 40, H + 40, 3);
    struct Case {
        const char* family;
        std::function<void()> draw;
    };
    const int w = W, h = H;
    const std::vector<Case> cases = {
        {"bar", [&] { putBar(-10, -10, w + 20, h + 20, 9); }},
        {"lines",
         [&] {
             putLine(-5, 0, w + 5, 0, 9);
             putLine(-5, h - 1, w + 5, h - 1, 9);
             putLine(0, -5, 0, h + 5, 9);
             putLine(w - 1, -5, w - 1, h + 5, 9);
         }},
        {"polygon",
         [&] {
             PolyOf<4> p;
             p.v[0] = Point{-10, -10};
             p.v[1] = Point{w + 10, -10};
             p.v[2] = Point{w + 10, h + 10};
             p.v[3] = Point{-10, h + 10};
             putPolyClockwise(p.poly());
         }},
        {"shaded polygon",
         [&] {
             polyMinY = 0;
             polyStartIndex = 0;
             polyStopIndex = h - 1;
             polyHeight = h;
             scanSideGouraud(w + 10, 0, 9 << 16, w + 10, h - 1, 9 << 16, 1);
             scanSideGouraud(-10, 0, 9 << 16, -10, h - 1, 9 << 16, 0);
             fillPolyGouraud();
         }},
        {"image", [&] { putImage(-20, -20, HClass<Bitmap>(big.h), 0); }},
        {"letter", [&] { putLetter(-20, -20, HClass<Bitmap>(big.h), 1); }},
        {"text",
         [&] {
             // Twice, one column apart, so that the gaps between letters are covered too.
             std::string line(size_t(w), 'A');
             for (int y = -4; y < h + 4; y += 4)
                 for (int x : {-2, -3})
                     ZORFont::put(x, y, line.c_str(), 9);
         }},
        {"zoom", [&] { bmpZoomImage(-8, -8, HClass<Bitmap>(small.h), 0x10000 / 64); }},
        {"rotation",
         [&] {
             // Eight pixels 64 times as large about their middle: past every corner.
             small->hotX = small->hotY = 4;
             bmpRotImage(w / 2, h / 2, HClass<Bitmap>(small.h), 0x1000, 0x10000 / 64);
             small->hotX = small->hotY = 0;
         }},
        {"shaded bar", [&] { ZORVideo::putShadedBar(-10, -10, w + 20, h + 20, 5); }},
        {"shaded image",
         [&] { ZORVideo::putShadedImage(-20, -20, HClass<Bitmap>(signedShades.h)); }},
    };
    for (const Case& c : cases) {
        // Under a small region: inside it only.
        Fill(0);
        Clip(20, 30, 60, 70);
        std::string before = Frame();
        c.draw();
        auto changed = Changed(before);
        EXPECT_FALSE(changed.empty()) << c.family;
        for (const auto& [x, y] : changed)
            ASSERT_TRUE(x >= 20 && x < 60 && y >= 30 && y < 70)
                << c.family << " drew at " << x << ", " << y << " outside its region";
        Unclip();

        // No region left at all: the whole frame.
        popClipRgn(ZORBitmap::Screen); // the region the video start pushed
        Fill(0);
        before = Frame();
        c.draw();
        changed = Changed(before);
        int64_t x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (const auto& [x, y] : changed) {
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
        EXPECT_TRUE(x0 == 0 && y0 == 0 && x1 == W - 1 && y1 == H - 1)
            << c.family << " drew only " << x0 << ", " << y0 << " .. " << x1 << ", " << y1;
        pushClipRgn(ZORBitmap::Screen, ZORClipRgn{0, 0, W, H, 0, 0, 0xFFFF});
    }
}

// A region larger than the frame is cut to it by the shade members too: they shade the
// whole frame and write nothing past it (the heap's blocks stay whole).
TEST_F(EmptyRegion, TheShadeMembersStayInTheFrameUnderALargerRegion) {
    const HClass<ZORBitmap> shades = Solid(W + 400, H + 400, 3);
    Clip(-100, -100, W + 100, H + 100);
    for (int round = 0; round < 2; ++round) {
        Fill(0);
        const std::string before = Frame();
        if (round == 0)
            ZORVideo::putShadedBar(-200, -200, W + 400, H + 400, 5);
        else
            ZORVideo::putShadedImage(-200, -200, HClass<Bitmap>(shades.h));
        EXPECT_EQ(Changed(before).size(), size_t(W) * size_t(H)) << round;
        std::string why;
        EXPECT_TRUE(zor_testing::CheckHeap(&why)) << round << ": " << why;
    }
}

} // namespace
