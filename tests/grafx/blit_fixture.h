// Shared by the blitter suites: video on the headless driver, bitmaps made by the test (and
// freed at its end), the frame filled with a pattern, the plain models of blit_reference.h
// on a copy of the frame, the statistics, and span tables written for the fillers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <zor/zor.h>

#include "bitmap_files.h"
#include "blit_reference.h"
#include "draw_fixture.h"

namespace blit_test {

using blit_ref::Box;
using blit_ref::Canvas;
using blit_ref::Img;

class BlitTest : public draw_test::DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        Pattern();
        box_ = Box{0, 0, W, H, 0, 0};
    }
    void TearDown() override {
        for (auto& b : made_)
            grafx_test::FreeBitmap(b);
        bmpBlitUseVector(-1);
        zoomFactor = 8;
        DrawTest::TearDown();
    }

    // A frame that is never 0 and varies along rows and columns.
    void Pattern() {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                At(x, y) = uint8_t(1 + (x * 7 + y * 13) % 250);
    }

    // A bitmap of w x h with its hot spot; pixel (c, r) = f(c, r).
    HClass<Bitmap> Make(int w, int h, int hx, int hy, const std::function<uint8_t(int, int)>& f,
                        Img* img = nullptr) {
        HClass<ZORBitmap> b = ZORBitmap::Create(w, h, HClass<ZORBitmap>());
        EXPECT_NE(b.getPtr(), nullptr);
        b->hotX = hx;
        b->hotY = hy;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                b->pixels()[r * w + c] = f(c, r);
        made_.push_back(HClass<Bitmap>(b.h));
        if (img) *img = ImgOf(HClass<Bitmap>(b.h));
        return HClass<Bitmap>(b.h);
    }
    static Img ImgOf(HClass<Bitmap> b) {
        const Bitmap* p = b.getPtr();
        return Img{p->width, p->height, p->hotX, p->hotY, grafx_test::PixelsOf(b)};
    }
    // Sprite pixels: a diagonal band of zeros in varying colours.
    static uint8_t Sprite(int c, int r) {
        return (c + 2 * r) % 7 == 3 ? 0 : uint8_t(20 + c * 9 + r * 5);
    }

    // Pushes a clip region and remembers it as the models' box.
    void Region(int left, int top, int right, int bottom, int ox, int oy) {
        Clip(left, top, right, bottom, ox, oy);
        box_ = Box{left, top, right, bottom, int64_t(ox) + left, int64_t(oy) + top};
    }
    Canvas Model() const { return Canvas{Frame(), W, box_, {}, false}; }

    static ZORVideoStatistics Stats() {
        ZORVideoStatistics s{};
        ZORVideo::getStat(&s);
        return s;
    }
    // The counters a call added, in the models' form.
    static blit_ref::Counts Since(const ZORVideoStatistics& a) {
        const ZORVideoStatistics b = Stats();
        blit_ref::Counts n;
        n.zoomCalls = b.zoomCalls - a.zoomCalls;
        n.zoomSteps = b.zoomSteps - a.zoomSteps;
        n.rotateCalls = b.rotateCalls - a.rotateCalls;
        n.rotateSteps = b.rotateSteps - a.rotateSteps;
        n.scaleCalls = b.scaleCalls - a.scaleCalls;
        n.scaleSteps = b.scaleSteps - a.scaleSteps;
        n.sideFillSteps = b.sideFillSteps - a.sideFillSteps;
        return n;
    }
    static std::string CountsText(const blit_ref::Counts& n) {
        return std::to_string(n.zoomCalls) + "/" + std::to_string(n.zoomSteps) + " rot " +
               std::to_string(n.rotateCalls) + "/" + std::to_string(n.rotateSteps) + " scale " +
               std::to_string(n.scaleCalls) + "/" + std::to_string(n.scaleSteps) + " side " +
               std::to_string(n.sideFillSteps);
    }

    // Writes the span table: entries 0 .. n - 1, the first on frame row (or column) minY.
    static void Spans(int minY, const std::vector<std::pair<int, int>>& spans) {
        Point* p = polyBuffer.getPtr();
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < spans.size(); ++i)
            p[i] = Point{spans[i].first, spans[i].second};
        polyMinY = minY;
        polyStartIndex = 0;
        polyStopIndex = int32_t(spans.size()) - 1;
        polyMaxY = minY + polyStopIndex;
        polyHeight = int32_t(spans.size());
    }
    // The span table as bmpRotImage (or a clipping scanner) left it.
    static std::vector<std::pair<int, int>> SpansLeft() {
        std::vector<std::pair<int, int>> v;
        const Point* p = polyBuffer.getPtr();
        for (int i = 0; i <= polyStopIndex && i < PolyBufferEntries; ++i)
            v.push_back({p[i].x, p[i].y});
        return v;
    }

    Box box_{};
    std::vector<HClass<Bitmap>> made_;
};

} // namespace blit_test
