// What the drawing primitives, lines and polygon fillers share inside the graphics library:
// the drawing target (draw_target.h: the Screen's pixels under its top clip region), the
// horizontal and vertical runs, and the clipped line walk.
//
// All arithmetic on caller coordinates is done in 64 bits: a caller point plus the region's
// origin, a run's end x + n, or a line's |dx| can leave the 32-bit range, and the clip then
// works on the exact values instead of wrapped ones.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "draw_target.h"

namespace zor_draw {

using zor_video::Target;

// Row fills: a block fill, and the exclusive-or twin. Rows below 4 KiB (spans and bars) are
// stored inline with 16-byte stores, which saves the call and its size dispatch; longer
// blocks start on a 64-byte boundary (the frame itself sits 20 bytes into its block), where
// the C library's string store is fastest.
inline void fillRow(uint8_t* p, int64_t n, uint8_t c) {
#ifdef __SSE2__
    if (n < 16) {
        if (n >= 8) {
            const uint64_t v = 0x0101010101010101ull * c;
            std::memcpy(p, &v, 8);
            std::memcpy(p + n - 8, &v, 8);
        } else if (n >= 4) {
            const uint32_t v = 0x01010101u * c;
            std::memcpy(p, &v, 4);
            std::memcpy(p + n - 4, &v, 4);
        } else {
            for (int64_t i = 0; i < n; ++i)
                p[i] = c;
        }
        return;
    }
    const __m128i v = _mm_set1_epi8(char(c));
    if (n < 4096) {
        // One unaligned store at each end; between them stores on 16-byte boundaries, which
        // never straddle a cache line.
        uint8_t* const end = p + n;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), v);
        uint8_t* q =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 16) & ~uintptr_t(15));
        for (; end - q >= 64; q += 64) {
            _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(q + 16), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(q + 32), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(q + 48), v);
        }
        for (; end - q >= 16; q += 16)
            _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
        return;
    }
    for (int i = 0; i < 64; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    const int64_t head = int64_t((64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63);
    p += head;
    n -= head;
#endif
    std::memset(p, c, static_cast<size_t>(n));
}
inline void xorRow(uint8_t* p, int64_t n, uint8_t c) {
    for (int64_t i = 0; i < n; ++i)
        p[i] ^= c;
}

// Horizontal run of n pixels from caller point (x, y); nothing when n <= 0.
template <bool Xor> void hRun(const Target& t, int64_t x, int64_t y, int64_t n, uint8_t c) {
    if (n <= 0) return;
    const int64_t fy = y + t.offY;
    if (!t.rowVisible(fy)) return;
    const int64_t a = t.clampX(x), b = t.clampX(x + n);
    if (b <= a) return;
    if (Xor)
        xorRow(t.at(a, fy), b - a, c);
    else
        fillRow(t.at(a, fy), b - a, c);
}

// Vertical run of n pixels from caller point (x, y); nothing when n <= 0.
template <bool Xor> void vRun(const Target& t, int64_t x, int64_t y, int64_t n, uint8_t c) {
    if (n <= 0) return;
    const int64_t fx = x + t.offX;
    if (!t.columnVisible(fx)) return;
    const int64_t a = t.clampY(y), b = t.clampY(y + n);
    uint8_t* p = t.at(fx, a);
    for (int64_t i = a; i < b; ++i, p += t.stride)
        *p = Xor ? uint8_t(*p ^ c) : c;
}

// Filled w x h rectangle from caller point (x, y); nothing unless w > 0 and h > 0.
template <bool Xor>
void bar(const Target& t, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t c) {
    if (w <= 0 || h <= 0) return;
    const int64_t x0 = t.clampX(x), x1 = t.clampX(x + w);
    const int64_t y0 = t.clampY(y), y1 = t.clampY(y + h);
    if (x1 <= x0 || y1 <= y0) return;
    const int64_t n = x1 - x0;
    uint8_t* p = t.at(x0, y0);
    if (!Xor && n == t.stride) { // whole rows: one block
        fillRow(p, n * (y1 - y0), c);
        return;
    }
    for (int64_t y = y0; y < y1; ++y, p += t.stride) {
        if (Xor)
            xorRow(p, n, c);
        else
            fillRow(p, n, c);
    }
}

// --- Lines -------------------------------------------------------------------------------

struct LinePoint {
    int64_t x, y;
};

// Region code of a frame point: 1 left, 2 right, 4 above, 8 below.
inline int regionCode(const Target& t, int64_t x, int64_t y) {
    int code = x < t.left ? 1 : (x >= t.right ? 2 : 0);
    return code | (y < t.top ? 4 : (y >= t.bottom ? 8 : 0));
}

// Truncates toward zero; the value is kept inside the 64-bit range first (the segment's
// intersections lie between its end points, so this never changes a real result).
inline int64_t truncDouble(double v) {
    if (!(v > -9.0e18)) return INT64_C(-9000000000000000000);
    if (!(v < 9.0e18)) return INT64_C(9000000000000000000);
    return static_cast<int64_t>(v);
}

// The point of the unclipped segment p -> q on the column x = k (and on the row y = k):
// divide first, then multiply, then add, in double precision.
inline int64_t yAtColumn(int64_t k, LinePoint p, LinePoint q) {
    if (q.x == p.x) return q.y < p.y ? INT32_MIN : INT32_MAX;
    return truncDouble(double(k - p.x) / double(q.x - p.x) * double(q.y - p.y) + double(p.y));
}
inline int64_t xAtRow(int64_t k, LinePoint p, LinePoint q) {
    if (q.y == p.y) return q.x < p.x ? INT32_MIN : INT32_MAX;
    return truncDouble(double(k - p.y) / double(q.y - p.y) * double(q.x - p.x) + double(p.x));
}

// Moves point v of segment p -> q into the box by its region code; false when the segment
// is invisible.
inline bool clipPoint(const Target& t, int code, LinePoint& v, LinePoint p, LinePoint q) {
    const int64_t L = t.left, R1 = t.right - 1, T = t.top, B1 = t.bottom - 1;
    auto inBox = [&] { return v.x >= L && v.x <= R1 && v.y >= T && v.y <= B1; };
    switch (code) {
    case 0:
        return true;
    case 1:
    case 2:
        v.x = code == 1 ? L : R1;
        v.y = yAtColumn(v.x, p, q);
        return v.y >= T && v.y <= B1;
    case 4:
    case 8:
        v.y = code == 4 ? T : B1;
        v.x = xAtRow(v.y, p, q);
        return v.x >= L && v.x <= R1;
    case 5:
    case 6:
    case 9:
    case 10: {
        const bool leftSide = (code & 1) != 0, topSide = (code & 4) != 0;
        v.x = leftSide ? L : R1;
        v.y = yAtColumn(v.x, p, q);
        if (topSide ? v.y < T : v.y > B1) {
            v.y = topSide ? T : B1;
            v.x = xAtRow(v.y, p, q);
            if (leftSide ? v.x < L : v.x > R1) return false;
        }
        return inBox();
    }
    default:
        return false;
    }
}

// Clips the frame segment s -> e to the box; false when nothing of it is visible.
inline bool clipSegment(const Target& t, LinePoint& s, LinePoint& e) {
    const int cs = regionCode(t, s.x, s.y), ce = regionCode(t, e.x, e.y);
    if (cs & ce) return false;
    const LinePoint p = s, q = e;
    return clipPoint(t, cs, s, p, q) && clipPoint(t, ce, e, p, q);
}

// The Bresenham walk of a line with dx != 0 and dy != 0 from its clipped start, the error
// term starting afresh there; plot(pixel) is called for every pixel in drawing order and
// returns false to stop. Only the coordinate that changed is checked against the box.
template <class Plot>
void walkDiagonal(const Target& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Plot&& plot) {
    const int64_t dx = x1 - x0, dy = y1 - y0;
    LinePoint s{x0 + t.offX, y0 + t.offY}, e{x1 + t.offX, y1 + t.offY};
    if (!clipSegment(t, s, e)) return;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const ptrdiff_t rowStep = sy * static_cast<ptrdiff_t>(t.stride);
    uint8_t* p = t.at(s.x, s.y);
    if (!plot(p)) return;
    if (ady < adx) { // x-major
        int64_t err = -adx, y = s.y;
        for (int64_t n = (e.x - s.x) * sx; n > 0; --n) {
            err += 2 * ady;
            if (err >= 0) {
                y += sy;
                if (y < t.top || y >= t.bottom) return;
                p += rowStep;
                err -= 2 * adx;
            }
            p += sx;
            if (!plot(p)) return;
        }
    } else { // y-major, including |dx| = |dy|
        int64_t err = -ady, x = s.x;
        for (int64_t n = (e.y - s.y) * sy; n > 0; --n) {
            err += 2 * adx;
            if (err >= 0) {
                x += sx;
                if (x < t.left || x >= t.right) return;
                p += sx;
                err -= 2 * ady;
            }
            p += rowStep;
            if (!plot(p)) return;
        }
    }
}

// Every pixel putLine draws, in drawing order: the axis cases as runs from their lower
// coordinate upward, the others as the clipped walk.
template <class Plot>
void traceLine(const Target& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Plot&& plot) {
    if (!t.visible()) return;
    if (x0 == x1 || y0 == y1) {
        const bool vertical = x0 == x1;
        const int64_t fixed = vertical ? x0 + t.offX : y0 + t.offY;
        if (vertical ? !t.columnVisible(fixed) : !t.rowVisible(fixed)) return;
        const int64_t lo = vertical ? (y0 < y1 ? y0 : y1) : (x0 < x1 ? x0 : x1);
        const int64_t n =
            (vertical ? (y0 < y1 ? y1 - y0 : y0 - y1) : (x0 < x1 ? x1 - x0 : x0 - x1)) + 1;
        const int64_t a = vertical ? t.clampY(lo) : t.clampX(lo);
        const int64_t b = vertical ? t.clampY(lo + n) : t.clampX(lo + n);
        uint8_t* p = vertical ? t.at(fixed, a) : t.at(a, fixed);
        const ptrdiff_t step = vertical ? static_cast<ptrdiff_t>(t.stride) : 1;
        for (int64_t i = a; i < b; ++i, p += step)
            if (!plot(p)) return;
        return;
    }
    walkDiagonal(t, x0, y0, x1, y1, plot);
}

} // namespace zor_draw
