// Shared by the drawing suites: video on the headless driver (320 x 200), clip regions
// pushed by the test and popped at its end, and the frame as bytes to compare.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zor/zor.h>

#include "draw_reference.h"
#include "video_fixture.h"

namespace draw_test {

class DrawTest : public grafx_test::VideoTest {
  protected:
    void SetUp() override {
        VideoTest::SetUp();
        W = scrWidth;
        H = scrHeight;
        Fill(0);
    }
    void TearDown() override {
        for (; pushed_ > 0; --pushed_)
            popClipRgn(ZORBitmap::Screen);
        VideoTest::TearDown();
    }

    // Pushes a clip region (frame coordinates, right and bottom exclusive).
    void Clip(int left, int top, int right, int bottom, int originX = 0, int originY = 0) {
        ZORClipRgn r{left, top, right, bottom, originX, originY, 0xFFFF};
        pushClipRgn(ZORBitmap::Screen, r);
        ++pushed_;
    }
    // Pops the region pushed last.
    void Unclip() {
        popClipRgn(ZORBitmap::Screen);
        --pushed_;
    }
    // The region in force as the reference models see it (cut to the frame).
    draw_ref::Box BoxOf(int left, int top, int right, int bottom, int originX = 0,
                        int originY = 0) const {
        return {std::max(left, 0),   std::max(top, 0),        std::min(right, W),
                std::min(bottom, H), int64_t(originX) + left, int64_t(originY) + top};
    }

    void Fill(uint8_t c) { std::memset(videoMemory, c, size_t(W) * size_t(H)); }
    uint8_t& At(int x, int y) { return videoMemory[y * W + x]; }
    std::string Frame() const {
        return std::string(reinterpret_cast<const char*>(videoMemory), size_t(W) * size_t(H));
    }
    // The frame points whose byte differs from `before`.
    std::set<std::pair<int64_t, int64_t>> Changed(const std::string& before) const {
        std::set<std::pair<int64_t, int64_t>> s;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (videoMemory[y * W + x] != uint8_t(before[size_t(y) * W + x])) s.insert({x, y});
        return s;
    }
    // The frame points holding colour c.
    std::set<std::pair<int64_t, int64_t>> Holding(uint8_t c) const {
        std::set<std::pair<int64_t, int64_t>> s;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (videoMemory[y * W + x] == c) s.insert({x, y});
        return s;
    }
    static std::set<std::pair<int64_t, int64_t>> AsSet(const draw_ref::Pixels& p) {
        return {p.begin(), p.end()};
    }
    // The rectangle of frame points x0 .. x1 - 1, y0 .. y1 - 1.
    static std::set<std::pair<int64_t, int64_t>> Rect(int x0, int y0, int x1, int y1) {
        std::set<std::pair<int64_t, int64_t>> s;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                s.insert({x, y});
        return s;
    }

    int W = 0, H = 0;

  private:
    int pushed_ = 0;
};

} // namespace draw_test
