// Polygons on the headless driver's frame: the clockwise and counter-clockwise triangles,
// polygons above, below and across the region, the edge scanners against a pixel-by-pixel
// walk, the Gouraud dithers, and the span tables and fillers with whatever the globals hold.
#include <climits>
#include <random>

#include "../../core/heap_testing.h"
#include "draw_fixture.h"
#include "test_support.h"

namespace {

using draw_test::DrawTest;
using PointSet = std::set<std::pair<int64_t, int64_t>>;

// Works on the global span tables. Entry i belongs to row polyStartIndex + i while edges are
// scanned, and to row polyMinY + i while filling; x holds the left side and y the right, as
// columns in Spans() and as shades in Shades(). Tests fill the tables by hand or through the
// scanners, then look at the tables or the frame.
class Polygons : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        defaultColor = 31;
    }
    void TearDown() override {
        // The Gouraud tests change this global, so it goes back to the colour that other tests
        // search for with Holding(31).
        defaultColor = 31;
        DrawTest::TearDown();
    }
    static Point* Spans() { return polyBuffer.getPtr(); }
    static Point* Shades() { return gouraudBuffer.getPtr(); }
    static std::vector<Point> Table(const Point* t) { return {t, t + PolyBufferEntries}; }
    // Gives every entry a known value, so that entries a scanner should have left alone can be
    // told from those it wrote.
    static void SetTable(Point* t, Point value) {
        for (int i = 0; i < PolyBufferEntries; ++i)
            t[i] = value;
    }
    // The triangle's rows 0 .. 10, row r holding columns 0 .. r.
    static PointSet Triangle10() {
        PointSet s;
        for (int r = 0; r <= 10; ++r)
            for (int x = 0; x <= r; ++x)
                s.insert({x, r});
        return s;
    }
};

bool SameTable(const std::vector<Point>& a, const std::vector<Point>& b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

TEST_F(Polygons, ClockwiseTriangle) {
    PolyOf<3> tri{3, {{0, 0}, {10, 10}, {0, 10}}};
    // Rows run downwards, so this order is clockwise on the screen. Both the top and the bottom
    // row are filled, hence a height of 11 for rows 0 .. 10.
    putPolyClockwise(tri.poly());
    EXPECT_EQ(Holding(31), Triangle10());
    PointSet row5;
    for (auto p : Holding(31))
        if (p.second == 5) row5.insert(p);
    EXPECT_EQ(row5, Rect(0, 5, 6, 6)); // columns 0 .. 5 of row 5
    EXPECT_EQ(polyMinY, 0);
    EXPECT_EQ(polyMaxY, 10);
    EXPECT_EQ(polyHeight, 11);
    EXPECT_EQ(polyStartIndex, 0);
    EXPECT_EQ(polyStopIndex, 10);
}

TEST_F(Polygons, CounterClockwiseOrderThroughTheClockwiseScanner) {
    PolyOf<3> tri{3, {{0, 0}, {0, 10}, {10, 10}}};
    zor_test::StdoutCapture out;
    // The sides come out swapped: row r runs from column r to the exclusive end 1. Row 0 still has
    // one pixel, and from row 1 on no span has any width.
    putPolyClockwise(tri.poly());
    EXPECT_EQ(out.text(), "Wrong Direction.\n");
    EXPECT_EQ(Holding(31), (PointSet{{0, 0}})); // one pixel of row 0, nothing after
    // The matching scanner fills it like the clockwise triangle.
    Fill(0);
    zor_test::StdoutCapture quiet;
    putPolyCounterClockwise(tri.poly());
    EXPECT_EQ(quiet.text(), "");
    EXPECT_EQ(Holding(31), Triangle10());
}

TEST_F(Polygons, WhollyAboveOrBelowTheRegionFillsNothing) {
    Clip(0, 50, 320, 100);
    // The last two triangles miss by a single row: caller row -1 is frame row 49 and caller row 50
    // is frame row 100. Their far points also catch row sums that do not fit 32 bits, such as
    // INT_MAX + 50.
    const std::vector<std::array<Point, 3>> outside = {
        {{{0, -60}, {10, -50}, {0, -50}}}, // frame rows 40 .. 49: above
        {{{0, 50}, {10, 60}, {0, 60}}},    // frame rows 100 .. 110: below
        {{{0, INT_MIN}, {10, INT_MIN + 5}, {0, -1}}},
        {{{0, 50}, {10, INT_MAX}, {0, INT_MAX}}},
    };
    for (auto& v : outside) {
        PolyOf<3> tri{3, {v[0], v[1], v[2]}};
        // Stale values, so that the checks below prove the globals are reset even when nothing is
        // visible. A stop index of -1 with a start of 0 means no rows.
        polyStopIndex = 5, polyHeight = 5;
        putPolyClockwise(tri.poly());
        EXPECT_EQ(polyStopIndex, -1);
        EXPECT_EQ(polyHeight, 0);
        EXPECT_EQ(polyMinY, 0);
        EXPECT_EQ(polyMaxY, 0);
        EXPECT_EQ(polyStartIndex, 0);
        EXPECT_TRUE(Holding(31).empty());
    }
    // Touching the last row of the region: one row.
    PolyOf<3> last{3, {{0, 49}, {10, 59}, {0, 59}}};
    putPolyClockwise(last.poly());
    EXPECT_EQ(Holding(31), (PointSet{{0, 99}}));
}

TEST_F(Polygons, CrossingTheTopEdgeStartsAtTheFirstRowWithUnclippedEdges) {
    Clip(0, 50, 320, 100, 0, -50); // caller rows are frame rows
    PolyOf<3> tri{3, {{0, 40}, {20, 60}, {0, 60}}};
    // Clipping without filling leaves the table open to inspection before fillPoly() draws from
    // it.
    clipPolyClockwise(tri.poly());
    EXPECT_EQ(polyMinY, 50);
    EXPECT_EQ(polyMaxY, 60);
    EXPECT_EQ(polyHeight, 11);
    EXPECT_EQ(polyStartIndex, 0);
    EXPECT_EQ(polyStopIndex, 10);
    EXPECT_EQ(Spans()[0].x, 0);
    // The ten rows above the region are skipped, so entry 0 is row 50 and not the polygon's top.
    // The stored end is one past the edge's column, because the fillers treat y as exclusive.
    EXPECT_EQ(Spans()[0].y, 11); // the edge is at x = 10 in the region's first row
    fillPoly();
    PointSet want;
    for (int r = 50; r <= 60; ++r)
        for (int x = 0; x <= r - 40; ++x)
            want.insert({x, r});
    EXPECT_EQ(Holding(31), want);
}

TEST_F(Polygons, ColumnsAreCutToTheRegion) {
    // The offset of -100 cancels the region's left edge, so caller columns equal frame columns and
    // just 100 .. 109 of the 2001 columns may be drawn.
    Clip(100, 0, 110, 200, -100, 0);
    PolyOf<4> quad{4, {{-1000, 0}, {1000, 0}, {1000, 3}, {-1000, 3}}};
    putPolyClockwise(quad.poly());
    EXPECT_EQ(Holding(31), Rect(100, 0, 110, 4));
}

TEST_F(Polygons, HorizontalAndVerticalEdges) {
    SetTable(Spans(), {-7, -7});
    polyStartIndex = 0;
    polyStopIndex = 20;
    // An edge is walked only when it goes down. Side 0 writes x and side 1 writes y, and the other
    // member keeps its value.
    scanSide(0, 4, 9, 4, 1); // horizontal: nothing
    scanSide(5, 8, 5, 3, 0); // vertical, upward: nothing
    EXPECT_TRUE(SameTable(Table(Spans()), std::vector<Point>(768, Point{-7, -7}), 768));
    scanSide(5, 3, 5, 8, 0); // vertical: rows 3 .. 8, both ends included
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(Spans()[i].x, i >= 3 && i <= 8 ? 5 : -7) << i;
        EXPECT_EQ(Spans()[i].y, -7) << i;
    }
    // Rows outside polyStartIndex .. polyStopIndex are not written; the rest shift.
    polyStartIndex = 5;
    polyStopIndex = 6;
    // Rows 5 and 6 are the only ones in the window and land in entries 0 and 1. The column is
    // stored as it is, 9 and not 10: scanSide itself does not make the end exclusive.
    scanSide(9, 0, 9, 100, 1);
    EXPECT_EQ(Spans()[0].y, 9);
    EXPECT_EQ(Spans()[1].y, 9);
    EXPECT_EQ(Spans()[2].y, -7);
}

TEST_F(Polygons, ScanPolyLeavesTheBottomRowOut) {
    PolyOf<3> tri{3, {{0, 0}, {10, 10}, {0, 10}}};
    scanPoly(tri.poly());
    EXPECT_EQ(polyMinY, 0);
    EXPECT_EQ(polyMaxY, 10);
    EXPECT_EQ(polyStartIndex, 0);
    EXPECT_EQ(polyStopIndex, 10);
    // One less than after clipPolyClockwise for the same triangle, although the entry for row 10
    // is still written, as the loop below checks.
    EXPECT_EQ(polyHeight, 10);
    for (int r = 0; r <= 10; ++r) {
        EXPECT_EQ(Spans()[r].x, 0) << r;
        EXPECT_EQ(Spans()[r].y, r) << r; // inclusive caller range
    }
    // Counter-clockwise order: the spans are put in order.
    PolyOf<3> ccw{3, {{0, 0}, {0, 10}, {10, 10}}};
    scanPoly(ccw.poly());
    for (int r = 0; r < 10; ++r)
        EXPECT_LE(Spans()[r].x, Spans()[r].y) << r;
    // A fill after it omits the bottom row (and reads the inclusive ranges as half-open).
    scanPoly(tri.poly());
    fillPoly();
    PointSet want;
    for (int r = 0; r < 10; ++r)
        for (int x = 0; x < r; ++x)
            want.insert({x, r});
    EXPECT_EQ(Holding(31), want);
}

TEST_F(Polygons, GouraudSpanWithZeroShades) {
    defaultColor = 50;
    polyMinY = 20;
    polyHeight = 2;
    Spans()[0] = {10, 20}, Spans()[1] = {10, 20};
    // Shades are 16.16 fixed point and start half a step up, at 0x8000. The step is (0 - 32768) /
    // 10 = -3276, so only column 10 is still at the half. There row 21 is rounded up and row 20,
    // whose parity matches the column's, is not.
    Shades()[0] = {0, 0}, Shades()[1] = {0, 0};
    fillPolyGouraud();
    for (int x = 10; x < 20; ++x) {
        EXPECT_EQ(At(x, 20), 50) << x; // row parity 0 = column parity 0 at the start
        EXPECT_EQ(At(x, 21), x == 10 ? 51 : 50) << x;
    }
    EXPECT_EQ(Changed(std::string(size_t(W) * H, '\0')).size(), 20u);
    // Reversed and empty spans are skipped, with no message.
    Fill(0);
    Spans()[0] = {20, 10}, Spans()[1] = {15, 15};
    zor_test::StdoutCapture out;
    fillPolyGouraud();
    fillPolyGouraudEnh();
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(Changed(std::string(size_t(W) * H, '\0')).empty());
}

TEST_F(Polygons, GouraudFillsMatchTheDitherRules) {
    std::mt19937 rng(21);
    Clip(3, 5, 300, 190, 0, -5); // caller rows are frame rows; columns from 3
    const draw_ref::Box box = BoxOf(3, 5, 300, 190, 0, -5);
    for (int round = 0; round < 40; ++round) {
        const bool enh = round % 2 == 1;
        Fill(0);
        defaultColor = uint8_t(rng());
        // Start rows of -20 .. 179 and up to 59 rows make spans stick out above and below the
        // region; the columns do the same at its sides.
        polyMinY = int32_t(rng() % 200) - 20;
        polyHeight = int32_t(rng() % 60);
        for (int i = 0; i < polyHeight; ++i) {
            int a = int(rng() % 340) - 20, b = int(rng() % 340) - 20;
            Spans()[i] = {std::min(a, b), std::max(a, b)};
            Shades()[i] = {int32_t(rng()), int32_t(rng())};
        }
        enh ? fillPolyGouraudEnh() : fillPolyGouraud();
        std::string want(size_t(W) * H, '\0');
        for (int i = 0; i < polyHeight; ++i) {
            const int64_t first = Spans()[i].x, second = Spans()[i].y, n = second - first;
            if (n <= 0) continue;
            uint32_t c = uint32_t(Shades()[i].x) + 0x8000u;
            // The step is measured from the start that already has the half added. The difference
            // is taken in 64 bits, as two random shades can lie further apart than 32 bits hold,
            // and the quotient is then cut to 32.
            const uint32_t dc = uint32_t(int32_t((int64_t(Shades()[i].y) - int32_t(c)) / n));
            // The shade advances over columns outside the region too, so a filler that starts at
            // the clipped edge must first add the steps it skipped.
            for (int64_t x = first; x < second; ++x, c += dc) {
                const int64_t row = int64_t(polyMinY) + i;
                if (box.inside(x, row))
                    want[size_t(row * W + x)] =
                        char(draw_ref::ShadedPixel(enh, defaultColor, c, x, i, x - first));
            }
        }
        ASSERT_TRUE(Frame() == want) << "round " << round << (enh ? " enh" : "");
    }
}

TEST_F(Polygons, EdgeScannersMatchThePixelWalk) {
    std::mt19937 rng(5);
    auto coord = [&](int range) { return int64_t(rng() % (2 * range + 1)) - range; };
    for (int round = 0; round < 3000; ++round) {
        const bool shade = round % 2 == 1;
        // The small range gives short edges that fit the table; the large one gives edges and
        // windows longer than its 768 entries.
        const int range = round % 3 == 0 ? 40 : 3000;
        const int64_t x0 = coord(range), y0 = coord(range), x1 = coord(range), y1 = coord(range);
        const int32_t c0 = int32_t(rng()), c1 = int32_t(rng());
        const int side = int(rng() % 2);
        // The second term may be negative, so some windows end before they start and nothing may
        // be written.
        const int64_t lo = coord(range), hi = lo + coord(range);
        std::vector<Point> refSpans(768, Point{-9, -9}), refShades(768, Point{-9, -9});
        draw_ref::ScanSide(refSpans, shade ? &refShades : nullptr, x0, y0, c0, x1, y1, c1, side, lo,
                           hi);
        SetTable(Spans(), {-9, -9});
        SetTable(Shades(), {-9, -9});
        polyStartIndex = int32_t(lo);
        polyStopIndex = int32_t(hi);
        if (shade)
            scanSideGouraud(int(x0), int(y0), c0, int(x1), int(y1), c1, (unsigned char)side);
        else
            scanSide(int(x0), int(y0), int(x1), int(y1), (unsigned char)side);
        // Comparing the whole table, and not just the edge's rows, also finds stray writes, as
        // untouched entries must still hold -9.
        ASSERT_TRUE(SameTable(Table(Spans()), refSpans, 768))
            << round << ": " << x0 << "," << y0 << " -> " << x1 << "," << y1 << " side " << side
            << " rows " << lo << ".." << hi;
        if (shade) {
            ASSERT_TRUE(SameTable(Table(Shades()), refShades, 768)) << round;
        }
    }
}

TEST_F(Polygons, EdgesBetweenFarPoints) {
    // A diagonal over the whole 32-bit range: x equals the row on every stored row.
    polyStartIndex = -5;
    polyStopIndex = INT_MAX;
    SetTable(Spans(), {0, 0});
    // Both extents are 2^32 - 1, too large for 32-bit differences. The window starts at row -5, so
    // entry k must hold -5 + k, and scanning has to stop after 768 entries although the window
    // goes on.
    scanSide(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);
    for (int k = 0; k < 768; ++k)
        ASSERT_EQ(Spans()[k].y, -5 + k) << k;
    // Nearly flat edges: the end rows hold the end points; the middle rows match the walk
    // of a scaled-down edge run pixel by pixel.
    polyStartIndex = 0;
    polyStopIndex = 3;
    scanSide(INT_MIN, 0, INT_MAX, 3, 1);
    EXPECT_EQ(Spans()[0].y, INT_MIN);
    EXPECT_EQ(Spans()[3].y, INT_MAX);
    std::vector<Point> ref(768, Point{0, 0});
    // The width of 10000001 does not divide by the 3 rows, so the middle rows also depend on how
    // the remainder is carried.
    draw_ref::ScanSide(ref, nullptr, -3000000, 0, 0, 7000001, 3, 0, 0, 0, 3);
    scanSide(-3000000, 0, 7000001, 3, 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Spans()[k].x, ref[size_t(k)].x) << k;
    std::vector<Point> refShade(768, Point{0, 0}), refSpan(768, Point{0, 0});
    draw_ref::ScanSide(refSpan, &refShade, 5000000, 2, 100, -4000000, 0, -900, 1, 0, 3);
    SetTable(Spans(), {0, 0});
    SetTable(Shades(), {0, 0});
    // This edge is given from row 2 up to row 0. Entries that the reference leaves alone must
    // still be zero in the real tables.
    scanSideGouraud(5000000, 2, 100, -4000000, 0, -900, 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Spans()[k].y, refSpan[size_t(k)].y) << k;
        EXPECT_EQ(Shades()[k].y, refShade[size_t(k)].y) << k;
    }
    std::string why;
    EXPECT_TRUE(zor_testing::CheckHeap(&why)) << why;
}

TEST_F(Polygons, SpanTablesAreNeverWrittenPastTheirLastEntry) {
    // The heap check fails if a byte after either 6144-byte block was written.
    const std::vector<std::array<int32_t, 2>> windows = {
        {0, INT_MAX}, {INT_MIN, INT_MAX}, {-100, 100000}, {700, 5000}, {INT_MAX, INT_MAX}};
    for (auto& w : windows) {
        polyStartIndex = w[0];
        polyStopIndex = w[1];
        scanSide(3, INT_MIN, 3, INT_MAX, 0);
        scanSide(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);
        scanSide(INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0);
        scanSideGouraud(7, INT_MIN, 5, 7, INT_MAX, 9, 1);
        scanSideGouraud(INT_MIN, 0, INT_MIN, INT_MAX, INT_MAX, INT_MAX, 0);
        std::string why;
        ASSERT_TRUE(zor_testing::CheckHeap(&why)) << why;
    }
    // A polygon taller than the table with a region taller than the table.
    PolyOf<3> tall{3, {{0, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}}};
    // No region limits the rows here, so polyMinY and polyMaxY keep the true extremes, while the
    // table can take only the first 768 rows.
    scanPoly(tall.poly());
    EXPECT_EQ(polyMinY, INT_MIN);
    EXPECT_EQ(polyMaxY, INT_MAX);
    std::string why;
    EXPECT_TRUE(zor_testing::CheckHeap(&why)) << why;
}

TEST_F(Polygons, FillersStayInTheRegionWhateverTheGlobalsHold) {
    std::mt19937 rng(77);
    Clip(40, 30, 200, 120, 11, -7);
    const draw_ref::Box box = BoxOf(40, 30, 200, 120, 11, -7);
    for (int round = 0; round < 300; ++round) {
        Fill(0);
        for (int i = 0; i < PolyBufferEntries; ++i) {
            int32_t a = int32_t(rng()), b = int32_t(rng());
            if (round % 3 == 0) a = int32_t(rng() % 400) - 50, b = int32_t(rng() % 400) - 50;
            Spans()[i] = {std::min(a, b), std::max(a, b)}; // forward spans: fillPoly runs on
            Shades()[i] = {int32_t(rng()), int32_t(rng())};
        }
        const int32_t heights[] = {INT_MAX, 768, 100000, 5, -3, INT_MIN};
        // Together with the switch below, fillPoly() gets INT_MAX and 5, fillPolyGouraud() 768 and
        // -3, and fillPolyGouraudEnh() 100000 and INT_MIN. Heights beyond the table must not make
        // a filler read past it, and negative ones mean no rows.
        polyHeight = heights[round % 6];
        polyMinY = round % 2 ? int32_t(rng() % 300) - 100 : int32_t(rng());
        // Never 0, so that pixels of a plain fill stand out from the cleared frame.
        defaultColor = 1 + uint8_t(rng() % 200);
        switch (round % 3) {
        case 0:
            fillPoly();
            break;
        case 1:
            fillPolyGouraud();
            break;
        default:
            fillPolyGouraudEnh();
        }
        for (auto p : Changed(std::string(size_t(W) * H, '\0')))
            ASSERT_TRUE(box.inside(p.first, p.second))
                << "round " << round << " wrote " << p.first << "," << p.second;
    }
}

TEST_F(Polygons, DegenerateInput) {
    Poly empty{0};
    scanPoly(&empty);
    EXPECT_EQ(polyStopIndex, -1);
    EXPECT_EQ(polyHeight, 0);
    putPolyClockwise(&empty);
    putPolyCounterClockwise(nullptr);
    EXPECT_EQ(polyStopIndex, -1);
    // One vertex: one row whose span no edge writes (the table keeps what it held).
    PolyOf<1> dot{1, {{5, 5}}};
    SetTable(Spans(), {2, 3});
    // The row lies in the window but no edge covers it. Clipping still adds one to its end to make
    // it exclusive, which turns the stale 3 into 4.
    clipPolyClockwise(dot.poly());
    EXPECT_EQ(polyHeight, 1);
    EXPECT_EQ(Spans()[0].x, 2);
    EXPECT_EQ(Spans()[0].y, 4);
    // The segment is walked down and back, so both sides of each span come from the same line and
    // no column can leave 5 .. 9.
    PolyOf<2> seg{2, {{5, 5}, {9, 20}}};
    putPolyClockwise(seg.poly());
    for (auto p : Holding(31))
        EXPECT_TRUE(p.first >= 5 && p.first <= 9) << p.first;
}

} // namespace
