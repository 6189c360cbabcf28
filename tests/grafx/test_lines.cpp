// Lines and the smart line on the headless driver's frame: single points and reversed
// lines, lines from far outside, lines wholly outside, putLineTo's position, coordinates at
// the 32-bit limits, and ZORSmartLine's draw, erase, free and text form.
#include <array>
#include <climits>
#include <random>
#include <sstream>

#include "draw_fixture.h"

namespace {

using draw_test::DrawTest;
using PointSet = std::set<std::pair<int64_t, int64_t>>;

class Lines : public DrawTest {};

// Holding gives the pixels of one colour over the whole frame, so each later line needs Fill(0)
// first or the previous line's pixels would count as its own.
TEST_F(Lines, SinglePointAndReversedLines) {
    putLine(5, 5, 5, 5, 1);
    EXPECT_EQ(Holding(1), (PointSet{{5, 5}}));
    Fill(0);
    putLine(10, 3, 2, 3, 1);
    // Rect excludes its right and bottom, so a line from x = 10 back to x = 2 on row 3 is Rect(2,
    // 3, 11, 4): both ends are drawn, nine pixels.
    EXPECT_EQ(Holding(1), Rect(2, 3, 11, 4));
    Fill(0);
    putLine(4, 9, 4, 1, 1);
    EXPECT_EQ(Holding(1), Rect(4, 1, 5, 10));
    // A reversed diagonal walks from its own start: the same pixels as the reference.
    Fill(0);
    putLine(40, 30, 3, 11, 1);
    EXPECT_EQ(Holding(1), AsSet(draw_ref::Bresenham(40, 30, 3, 11)));
}

TEST_F(Lines, DiagonalLinesInsideAreBresenhamLines) {
    // Shallow, steep, exactly diagonal, reversed and one-step lines. Their ends must lie inside
    // the 320 x 200 frame, because this reference is given no region to clip against.
    const std::vector<std::array<int, 4>> lines = {
        {0, 0, 10, 3},    {0, 0, 3, 10},      {0, 0, 7, 7},       {20, 5, 2, 9},
        {319, 199, 0, 0}, {100, 0, 101, 199}, {0, 100, 319, 101}, {50, 60, 49, 59}};
    for (auto& l : lines) {
        Fill(0);
        putLine(l[0], l[1], l[2], l[3], 1);
        EXPECT_EQ(Holding(1), AsSet(draw_ref::Bresenham(l[0], l[1], l[2], l[3])))
            << l[0] << "," << l[1] << " -> " << l[2] << "," << l[3];
    }
}

TEST_F(Lines, FarOutsideToFarOutsideEndsOnTheEdges) {
    Clip(20, 10, 120, 90);
    // The reference clips against its own box, so Clip and BoxOf must be given the same numbers.
    const draw_ref::Box box = BoxOf(20, 10, 120, 90);
    putLine(-1000000, 30, 1000000, 50, 1);
    const draw_ref::Pixels ref = draw_ref::Line(box, -1000000, 30, 1000000, 50);
    // front() and back() below are undefined on an empty list, so the test has to stop here if the
    // reference is empty.
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(Holding(1), AsSet(ref));
    EXPECT_EQ(ref.front().first, 20); // enters on the left edge
    EXPECT_EQ(ref.back().first, 119); // leaves on the right edge
    // The line climbs 20 rows over 2000000 columns, so it has one pixel in each visible column:
    // 120 - 20 = 100.
    EXPECT_EQ(Holding(1).size(), 100u);
    // And steeply through top and bottom, reversed.
    Fill(0);
    putLine(60, 5000000, 40, -5000000, 1);
    const draw_ref::Pixels steep = draw_ref::Line(box, 60, 5000000, 40, -5000000);
    ASSERT_FALSE(steep.empty());
    EXPECT_EQ(Holding(1), AsSet(steep));
    // The line starts far below the region, so its first visible row is the last one inside, 90 -
    // 1 = 89, and it leaves at row 10.
    EXPECT_EQ(steep.front().second, 89);
    EXPECT_EQ(steep.back().second, 10);
}

TEST_F(Lines, LinesOutsideDrawNothing) {
    Clip(50, 50, 150, 150);
    // The coordinates count from the region's corner, not the frame's: x = 101 is just right of a
    // region 100 wide, while as a frame column it would lie inside 50 to 149.
    const std::vector<std::array<int, 4>> lines = {
        {-50, 10, -5, 80},                        // both left
        {10, -5, 100, -1},                        // both above
        {101, 0, 140, 99},                        // both right
        {-10, 5, 5, -10},                         // passes the top-left corner outside
        {-1, 0, 0, -1},                           // just outside that corner
        {INT_MIN, INT_MIN, INT_MIN + 5, INT_MAX}, // far left, spanning all rows
        {-3, -3, -3, 40},                         // vertical, left of the region
    };
    // No Fill between the lines: nothing may be drawn at all, so one stray pixel also fails the
    // lines after it.
    for (auto& l : lines) {
        putLine(l[0], l[1], l[2], l[3], 1);
        EXPECT_TRUE(Holding(1).empty()) << l[0] << "," << l[1] << " -> " << l[2] << "," << l[3];
    }
}

TEST_F(Lines, PutLineToMovesThePositionEvenWhenNothingIsVisible) {
    currentXPos = -100;
    currentYPos = -100;
    defaultColor = 77;
    putLineTo(-50, -20);
    EXPECT_EQ(currentXPos, -50);
    EXPECT_EQ(currentYPos, -20);
    EXPECT_TRUE(Holding(77).empty());
    putLineTo(10, 10);
    EXPECT_EQ(currentXPos, 10);
    EXPECT_EQ(currentYPos, 10);
    // The reference starts at (-50, -20), so this holds only if the first, invisible call really
    // moved the position.
    EXPECT_EQ(Holding(77), AsSet(draw_ref::Line(BoxOf(0, 0, W, H), -50, -20, 10, 10)));
    EXPECT_FALSE(Holding(77).empty());
    // putLineTo reads this shared state, so values left over from here would change later drawing.
    defaultColor = 31;
    currentXPos = currentYPos = 0;
}

// From INT_MIN to INT_MAX the distance is 4294967295, which overflows a 32-bit int, so clipping
// and stepping need wider arithmetic to match the reference.
TEST_F(Lines, CoordinatesAtTheLimits) {
    struct Case {
        int left, top, right, bottom, ox, oy;
        int x0, y0, x1, y1;
    };
    // The rows with an origin at one limit pair it with coordinates near the other, so that the
    // sums are small again: INT_MIN + INT_MAX is -1, and INT_MIN + 300 + INT_MAX is 299.
    const std::vector<Case> cases = {
        {0, 0, 320, 200, 0, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {0, 0, 320, 200, 0, 0, INT_MIN, 0, INT_MAX, 1},
        {0, 0, 320, 200, 0, 0, 0, INT_MIN, 1, INT_MAX},
        {0, 0, 320, 200, 0, 0, INT_MAX, INT_MIN, INT_MIN, INT_MAX},
        {0, 0, 320, 200, 0, 0, INT_MIN, 100, INT_MAX, 100},
        {0, 0, 320, 200, 0, 0, 100, INT_MAX, 100, INT_MIN},
        {10, 10, 300, 190, INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MIN + 300, INT_MIN + 200},
        {10, 10, 300, 190, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX - 300, INT_MAX - 200},
        {-50, -50, 400, 300, 0, 0, -100, -100, 500, 400}, // a region wider than the frame
    };
    for (const Case& c : cases) {
        Fill(0);
        Clip(c.left, c.top, c.right, c.bottom, c.ox, c.oy);
        const draw_ref::Box box = BoxOf(c.left, c.top, c.right, c.bottom, c.ox, c.oy);
        putLine(c.x0, c.y0, c.x1, c.y1, 1);
        const PointSet got = Holding(1);
        EXPECT_EQ(got, AsSet(draw_ref::Line(box, c.x0, c.y0, c.x1, c.y1)))
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        // Checked apart from the comparison, which would also pass if the drawing and the
        // reference left the region in the same way.
        for (auto p : got)
            EXPECT_TRUE(box.inside(p.first, p.second));
        Unclip();
    }
}

// --- ZORSmartLine ---

class SmartLine : public DrawTest {
  protected:
    // Fills the frame with repeatable random bytes. On a plain background a pixel restored from
    // the wrong place would look right; here it almost surely differs.
    void Noise(unsigned seed) {
        std::mt19937 rng(seed);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                At(x, y) = uint8_t(rng());
    }
};

// Each line is drawn twice on the same noise, first by putLine and then by the smart line, and the
// whole frames are compared, so stray pixels away from the line are caught too.
TEST_F(SmartLine, DrawIsPutLineAndEraseRestoresEveryPixel) {
    Clip(7, 9, 300, 180, 3, -2);
    const std::vector<std::array<int, 4>> lines = {{0, 0, 100, 37},
                                                   {250, 3, 4, 150},
                                                   {-500, 20, 800, 90},
                                                   {30, 30, 30, 30},
                                                   {12, -40, 12, 400},
                                                   {400, 50, -20, 50},
                                                   {INT_MIN, INT_MIN, INT_MAX, INT_MAX}};
    for (auto& l : lines) {
        // The casts make the sum wrap instead of overflowing as a signed int: for the INT_MIN
        // line, 2147483648 * 4 wraps to seed 0.
        Noise(unsigned(l[0]) + 3u * unsigned(l[1]));
        const std::string before = Frame();
        putLine(l[0], l[1], l[2], l[3], 0xEE);
        const std::string plain = Frame();
        // Takes putLine's pixels off again, otherwise the smart line would save 0xEE as its
        // background and erase could not bring back the noise.
        std::memcpy(videoMemory, before.data(), before.size());
        ZORSmartLine line;
        line.draw(l[0], l[1], l[2], l[3], 0xEE);
        EXPECT_EQ(line.drawn, -1);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole frames; the
        // coordinates are enough to find the line.
        EXPECT_TRUE(Frame() == plain) << l[0] << "," << l[1] << " -> " << l[2] << "," << l[3];
        line.erase();
        EXPECT_EQ(line.drawn, 0);
        EXPECT_TRUE(Frame() == before) << l[0] << "," << l[1] << " -> " << l[2] << "," << l[3];
    }
}

TEST_F(SmartLine, EraseWithoutDrawAndFreeAfterDraw) {
    Noise(3);
    const std::string before = Frame();
    ZORSmartLine line;
    line.erase();
    EXPECT_EQ(Frame(), before);
    EXPECT_EQ(line.buffer.handle(), ZORMemHandles::Null);

    line.draw(10, 10, 200, 60, 0xEE);
    const std::string drawn = Frame();
    EXPECT_NE(drawn, before);
    EXPECT_TRUE(line.buffer.isValid());
    // free drops the saved pixels without putting them back, so call erase first if the line
    // should leave the screen.
    line.free();
    EXPECT_EQ(line.drawn, 0);
    EXPECT_EQ(line.buffer.handle(), ZORMemHandles::Null);
    EXPECT_EQ(Frame(), drawn); // the line stays on screen
    line.erase();              // nothing saved any more
    EXPECT_EQ(Frame(), drawn);
}

TEST_F(SmartLine, DrawingTwiceKeepsTheFirstLineOnScreen) {
    Noise(4);
    ZORSmartLine line;
    line.draw(0, 0, 100, 100, 0xEE);
    const std::string afterFirst = Frame();
    line.draw(100, 0, 0, 100, 0xDD);
    // Only the last draw is undone: at the crossing, (50, 50), the pixel goes back to the first
    // line's 0xEE and not to the noise.
    line.erase();
    EXPECT_EQ(Frame(), afterFirst);
}

TEST_F(SmartLine, PrintOn) {
    ZORSmartLine line;
    std::ostringstream none;
    none << "x";
    line.printOn(none);
    EXPECT_EQ(none.str(), "xZORSmartLine from: [ 0, 0 ], to: [ 0, 0 ], line: [ ]");

    Fill(0xAB);
    At(2, 2) = 0x05;
    line.draw(1, 2, 4, 2, 1);
    std::ostringstream os;
    line.printOn(os);
    os << " " << 255; // decimal again afterwards
    // The bytes are the saved background of x = 1 to 4, not the line's colour, in hex without a
    // leading zero. Each has a space after it, so the added space makes two before 255.
    EXPECT_EQ(os.str(), "ZORSmartLine from: [ 1, 2 ], to: [ 4, 2 ], line: [ ab 5 ab ab  255");

    // A line across the whole width: the byte at position scrWidth - 1 has no space after it.
    line.erase();
    Fill(0x10);
    line.draw(-5, 7, W + 40, 7, 1);
    std::ostringstream wide;
    line.printOn(wide);
    std::string bytes;
    for (int i = 0; i < W; ++i)
        bytes += i == W - 1 ? "10" : "10 ";
    // The ends are printed as passed to draw, -5 and W + 40, while the bytes cover just the W
    // visible pixels.
    EXPECT_EQ(wide.str(), "ZORSmartLine from: [ -5, 7 ], to: [ " + std::to_string(W + 40) +
                              ", 7 ], line: [ " + bytes);
    line.erase();
    EXPECT_EQ(Frame(), std::string(size_t(W) * H, '\x10'));
}

// A frame taller than wide: a vertical line covers more pixels than the frame is wide.
class TallFrame : public grafx_test::VideoEnvironment {};

TEST_F(TallFrame, SmartLineSavesAFullColumn) {
    // The size must be written before StartVideo for the frame to come up as 64 x 300.
    WriteIni("VideoWidth=64\nVideoHeight=300\n");
    StartVideo();
    ASSERT_EQ(scrWidth, 64);
    ASSERT_EQ(scrHeight, 300);
    std::mt19937 rng(9);
    for (int i = 0; i < 64 * 300; ++i)
        videoMemory[i] = uint8_t(rng());
    const std::string before(reinterpret_cast<char*>(videoMemory), 64 * 300);
    ZORSmartLine line;
    // Clipped to rows 0 to 299, the line covers 300 pixels, so room for only scrWidth = 64 saved
    // bytes would be too little.
    line.draw(10, -1000, 10, 1000, 0xEE);
    for (int y = 0; y < 300; ++y)
        ASSERT_EQ(videoMemory[y * 64 + 10], 0xEE) << y;
    line.erase();
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(videoMemory), 64 * 300) == before);
    line.free();
}

} // namespace
