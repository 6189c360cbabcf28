// Polygon scanning: the edge walks (flat and with shades), the whole-polygon scanner, the
// clipping scanners for both vertex orders, the polygon globals and the span tables.
//
// An edge can run between far-apart coordinates (up to the 32-bit limits on both sides),
// while at most PolyBufferEntries rows are ever stored. The walk therefore starts at the
// first stored row with the x and error term it would have reached stepping from the end
// point (computed once, exactly, in 128 bits), and each row then advances x by whole runs
// (the quotient of the slope plus one conditional step) instead of pixel by pixel; the
// stored values are those of the pixel-by-pixel walk.
#include "draw_internal.h"
#include "polygon_internal.h"
#include <utility>
#include <zor/polygon.h>
#include <zor/video.h>

ZOR_GRAF_API int32_t polyMinY = 0;
ZOR_GRAF_API int32_t polyMaxY = 0;
ZOR_GRAF_API int32_t polyHeight = 0;
ZOR_GRAF_API int32_t polyStartIndex = 0;
ZOR_GRAF_API int32_t polyStopIndex = -1;
ZOR_GRAF_API int32_t polyMinX = 0;
ZOR_GRAF_API int32_t polyMaxX = 0;

namespace zor_poly {

namespace {

using i128 = __int128;

i128 floorDiv(i128 a, i128 b) { // b > 0
    i128 q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}
i128 ceilDiv(i128 a, i128 b) { // b > 0
    i128 q = a / b;
    if (a % b != 0 && a > 0) ++q;
    return q;
}

// A value kept in the 32-bit range, for the globals.
int32_t clamp32(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// Shade arithmetic wraps at 32 bits, as the fixed-point values always did.
int32_t wrap32(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}

int32_t& sideOf(Point& p, int side) {
    return side ? p.y : p.x;
}

// The walk shared by the flat and the shaded edge scanner. Strict: the shaded walk steps x
// while the error is above 0, the flat one while it is at least 0.
template <bool Shade>
void walkEdge(Point* spans, Point* shades, int64_t x0, int64_t y0, int32_t c0, int64_t x1,
              int64_t y1, int32_t c1, int side, int64_t lo, int64_t hi) {
    if (!spans || (Shade && !shades)) return;
    if (hi - lo > PolyBufferEntries - 1) hi = lo + PolyBufferEntries - 1;
    if (lo > hi) return;
    const int64_t dx = x1 - x0;
    if (dx == 0) {
        int32_t dc = 0;
        if (Shade) {
            if (y1 == y0) {
                if (y0 >= lo && y0 <= hi) {
                    sideOf(spans[y0 - lo], side) = int32_t(x0);
                    sideOf(shades[y0 - lo], side) = int32_t((int64_t(c0) + c1) >> 1);
                }
                return;
            }
            dc = wrap32((int64_t(c1) - c0) / (y1 - y0));
        }
        const int64_t a = y0 > lo ? y0 : lo, b = y1 < hi ? y1 : hi;
        uint32_t c = uint32_t(c0) + uint32_t(uint64_t(a - y0)) * uint32_t(dc);
        for (int64_t y = a; y <= b; ++y) {
            sideOf(spans[y - lo], side) = int32_t(x0);
            if (Shade) sideOf(shades[y - lo], side) = int32_t(c);
            c += uint32_t(dc);
        }
        return;
    }
    const int64_t dy = y1 - y0;
    if (dy == 0) return;
    // Side 1 walks towards increasing x, side 0 towards decreasing x.
    const bool fromFirst = side ? dx >= 0 : dx <= 0;
    const int64_t xs = fromFirst ? x0 : x1, ys = fromFirst ? y0 : y1;
    const int32_t cs = fromFirst ? c0 : c1, ce = fromFirst ? c1 : c0;
    const int sx = ((dx > 0) == fromFirst) ? 1 : -1, sy = ((dy > 0) == fromFirst) ? 1 : -1;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;

    // Rows k = 0 .. |dy| of the walk are ys + sy * k; keep those inside lo .. hi.
    int64_t kLo = sy > 0 ? lo - ys : ys - hi, kHi = sy > 0 ? hi - ys : ys - lo;
    if (kLo < 0) kLo = 0;
    if (kHi > ady) kHi = ady;
    if (kLo > kHi) return;

    // x steps taken before row k and the error left: the flat walk steps while the error
    // is >= 0, the shaded one while it is > 0, starting from 2|dx| - |dy|.
    // From the end point itself (the usual case) no step is taken yet and the error is -|dy|.
    int64_t x = xs, err = -ady;
    if (kLo > 0) {
        const i128 num = i128(2 * adx) * kLo - ady;
        const i128 steps = Shade ? ceilDiv(num, 2 * ady) : floorDiv(num, 2 * ady) + 1;
        x = xs + sx * int64_t(steps);
        err = int64_t(num - i128(2 * ady) * steps); // in [-2|dy|, 0] (flat: < 0)
    }
    const int64_t whole = (2 * adx) / (2 * ady), rest = (2 * adx) % (2 * ady);

    const int32_t dc = Shade ? wrap32((int64_t(ce) - cs) / ady) : 0;
    uint32_t c = uint32_t(cs) + uint32_t(uint64_t(kLo)) * uint32_t(dc);
    int64_t row = ys + sy * kLo;
    for (int64_t k = kLo;; ++k) {
        sideOf(spans[row - lo], side) = int32_t(x);
        if (Shade) sideOf(shades[row - lo], side) = int32_t(c);
        if (k == kHi) break;
        const int64_t e = err + rest;
        if (Shade ? e > 0 : e >= 0) {
            x += sx * (whole + 1);
            err = e - 2 * ady;
        } else {
            x += sx * whole;
            err = e;
        }
        row += sy;
        c += uint32_t(dc);
    }
}

// The top vertex (smallest y) and bottom vertex (largest y); among equal extremes the last.
struct Extremes {
    uint32_t top = 0, bottom = 0;
    int64_t minY = 0, maxY = 0;
};

Extremes extremes(const Poly* poly) {
    Extremes e;
    e.minY = e.maxY = poly->vertex(0).y;
    for (uint32_t i = 1; i < poly->n; ++i) {
        const int64_t y = poly->vertex(i).y;
        if (y <= e.minY) e.minY = y, e.top = i;
        if (y >= e.maxY) e.maxY = y, e.bottom = i;
    }
    return e;
}

// Both chains from the top vertex to the bottom vertex: forward (increasing index) with
// forwardSide, backward with the other side; y relative to the top.
void scanChains(Point* spans, const Poly* poly, const Extremes& ex, int forwardSide, int64_t lo,
                int64_t hi) {
    const uint32_t n = poly->n;
    for (uint32_t i = ex.top; i != ex.bottom;) {
        const uint32_t j = i + 1 == n ? 0 : i + 1;
        const Point &a = poly->vertex(i), &b = poly->vertex(j);
        walkEdge<false>(spans, nullptr, a.x, a.y - ex.minY, 0, b.x, b.y - ex.minY, 0, forwardSide,
                        lo, hi);
        i = j;
    }
    for (uint32_t i = ex.top; i != ex.bottom;) {
        const uint32_t j = i == 0 ? n - 1 : i - 1;
        const Point &a = poly->vertex(i), &b = poly->vertex(j);
        walkEdge<false>(spans, nullptr, a.x, a.y - ex.minY, 0, b.x, b.y - ex.minY, 0,
                        1 - forwardSide, lo, hi);
        i = j;
    }
}

void clearGlobals() {
    polyMinY = polyMaxY = polyStartIndex = polyHeight = 0;
    polyStopIndex = -1;
}

} // namespace

Point* spanTable() {
    return polyBuffer.getPtr();
}
Point* shadeTable() {
    return gouraudBuffer.getPtr();
}

void scanEdge(Point* spans, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int side, int64_t lo,
              int64_t hi) {
    walkEdge<false>(spans, nullptr, x0, y0, 0, x1, y1, 0, side, lo, hi);
}

void scanEdgeGouraud(Point* spans, Point* shades, int64_t x0, int64_t y0, int32_t c0, int64_t x1,
                     int64_t y1, int32_t c1, int side, int64_t lo, int64_t hi) {
    walkEdge<true>(spans, shades, x0, y0, c0, x1, y1, c1, side, lo, hi);
}

bool clipPoly(const Poly* poly, bool clockwise) {
    Point* spans = spanTable();
    const zor_video::Target t = zor_video::ScreenTarget();
    if (!poly || poly->n == 0 || !spans || !t.visible()) {
        clearGlobals();
        return false;
    }
    const Extremes ex = extremes(poly);
    const int64_t oY = t.offY;
    auto clampRow = [&](int64_t v) {
        return zor_video::Target::clamp(v + oY, t.top, t.bottom - 1);
    };
    const int64_t start = clampRow(ex.minY) - oY - ex.minY;
    int64_t stop = clampRow(ex.maxY) - oY - ex.minY;
    if (start < 0 || stop > ex.maxY - ex.minY) { // wholly below or wholly above
        clearGlobals();
        return false;
    }
    // A region taller than the span table: the rows past its last entry stay unfilled.
    if (stop - start > PolyBufferEntries - 1) stop = start + PolyBufferEntries - 1;
    scanChains(spans, poly, ex, clockwise ? 1 : 0, start, stop);

    polyMinY = int32_t(oY + ex.minY + start);
    polyMaxY = int32_t(oY + ex.minY + stop);
    polyHeight = int32_t(stop - start + 1);
    polyStopIndex = int32_t(stop - start);
    polyStartIndex = 0;
    for (int32_t i = 0; i < polyHeight; ++i) {
        spans[i].x = int32_t(t.clampX(spans[i].x));
        spans[i].y = int32_t(t.clampX(int64_t(spans[i].y) + 1));
    }
    return true;
}

} // namespace zor_poly

using namespace zor_poly;

ZOR_GRAF_API void scanSide(int x0, int y0, int x1, int y1, unsigned char side) {
    walkEdge<false>(spanTable(), nullptr, x0, y0, 0, x1, y1, 0, side ? 1 : 0, polyStartIndex,
                    polyStopIndex);
}

ZOR_GRAF_API void scanSideGouraud(int x0, int y0, int c0, int x1, int y1, int c1,
                                  unsigned char side) {
    walkEdge<true>(spanTable(), shadeTable(), x0, y0, c0, x1, y1, c1, side ? 1 : 0, polyStartIndex,
                   polyStopIndex);
}

ZOR_GRAF_API void scanPoly(Poly* poly) {
    Point* spans = spanTable();
    if (!poly || poly->n == 0) {
        clearGlobals();
        return;
    }
    const Extremes ex = extremes(poly);
    const int64_t rows = ex.maxY - ex.minY;
    polyMinY = int32_t(ex.minY);
    polyMaxY = int32_t(ex.maxY);
    polyStartIndex = 0;
    polyStopIndex = clamp32(rows);
    scanChains(spans, poly, ex, 1, 0, rows);
    polyHeight = clamp32(rows);
    if (!spans) return;
    const int32_t n = polyHeight < PolyBufferEntries ? polyHeight : PolyBufferEntries;
    for (int32_t i = 0; i < n; ++i)
        if (spans[i].y < spans[i].x) std::swap(spans[i].x, spans[i].y);
}

ZOR_GRAF_API void clipPolyClockwise(Poly* poly) {
    clipPoly(poly, true);
}

ZOR_GRAF_API void clipPolyCounterClockwise(Poly* poly) {
    clipPoly(poly, false);
}
