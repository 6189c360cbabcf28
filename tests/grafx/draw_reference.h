// Reference models for the drawing tests, written independently of the library: the
// clipped line (region codes, double-precision intersections, walk from the clipped start),
// a plain Bresenham line, the edge scanner stepped pixel by pixel, and the span fillers.
// They work on 64-bit values and lists of pixels, with no pointer arithmetic.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <zor/zor.h>

#include "video_fixture.h"

namespace draw_ref {

using Pixels = std::vector<std::pair<int64_t, int64_t>>; // frame (x, y) in drawing order

// The clip box in frame coordinates and the offset of caller coordinates.
struct Box {
    int64_t left, top, right, bottom; // right and bottom exclusive
    int64_t offX, offY;
    bool inside(int64_t x, int64_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};

inline int64_t Sign(int64_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
inline int64_t Abs(int64_t v) {
    return v < 0 ? -v : v;
}

// A run from caller point (x, y) of n pixels along one axis: every pixel tested on its own.
inline void Run(const Box& b, int64_t x, int64_t y, int64_t n, bool vertical, Pixels& out) {
    if (n <= 0) return;
    // Only the part that can be visible is stepped (runs may be billions of pixels long).
    int64_t from = 0, to = n;
    if (vertical) {
        from = std::max<int64_t>(0, b.top - (y + b.offY));
        to = std::min<int64_t>(n, b.bottom - (y + b.offY));
    } else {
        from = std::max<int64_t>(0, b.left - (x + b.offX));
        to = std::min<int64_t>(n, b.right - (x + b.offX));
    }
    for (int64_t i = from; i < to; ++i) {
        const int64_t fx = x + b.offX + (vertical ? 0 : i), fy = y + b.offY + (vertical ? i : 0);
        if (b.inside(fx, fy)) out.push_back({fx, fy});
    }
}

struct Pt {
    int64_t x, y;
};

inline int Code(const Box& b, Pt p) {
    int c = 0;
    if (p.x < b.left)
        c |= 1;
    else if (p.x >= b.right)
        c |= 2;
    if (p.y < b.top)
        c |= 4;
    else if (p.y >= b.bottom)
        c |= 8;
    return c;
}

inline int64_t OnColumn(int64_t k, Pt p, Pt q) { // y of the segment's line at x = k
    if (q.x == p.x) return q.y < p.y ? INT32_MIN : INT32_MAX;
    double r = double(k - p.x) / double(q.x - p.x);
    r = r * double(q.y - p.y);
    r = r + double(p.y);
    return int64_t(r);
}
inline int64_t OnRow(int64_t k, Pt p, Pt q) { // x of the segment's line at y = k
    if (q.y == p.y) return q.x < p.x ? INT32_MIN : INT32_MAX;
    double r = double(k - p.y) / double(q.y - p.y);
    r = r * double(q.x - p.x);
    r = r + double(p.x);
    return int64_t(r);
}

// Moves v by its code; false: invisible.
inline bool Move(const Box& b, int code, Pt& v, Pt p, Pt q) {
    const int64_t L = b.left, R = b.right - 1, T = b.top, B = b.bottom - 1;
    if (code == 0) return true;
    if (code == 1 || code == 2) {
        v = {code == 1 ? L : R, OnColumn(code == 1 ? L : R, p, q)};
        return v.y >= T && v.y <= B;
    }
    if (code == 4 || code == 8) {
        v = {OnRow(code == 4 ? T : B, p, q), code == 4 ? T : B};
        return v.x >= L && v.x <= R;
    }
    int64_t kx = (code & 1) ? L : R;
    int64_t ky = (code & 4) ? T : B;
    v = {kx, OnColumn(kx, p, q)};
    bool past = (code & 4) ? v.y < T : v.y > B;
    if (past) {
        v = {OnRow(ky, p, q), ky};
        if ((code & 1) ? v.x < L : v.x > R) return false;
    }
    return b.inside(v.x, v.y);
}

// Every pixel putLine(x0, y0, x1, y1) sets, in order.
inline Pixels Line(const Box& b, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    Pixels out;
    if (b.right <= b.left || b.bottom <= b.top) return out;
    const int64_t dx = x1 - x0, dy = y1 - y0;
    if (dx == 0) {
        Run(b, x0, std::min(y0, y1), Abs(dy) + 1, true, out);
        return out;
    }
    if (dy == 0) {
        Run(b, std::min(x0, x1), y0, Abs(dx) + 1, false, out);
        return out;
    }
    Pt p{x0 + b.offX, y0 + b.offY}, q{x1 + b.offX, y1 + b.offY};
    int cp = Code(b, p), cq = Code(b, q);
    if ((cp & cq) != 0) return out;
    Pt s = p, e = q;
    if (!Move(b, cp, s, p, q) || !Move(b, cq, e, p, q)) return out;
    const int64_t ax = Abs(dx), ay = Abs(dy), sx = Sign(dx), sy = Sign(dy);
    int64_t x = s.x, y = s.y;
    out.push_back({x, y});
    if (2 * ay < 2 * ax) {
        int64_t err = -ax;
        while (x != e.x) {
            err += 2 * ay;
            if (err >= 0) {
                y += sy;
                if (y < b.top || y >= b.bottom) break;
                err -= 2 * ax;
            }
            x += sx;
            out.push_back({x, y});
        }
    } else {
        int64_t err = -ay;
        while (y != e.y) {
            err += 2 * ax;
            if (err >= 0) {
                x += sx;
                if (x < b.left || x >= b.right) break;
                err -= 2 * ay;
            }
            y += sy;
            out.push_back({x, y});
        }
    }
    return out;
}

// A plain Bresenham line between two frame points (no clipping): the minor coordinate of
// step k is the major distance k times the slope, rounded half up.
inline Pixels Bresenham(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    Pixels out;
    const int64_t ax = Abs(x1 - x0), ay = Abs(y1 - y0), sx = Sign(x1 - x0), sy = Sign(y1 - y0);
    if (ax == 0 && ay == 0) {
        out.push_back({x0, y0});
    } else if (ay < ax) {
        for (int64_t k = 0; k <= ax; ++k)
            out.push_back({x0 + sx * k, y0 + sy * ((2 * k * ay + ax) / (2 * ax))});
    } else {
        for (int64_t k = 0; k <= ay; ++k)
            out.push_back({x0 + sx * ((2 * k * ax + ay) / (2 * ay)), y0 + sy * k});
    }
    return out;
}

// The edge scanner stepped pixel by pixel; writes entry (row - lo) of `spans` (and of
// `shades` when given) for lo <= row <= hi, entries 0 .. 767 only.
inline void ScanSide(std::vector<Point>& spans, std::vector<Point>* shades, int64_t x0, int64_t y0,
                     int32_t c0, int64_t x1, int64_t y1, int32_t c1, int side, int64_t lo,
                     int64_t hi) {
    auto store = [&](int64_t row, int64_t x, uint32_t c) {
        if (row < lo || row > hi || row - lo > 767) return;
        (side ? spans[row - lo].y : spans[row - lo].x) = int32_t(x);
        if (shades) (side ? (*shades)[row - lo].y : (*shades)[row - lo].x) = int32_t(c);
    };
    const int64_t dx = x1 - x0, dy = y1 - y0;
    if (dx == 0) {
        if (shades && dy == 0) {
            store(y0, x0, uint32_t((int64_t(c0) + c1) >> 1));
            return;
        }
        int32_t dc = shades ? int32_t((int64_t(c1) - c0) / dy) : 0;
        uint32_t c = uint32_t(c0);
        for (int64_t y = y0; y <= y1; ++y) {
            store(y, x0, c);
            c += uint32_t(dc);
        }
        return;
    }
    if (dy == 0) return;
    bool fromFirst = (side == 1 && dx >= 0) || (side == 0 && dx <= 0);
    int64_t x = fromFirst ? x0 : x1, y = fromFirst ? y0 : y1, yEnd = fromFirst ? y1 : y0;
    int64_t sx = fromFirst ? Sign(dx) : -Sign(dx), sy = fromFirst ? Sign(dy) : -Sign(dy);
    int32_t cs = fromFirst ? c0 : c1, ce = fromFirst ? c1 : c0;
    int32_t dc = shades ? int32_t((int64_t(ce) - cs) / Abs(dy)) : 0;
    uint32_t c = uint32_t(cs);
    int64_t e = 2 * Abs(dx) - Abs(dy);
    for (;;) {
        store(y, x, c);
        if (y == yEnd) break;
        while (shades ? e > 0 : e >= 0) {
            x += sx;
            e -= 2 * Abs(dy);
        }
        e += 2 * Abs(dx);
        y += sy;
        c += uint32_t(dc);
    }
}

// The pixel fillPolyGouraud (enh false) or fillPolyGouraudEnh writes at column x of span i,
// k pixels from the span's start, for shade c.
inline uint8_t ShadedPixel(bool enh, uint8_t base, uint32_t c, int64_t x, int64_t i, int64_t k) {
    unsigned h = (c >> 15) & 1, g = (c >> 13) & 1;
    if (!enh) {
        unsigned d = (h && ((x & 1) != (i & 1))) ? 1 : 0;
        return uint8_t(base + (c >> 16) + d);
    }
    unsigned p = unsigned(k & 1), q = unsigned(i & 1);
    unsigned A = ((p ^ q) & h) | ((1 - p) & g & q);
    unsigned B = (1 - g) & (1 - q) & p;
    return uint8_t(base + (c >> 16) + A - B);
}

// What the clipping scanners leave: the globals and the first `height` span entries.
struct PolyResult {
    int64_t minY = 0, maxY = 0, height = 0, startIndex = 0, stopIndex = -1;
    std::vector<Point> spans;
};

// The clipping scanner for vertices `v` (caller coordinates), from the steps as written:
// extremes (last one wins), rows clamped to the region, both chains scanned relative to
// the top vertex, spans turned into half-open frame column ranges. `spans` gives the
// table's contents before the scan (entries no edge writes keep them).
inline PolyResult ClipPoly(const Box& b, const std::vector<Point>& v, bool clockwise,
                           std::vector<Point> spans) {
    PolyResult r;
    if (b.right <= b.left || b.bottom <= b.top || v.empty()) return r;
    size_t top = 0, bottom = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].y <= v[top].y) top = i;
        if (v[i].y >= v[bottom].y) bottom = i;
    }
    const int64_t minY = v[top].y, maxY = v[bottom].y, oY = b.offY;
    auto clampRow = [&](int64_t y) { return std::min(std::max(y + oY, b.top), b.bottom - 1); };
    const int64_t start = clampRow(minY) - oY - minY, stop = clampRow(maxY) - oY - minY;
    if (start < 0 || stop > maxY - minY) return r;
    const size_t n = v.size();
    for (size_t i = top; i != bottom; i = (i + 1) % n)
        ScanSide(spans, nullptr, v[i].x, v[i].y - minY, 0, v[(i + 1) % n].x,
                 v[(i + 1) % n].y - minY, 0, clockwise ? 1 : 0, start, stop);
    for (size_t i = top; i != bottom; i = (i + n - 1) % n)
        ScanSide(spans, nullptr, v[i].x, v[i].y - minY, 0, v[(i + n - 1) % n].x,
                 v[(i + n - 1) % n].y - minY, 0, clockwise ? 0 : 1, start, stop);
    r.minY = oY + minY + start;
    r.maxY = r.minY - start + stop;
    r.height = r.maxY - r.minY + 1;
    r.stopIndex = stop - start;
    r.startIndex = 0;
    auto clampX = [&](int64_t x) { return std::min(std::max(x + b.offX, b.left), b.right); };
    for (int64_t i = 0; i < r.height; ++i)
        r.spans.push_back({int32_t(clampX(spans[i].x)), int32_t(clampX(int64_t(spans[i].y) + 1))});
    return r;
}

} // namespace draw_ref
