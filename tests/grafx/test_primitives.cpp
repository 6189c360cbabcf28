// Pixels, runs, bars, outlines and boxes on the headless driver's frame: clipping to the
// region and its origin, coordinates near the 32-bit limits, negative sizes, the exclusive-or
// twins and the box styles.
#include <climits>
#include <functional>
#include <random>

#include "draw_fixture.h"

namespace {

using draw_test::DrawTest;
using PointSet = std::set<std::pair<int64_t, int64_t>>;

// Most tests here build an exact set of expected pixels. The helper added by this class serves the
// test at the coordinate limits, which only asks that nothing lands outside the region.
class Primitives : public DrawTest {
  protected:
    // Every byte of the frame outside the box is 0 (whole-row comparisons, fast in any build).
    bool OutsideIsClear(const draw_ref::Box& b) {
        // One row of zero bytes is enough for all the comparisons: rows above and below the box
        // are compared in full, rows crossing it only in the b.left bytes before it and the W -
        // b.right bytes after it. The right and bottom edges are exclusive, and the box must lie
        // within the frame or these lengths would be wrong.
        const std::string zero(size_t(W), '\0');
        for (int y = 0; y < H; ++y) {
            const uint8_t* row = &At(0, y);
            if (y < b.top || y >= b.bottom) {
                if (std::memcmp(row, zero.data(), size_t(W)) != 0) return false;
            } else if (std::memcmp(row, zero.data(), size_t(b.left)) != 0 ||
                       std::memcmp(row + b.right, zero.data(), size_t(W - b.right)) != 0) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(Primitives, PixelsAreRelativeToTheRegionOriginAndClipped) {
    Clip(10, 20, 50, 60, 5, 3); // caller (0, 0) is frame (15, 23)
    putPixel(0, 0, 7);
    EXPECT_EQ(At(15, 23), 7);
    EXPECT_EQ(getPixel(0, 0), 7);
    putPixel(34, 36, 8); // frame (49, 59): the last visible pixel
    EXPECT_EQ(At(49, 59), 8);
    const std::string before = Frame();
    // The first four points each miss the region by one pixel: x -6 is frame column 9, x 35 is
    // column 50, y -4 is row 19 and y 37 is row 60. The rest would overflow or wrap if the origin
    // were added to them in 32 bits, as in INT_MAX + 15.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-6, 0},
                                                        {35, 0},
                                                        {0, -4},
                                                        {0, 37},
                                                        {INT_MAX, INT_MAX},
                                                        {INT_MIN, INT_MIN},
                                                        {INT_MAX, 0},
                                                        {0, INT_MIN}})
        putPixel(x, y, 9);
    EXPECT_EQ(Frame(), before);
    // getPixel outside the region is 0 whatever the frame holds there.
    At(9, 23) = 99;
    // Frame (9, 23) and (50, 23) are what caller (-6, 0) and (35, 0) map to. With nonzero bytes
    // there, a result of 0 can only come from the clipping, not from reading a blank frame.
    At(50, 23) = 98;
    EXPECT_EQ(getPixel(-6, 0), 0);
    EXPECT_EQ(getPixel(35, 0), 0);
    EXPECT_EQ(getPixel(INT_MIN, INT_MAX), 0);
}

TEST_F(Primitives, ClrScreenFillsTheWholeFrameIgnoringTheRegion) {
    // The region is just 10 x 10, so a clear that honoured it would change 100 pixels and fail the
    // comparison with a full frame of 5.
    Clip(100, 100, 110, 110);
    clrScreen(5);
    EXPECT_EQ(Frame(), std::string(size_t(W) * H, '\5'));
}

// One horizontal or vertical run and the frame pixels it should leave. In the expected rectangles,
// as in Rect(0, 3, 5, 4), the right and bottom edges are exclusive.
struct RunCase {
    const char* what;
    bool vertical;
    int x, y, length;
    PointSet expected;
};

TEST_F(Primitives, RunsCoverExactlyTheirVisiblePart) {
    // The extreme cases depend on exact end arithmetic. INT_MIN + INT_MAX is -1, so that run stops
    // before column 0, while starting at INT_MIN + 10 gives an exclusive end of 9 and leaves
    // columns 0 to 8. A run from 300 with length INT_MAX has an end beyond 32 bits and must still
    // be cut at 320.
    const std::vector<RunCase> cases = {
        {"left part cut", false, -5, 3, 10, Rect(0, 3, 5, 4)},
        {"right part cut", false, 315, 3, 100, Rect(315, 3, 320, 4)},
        {"zero length", false, 3, 3, 0, {}},
        {"negative length", false, 3, 3, -5, {}},
        {"row above", false, 5, -1, 10, {}},
        {"row below", false, 5, 200, 10, {}},
        {"ends just left of the frame", false, INT_MIN, 7, INT_MAX, {}},
        {"from the far left", false, INT_MIN + 10, 8, INT_MAX, Rect(0, 8, 9, 9)},
        {"to the far right", false, 300, 9, INT_MAX, Rect(300, 9, 320, 10)},
        {"column top cut", true, 7, -3, 5, Rect(7, 0, 8, 2)},
        {"column to the far bottom", true, 7, 195, INT_MAX, Rect(7, 195, 8, 200)},
        {"column right of the frame", true, 320, 0, 10, {}},
        {"column from the far top", true, 9, INT_MIN, INT_MAX, {}},
        {"column of one", true, 11, 12, 1, Rect(11, 12, 12, 13)},
    };
    for (const RunCase& c : cases) {
        // Holding(1) looks for the colour over the whole frame, so pixels left by the previous
        // case would count as this one's.
        Fill(0);
        if (c.vertical)
            putVLine(c.x, c.y, c.length, 1);
        else
            putHLine(c.x, c.y, c.length, 1);
        EXPECT_EQ(Holding(1), c.expected) << c.what;
    }
}

TEST_F(Primitives, RunsInAnOffsetRegion) {
    Clip(100, 50, 200, 150, -10, 5); // caller (0, 0) is frame (90, 55)
    // The run covers frame columns 90 to 109, but the region starts at 100, so the first ten
    // pixels are lost. The origin may lie outside the region it belongs to.
    putHLine(0, 0, 20, 1);
    EXPECT_EQ(Holding(1), Rect(100, 55, 110, 56));
    Fill(0);
    // Column 15 is frame column 105. Rows -45 to 954 are cut to the region's 50 to 149.
    putVLine(15, -100, 1000, 1);
    EXPECT_EQ(Holding(1), Rect(105, 50, 106, 150));
}

TEST_F(Primitives, BarsAreCutToTheRegion) {
    struct Case {
        int x, y, w, h;
        PointSet expected;
    };
    Clip(50, 40, 100, 90);
    // Positions are relative to (50, 40). The bar at (40, 45) of 30 x 10 spans frame columns 90 to
    // 119 and rows 85 to 94, leaving 90 to 99 and 85 to 89. From INT_MIN / 2 a size of INT_MAX
    // ends at 2^30 - 1, so that bar covers the region completely. A negative width draws nothing,
    // unlike in putRectangle.
    const std::vector<Case> cases = {
        {0, 0, 0, 10, {}},
        {0, 0, 10, 0, {}},
        {0, 0, -3, 10, {}},
        {-10, -10, 20, 20, Rect(50, 40, 60, 50)}, // half outside: the inside half
        {40, 45, 30, 10, Rect(90, 85, 100, 90)},  // right and bottom cut
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, {}}, // ends just before the region
        {INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX, Rect(50, 40, 100, 90)},
        {5, 6, 1, 1, Rect(55, 46, 56, 47)},
    };
    for (const Case& c : cases) {
        Fill(0);
        putBar(c.x, c.y, c.w, c.h, 1);
        EXPECT_EQ(Holding(1), c.expected) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST_F(Primitives, WholeFrameBar) {
    putBar(0, 0, W, H, 3);
    EXPECT_EQ(Frame(), std::string(size_t(W) * H, '\3'));
    // Columns -5 to 324 are cut to the full row width. A cut applied to the start but not to the
    // length would spill into row 12.
    putBar(-5, 10, W + 10, 2, 4); // whole rows in the middle
    EXPECT_EQ(Holding(4), Rect(0, 10, W, 12));
}

// The outline of frame columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
PointSet Outline(int x0, int y0, int x1, int y1) {
    // The set absorbs corners inserted twice, so it cannot reveal double drawing. It needs sizes
    // of at least 1: with x0 equal to x1 the second loop would still insert points.
    PointSet s;
    for (int x = x0; x < x1; ++x)
        s.insert({x, y0}), s.insert({x, y1 - 1});
    for (int y = y0; y < y1; ++y)
        s.insert({x0, y}), s.insert({x1 - 1, y});
    return s;
}

TEST_F(Primitives, RectanglesWithNegativeAndSmallSizes) {
    struct Case {
        int x, y, w, h;
        PointSet expected;
    };
    // A negative size extends back from the start, which is itself left out: x 10 with width -4
    // gives columns 6 to 9. Sizes of one or two pixels make opposite sides meet or touch, where a
    // careless outline would draw pixels twice.
    const std::vector<Case> cases = {
        {10, 10, -4, 3, Outline(6, 10, 10, 13)}, // columns 6 .. 9, rows 10 .. 12
        {40, 40, 3, -3, Outline(40, 37, 43, 40)},
        {20, 20, -5, -2, Outline(15, 18, 20, 20)},
        {20, 20, 5, 1, Rect(20, 20, 25, 21)}, // one row
        {20, 30, 5, 2, Rect(20, 30, 25, 32)}, // two rows, no sides
        {50, 50, 1, 4, Rect(50, 50, 51, 54)}, // one column
        {60, 60, 1, 1, Rect(60, 60, 61, 61)},
        {70, 70, 2, 2, Rect(70, 70, 72, 72)},
        {80, 80, 0, 5, {}},
        {80, 80, 5, 0, {}},
        {-2, -2, 6, 6, Outline(-2, -2, 4, 4)}, // cut at the frame's corner, see below
    };
    for (const Case& c : cases) {
        // Outline does not clip, so its negative coordinates are dropped here. For the square at
        // (-2, -2) this leaves the parts of the right and bottom sides in column 3 and row 3.
        PointSet want;
        for (auto p : c.expected)
            if (p.first >= 0 && p.second >= 0) want.insert(p);
        Fill(0);
        putRectangle(c.x, c.y, c.w, c.h, 1);
        EXPECT_EQ(Holding(1), want) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        // No pixel is drawn twice: one exclusive-or on a clear frame gives the same outline.
        Fill(0);
        // A pixel drawn twice would return to 0 and be missing from the set, which the plain form
        // above cannot show.
        putXorRectangle(c.x, c.y, c.w, c.h, 1);
        EXPECT_EQ(Holding(1), want) << "xor " << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST_F(Primitives, XorFormsTwiceRestoreTheFrame) {
    // The fixed seed gives the same background on each run. Varied bytes make the restoration
    // below a check of the old contents, not just of a return to zero.
    std::mt19937 rng(7);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            At(x, y) = uint8_t(rng());
    Clip(13, 17, 290, 180, -3, 2);
    const std::string before = Frame();
    putXorHLine(-20, 5, 400, 0x5A);
    putXorVLine(30, -50, 500, 0x33);
    putXorBar(-7, -9, 120, 60, 0xFF);
    putXorRectangle(200, 100, -150, -70, 0x81);
    EXPECT_NE(Frame(), before);
    // The xor forms change exactly the pixels of the plain forms.
    const PointSet changed = Changed(before);
    EXPECT_FALSE(changed.empty());
    putXorRectangle(200, 100, -150, -70, 0x81);
    putXorBar(-7, -9, 120, 60, 0xFF);
    putXorVLine(30, -50, 500, 0x33);
    putXorHLine(-20, 5, 400, 0x5A);
    EXPECT_EQ(Frame(), before);

    // On a clear frame, exclusive-or with 0xFF leaves 0xFF, so both forms can be compared through
    // the same colour. The flag selects the exclusive-or form.
    const std::vector<std::function<void(bool)>> pairs = {
        [](bool x) { x ? putXorHLine(-20, 5, 400, 0xFF) : putHLine(-20, 5, 400, 0xFF); },
        [](bool x) { x ? putXorVLine(30, -50, 500, 0xFF) : putVLine(30, -50, 500, 0xFF); },
        [](bool x) { x ? putXorBar(-7, -9, 120, 60, 0xFF) : putBar(-7, -9, 120, 60, 0xFF); },
        [](bool x) {
            x ? putXorRectangle(200, 100, -150, -70, 0xFF)
              : putRectangle(200, 100, -150, -70, 0xFF);
        },
    };
    for (size_t i = 0; i < pairs.size(); ++i) {
        Fill(0);
        pairs[i](false);
        const PointSet plain = Holding(0xFF);
        Fill(0);
        pairs[i](true);
        EXPECT_EQ(Holding(0xFF), plain) << "pair " << i;
        // Two forms that both drew nothing would agree, so the plain one must have left pixels.
        EXPECT_FALSE(plain.empty()) << "pair " << i;
    }
}

// The box steps painted on a model of the frame, pixel by pixel.
class BoxModel {
  public:
    BoxModel(int w, int h, draw_ref::Box b) : w_(w), b_(b), px_(size_t(w) * h, 0) {}
    // A zero or negative length paints nothing. Box relies on this, since it passes lengths such
    // as w - 4 without checking them.
    void HRun(int64_t x, int64_t y, int64_t n, uint8_t c) {
        for (int64_t i = 0; i < n; ++i)
            Set(x + i, y, c);
    }
    void VRun(int64_t x, int64_t y, int64_t n, uint8_t c) {
        for (int64_t i = 0; i < n; ++i)
            Set(x, y + i, c);
    }
    void Bar(int64_t x, int64_t y, int64_t w, int64_t h, uint8_t c) {
        if (w <= 0 || h <= 0) return;
        for (int64_t j = 0; j < h; ++j)
            HRun(x, y + j, w, c);
    }
    // The order of the steps decides who owns the shared pixels, because later runs overwrite
    // earlier ones. In style 0 the runs of 8 come last and take three of the four corners, leaving
    // 31 at the top left. Small sizes are not special: a style 0 box of width 0 and height 5 still
    // paints column x with 31 and column x - 1 with 8. Styles above 3 paint nothing.
    void Box(int64_t x, int64_t y, int64_t w, int64_t h, int style) {
        if (style == 0) {
            Bar(x + 1, y + 1, w - 2, h - 2, 24), HRun(x, y, w, 31), VRun(x, y, h, 31);
            HRun(x, y + h - 1, w, 8), VRun(x + w - 1, y, h, 8);
        } else if (style == 1) {
            Bar(x + 1, y + 1, w - 2, h - 2, 24), HRun(x, y, w, 8), VRun(x, y, h, 8);
            HRun(x + 1, y + h - 1, w - 1, 31), VRun(x + w - 1, y + 1, h - 1, 31);
        } else if (style == 2) {
            Bar(x + 2, y + 2, w - 4, h - 4, 24), HRun(x, y, w - 1, 31), HRun(x, y + 1, w - 2, 31);
            VRun(x, y + 2, h - 3, 31), VRun(x + 1, y + 2, h - 4, 31), HRun(x, y + h - 1, w, 8);
            HRun(x + 1, y + h - 2, w - 1, 8), VRun(x + w - 1, y, h, 8);
            VRun(x + w - 2, y + 1, h - 1, 8);
        } else if (style == 3) {
            Bar(x + 1, y + 1, w - 1, h - 1, 24), HRun(x, y, w, 8), VRun(x, y + 1, h - 1, 8);
        }
    }
    std::string Bytes() const { return std::string(px_.begin(), px_.end()); }

  private:
    // Each model pixel is moved to frame coordinates and clipped on its own, in 64 bits. The
    // inside test must come before the index is formed, as it is the only bounds check on px_.
    void Set(int64_t x, int64_t y, uint8_t c) {
        const int64_t fx = x + b_.offX, fy = y + b_.offY;
        if (b_.inside(fx, fy)) px_[size_t(fy * w_ + fx)] = char(c);
    }
    int w_;
    draw_ref::Box b_;
    std::vector<char> px_;
};

TEST_F(Primitives, BoxStylesFollowTheirSteps) {
    Clip(30, 20, 200, 150, -4, 6);
    // The box must be built from the same numbers as the Clip call, or the model would clip
    // differently from the driver.
    const draw_ref::Box box = BoxOf(30, 20, 200, 150, -4, 6);
    struct Size {
        int x, y, w, h;
    };
    // Several sizes are too small for their edges and fill. With the origin at frame (26, 26), the
    // box at (-5, -8) is cut on the left and top, and the one at (160, 110) on the right and
    // bottom.
    const std::vector<Size> sizes = {{10, 10, 2, 2},   {10, 10, 5, 4},     {40, 30, 9, 7},
                                     {10, 10, 1, 1},   {10, 10, 0, 5},     {10, 10, 3, 3},
                                     {-5, -8, 12, 15}, {160, 110, 20, 30}, {10, 10, -4, 6}};
    for (int style = 0; style <= 5; ++style) {
        for (const Size& s : sizes) {
            Fill(0);
            putBox(s.x, s.y, s.w, s.h, (unsigned char)style);
            BoxModel model(W, H, box);
            model.Box(s.x, s.y, s.w, s.h, style);
            // Comparing inside EXPECT_TRUE keeps a failure to the style and size below, without
            // printing two whole frames.
            EXPECT_TRUE(Frame() == model.Bytes())
                << "style " << style << " at " << s.x << "," << s.y << " " << s.w << "x" << s.h;
        }
    }
}

TEST_F(Primitives, TwoByTwoRaisedBoxIsAllEdgesAndStyleFourDrawsNothing) {
    putBox(10, 10, 2, 2, 0);
    EXPECT_EQ(At(10, 10), 31);
    EXPECT_EQ(At(11, 10), 8);
    EXPECT_EQ(At(10, 11), 8);
    EXPECT_EQ(At(11, 11), 8);
    EXPECT_TRUE(Holding(24).empty());
    // Counting all changed pixels shows that nothing was painted beyond the four checked above.
    EXPECT_EQ(Changed(std::string(size_t(W) * H, '\0')).size(), 4u);
    Fill(0);
    putBox(10, 10, 20, 20, 4);
    // 255 is the largest value the style parameter can hold, so both ends of the range above 3 are
    // tried.
    putBox(10, 10, 20, 20, 255);
    EXPECT_EQ(Frame(), std::string(size_t(W) * H, '\0'));
}

TEST_F(Primitives, TheWholeFrameWithoutAClipRegion) {
    popClipRgn(ZORBitmap::Screen); // the screen region the driver link pushed
    putBar(0, 0, 100, 100, 1);
    putPixel(W - 1, H - 1, 2);
    EXPECT_EQ(getPixel(W - 1, H - 1), 2);
    EXPECT_EQ(Holding(1), Rect(0, 0, 100, 100));
    Clip(0, 0, W, H); // for the fixture's tear-down
}

TEST_F(Primitives, EveryShapeAtTheLimitsStaysInTheRegion) {
    Clip(30, 20, 200, 150, 7, -3);
    const draw_ref::Box box = BoxOf(30, 20, 200, 150, 7, -3);
    const int v[] = {INT_MIN, INT_MIN + 1, -1000000, -40, 0, 60, 1000000, INT_MAX - 1, INT_MAX};
    int shapes = 0;
    for (int x : v)
        for (int y : v)
            for (int w : v)
                for (int h : {INT_MIN, -3, 0, 2, 100, INT_MAX}) {
                    // The frame is cleared once for all nine calls. Each exclusive-or value has a
                    // bit that no earlier colour in the sequence uses, so a later call cannot
                    // cancel an earlier stray pixel back to 0 and hide it.
                    Fill(0);
                    putBar(x, y, w, h, 1);
                    putXorBar(x, y, w, h, 2);
                    putRectangle(x, y, w, h, 4);
                    putXorRectangle(x, y, w, h, 8);
                    // The style follows the running count, so successive heights get different
                    // styles without another loop.
                    putBox(x, y, w, h, (unsigned char)(shapes % 4));
                    putHLine(x, y, w, 16);
                    putVLine(x, y, h, 32);
                    putXorHLine(x, y, w, 64);
                    putXorVLine(x, y, h, 128);
                    ++shapes;
                    ASSERT_TRUE(OutsideIsClear(box)) << x << "," << y << " " << w << "x" << h;
                }
    // This gives 4374 combinations, and the check fails if a value is added to or removed from the
    // lists without updating the product.
    EXPECT_EQ(shapes, 9 * 9 * 9 * 6);
}

} // namespace
