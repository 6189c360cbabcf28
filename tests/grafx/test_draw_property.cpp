// Randomised checks of lines and polygons against the reference models: thousands of lines
// and polygons with coordinates from inside the region to the 32-bit limits, in random
// regions. Every pixel written lies inside the region; lines are the reference's clipped
// walk, and plain Bresenham lines when both ends are inside; the smart line's erase puts
// back every byte; polygon spans and fills are the reference scanner's.
#include <climits>
#include <cmath>
#include <random>

#include "draw_fixture.h"
#include "test_support.h"

namespace {

using draw_test::DrawTest;

class DrawProperty : public DrawTest {
  protected:
    // A coordinate of one of several scales around `centre`, kept in the 32-bit range.
    int Coord(int64_t centre, int extent, bool inside = false) {
        int64_t v = 0;
        switch (inside ? 7 : rng_() % 8) {
        case 0: // just around the region
            v = centre + int64_t(rng_() % unsigned(extent + 20)) - 10;
            break;
        case 1:
            v = centre + int64_t(rng_() % 2001) - 1000;
            break;
        case 2:
            v = int64_t(rng_() % 2000001) - 1000000;
            break;
        case 3:
            v = int32_t(rng_());
            break;
        case 4:
            v = rng_() % 2 ? INT_MAX - int64_t(rng_() % 4) : INT_MIN + int64_t(rng_() % 4);
            break;
        default: // 5 to 7: inside
            v = centre + int64_t(rng_() % unsigned(extent));
        }
        return int(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, v)));
    }
    // A random region: mostly inside the frame, sometimes past its edges, with an origin.
    std::array<int, 6> Region() {
        int l = int(rng_() % 300) - 10, t = int(rng_() % 190) - 10;
        int r = l + 1 + int(rng_() % 340), b = t + 1 + int(rng_() % 220);
        int ox = 0, oy = 0;
        switch (rng_() % 4) {
        case 1:
            ox = int(rng_() % 200) - 100, oy = int(rng_() % 200) - 100;
            break;
        case 2:
            ox = int32_t(rng_()), oy = int32_t(rng_());
            break;
        default:
            break;
        }
        return {l, t, r, b, ox, oy};
    }
    void Paint(std::string& frame, const draw_ref::Pixels& px, uint8_t c) const {
        for (auto [x, y] : px)
            frame[size_t(y * W + x)] = char(c);
    }
    std::mt19937 rng_{12345};
};

TEST_F(DrawProperty, RandomLines) {
    std::string noise(size_t(W) * H, '\0');
    for (char& c : noise)
        c = char(rng_() % 255); // never 0xFF, the line colour
    const std::string clear(size_t(W) * H, '\0');
    int bothInside = 0, visible = 0;
    for (int round = 0; round < 4000; ++round) {
        const auto g = Region();
        Clip(g[0], g[1], g[2], g[3], g[4], g[5]);
        const draw_ref::Box box = BoxOf(g[0], g[1], g[2], g[3], g[4], g[5]);
        // Caller coordinates of the region's box, for the "inside" scale.
        const int cx =
            int(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, box.left - box.offX)));
        const int cy =
            int(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, box.top - box.offY)));
        const int ex = int(std::max<int64_t>(1, box.right - box.left));
        const int ey = int(std::max<int64_t>(1, box.bottom - box.top));
        const bool inside = round % 4 == 2;
        const int x0 = Coord(cx, ex, inside), y0 = Coord(cy, ey, inside);
        int x1 = Coord(cx, ex, inside), y1 = Coord(cy, ey, inside);
        if (round % 10 == 0) x1 = x0; // the axis cases too
        if (round % 10 == 1) y1 = y0;

        const draw_ref::Pixels ref = draw_ref::Line(box, x0, y0, x1, y1);
        for (auto [x, y] : ref)
            ASSERT_TRUE(box.inside(x, y)) << "reference left the box";
        std::string want = clear;
        Paint(want, ref, 0xFF);

        std::memcpy(videoMemory, clear.data(), clear.size());
        putLine(x0, y0, x1, y1, 0xFF);
        ASSERT_TRUE(Frame() == want) << "round " << round << ": " << x0 << "," << y0 << " -> " << x1
                                     << "," << y1 << " region " << g[0] << "," << g[1] << " "
                                     << g[2] << "," << g[3] << " origin " << g[4] << "," << g[5];
        visible += !ref.empty();

        const int64_t fx0 = x0 + box.offX, fy0 = y0 + box.offY, fx1 = x1 + box.offX,
                      fy1 = y1 + box.offY;
        if (box.inside(fx0, fy0) && box.inside(fx1, fy1)) {
            ++bothInside;
            ASSERT_EQ(AsSet(ref), AsSet(draw_ref::Bresenham(fx0, fy0, fx1, fy1))) << round;
        }

        // The smart line draws the same pixels and its erase restores the frame.
        std::memcpy(videoMemory, noise.data(), noise.size());
        std::string drawn = noise;
        Paint(drawn, ref, 0xFF);
        ZORSmartLine line;
        line.draw(x0, y0, x1, y1, 0xFF);
        ASSERT_TRUE(Frame() == drawn) << "smart line, round " << round;
        line.erase();
        ASSERT_TRUE(Frame() == noise) << "smart line erase, round " << round;

        Unclip();
    }
    // The mix reaches every kind of line.
    EXPECT_GT(bothInside, 100);
    EXPECT_GT(visible, 1000);
}

TEST_F(DrawProperty, RandomPolygons) {
    const std::string clear(size_t(W) * H, '\0');
    zor_test::StdoutCapture quiet; // near-degenerate polygons may print "Wrong Direction."
    int compared = 0, filled = 0;
    for (int round = 0; round < 3000; ++round) {
        // Near polygons in regions with small origins, far ones with any origin.
        const double scales[] = {20, 150, 2000, 1e6, 1e9};
        const int scale = int(rng_() % 5);
        auto g = Region();
        if (scale <= 2) g[4] = int(rng_() % 200) - 100, g[5] = int(rng_() % 200) - 100;
        Clip(g[0], g[1], g[2], g[3], g[4], g[5]);
        const draw_ref::Box box = BoxOf(g[0], g[1], g[2], g[3], g[4], g[5]);

        // A convex polygon: sorted angles on a circle (clockwise on screen, y down).
        const double radius = scales[scale] * (0.2 + (rng_() % 1000) / 1000.0);
        const double limit = 2.0e9 - radius;
        const double cx = scale >= 3 ? (double(rng_()) / 4294967296.0 - 0.5) * limit
                                     : double(box.left - box.offX) + double(rng_() % 400) - 40;
        const double cy = scale >= 3 ? (double(rng_()) / 4294967296.0 - 0.5) * limit
                                     : double(box.top - box.offY) + double(rng_() % 300) - 40;
        const int n = 3 + int(rng_() % 6);
        std::vector<double> angles;
        for (int i = 0; i < n; ++i)
            angles.push_back((rng_() % 100000) / 100000.0 * 6.283185307);
        std::sort(angles.begin(), angles.end());
        std::vector<Point> v;
        for (double a : angles)
            v.push_back({int32_t(std::lround(cx + radius * std::cos(a))),
                         int32_t(std::lround(cy + radius * std::sin(a)))});
        const bool clockwise = round % 2 == 0;
        if (!clockwise) std::reverse(v.begin(), v.end());

        std::vector<char> record(4 + 8 * v.size());
        const uint32_t count = uint32_t(v.size());
        std::memcpy(record.data(), &count, 4);
        std::memcpy(record.data() + 4, v.data(), 8 * v.size());
        Poly* poly = reinterpret_cast<Poly*>(record.data());

        const std::vector<Point> before(polyBuffer.getPtr(), polyBuffer.getPtr() + 768);
        std::memcpy(videoMemory, clear.data(), clear.size());
        clockwise ? putPolyClockwise(poly) : putPolyCounterClockwise(poly);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (videoMemory[y * W + x] != 0) {
                    ASSERT_TRUE(box.inside(x, y))
                        << "round " << round << " wrote " << x << "," << y;
                    ++filled;
                }

        if (scale <= 2) { // the pixel-by-pixel reference is quick enough here
            ++compared;
            const draw_ref::PolyResult ref = draw_ref::ClipPoly(box, v, clockwise, before);
            ASSERT_EQ(polyStopIndex, ref.stopIndex) << round;
            ASSERT_EQ(polyHeight, ref.height) << round;
            if (ref.stopIndex < 0) {
                ASSERT_EQ(Frame(), clear) << round;
            } else {
                ASSERT_EQ(polyMinY, ref.minY) << round;
                ASSERT_EQ(polyMaxY, ref.maxY) << round;
                std::string want = clear;
                for (int64_t i = 0; i < ref.height; ++i) {
                    const Point s = ref.spans[size_t(i)];
                    ASSERT_EQ(polyBuffer.getPtr()[i].x, s.x) << round << " span " << i;
                    ASSERT_EQ(polyBuffer.getPtr()[i].y, s.y) << round << " span " << i;
                    if (s.y < s.x) break; // "Wrong Direction.": the fill stops
                    for (int64_t x = s.x; x < s.y; ++x)
                        want[size_t((ref.minY + i) * W + x)] = char(defaultColor);
                }
                ASSERT_TRUE(Frame() == want) << "fill, round " << round;
            }
        }
        Unclip();
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(filled, 10000);
}

} // namespace
