// Plain models of the scaled and transformed blitters for the tests: each walks its source
// and destination positions one pixel at a time exactly as the algorithm is stated (the
// clipping by moving the start positions, the source positions in 16.16, the fillers' fixed
// point), checking every frame position against the clip box. They write into a copy of the
// frame and count like the statistics do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <zor/zor.h>

namespace blit_ref {

// Draws images into a byte frame in software and tallies the work done. The drawing functions add
// the Box offset to the caller's position to get frame coordinates. Zoom and Scale then clip by
// themselves and send each texel through Apply, which turns it into a frame byte according to the
// Op; the rotation and the two fillers take ready-made spans and write directly. Frame, clip box
// and counters live together in the Canvas, so successive calls build on the same picture and
// totals.
struct Box {
    int64_t left, top, right, bottom, offX, offY;
};

struct Img {
    int64_t w, h, hx, hy;
    std::string px; // w * h bytes
    // Takes column first, then row, and checks neither, so callers must stay inside w by h. The
    // cast keeps bytes above 127 from turning negative.
    uint8_t at(int64_t c, int64_t r) const { return uint8_t(px[size_t(r * w + c)]); }
};

struct Counts {
    uint32_t zoomCalls = 0, zoomSteps = 0, rotateCalls = 0, rotateSteps = 0, scaleCalls = 0,
             scaleSteps = 0, sideFillSteps = 0;
};

struct Canvas {
    std::string frame;
    int64_t stride;
    Box b;
    Counts n;
    bool clipSilently = false; // the fillers' spans are cut to the box here
    // Right and bottom are exclusive. A position outside the box throws, so a clipping mistake in
    // a caller ends the run instead of being hidden, unless clipSilently is set.
    void put(int64_t x, int64_t y, uint8_t v) {
        if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) {
            if (clipSilently) return;
            throw std::string("model wrote outside the clip box");
        }
        frame[size_t(y * stride + x)] = char(v);
    }
    // Has no box check. Apply reads through it before put tests the position, so shading
    // operations need a position inside the frame.
    uint8_t get(int64_t x, int64_t y) const { return uint8_t(frame[size_t(y * stride + x)]); }
};

// Pixel operations: 0 copy, 1 shade the frame by the source byte as signed, 2 by v >> (k - 1)
// as signed, 3 shade the source colour by a fixed shade.
struct Op {
    int kind = 0;
    int k = 1;
    int shade = 0;
    const uint8_t* dark = nullptr;
    const uint8_t* light = nullptr;
};
// Each colour has 64 entries in either table. Shades 1 to 64 use dark at offsets 0 to 63, and
// shades 0 to -63 use light at offsets 0 to 63; the clamps keep an index from running into the
// next colour's entries.
inline uint8_t Shade(const Op& o, uint8_t c, int s) {
    if (s > 64) s = 64;
    if (s < -63) s = -63;
    return s >= 1 ? o.dark[c * 64 + s - 1] : o.light[c * 64 - s];
}
inline void Apply(Canvas& cv, const Op& o, int64_t x, int64_t y, uint8_t v) {
    // Source byte 0 is transparent for every kind, so the shading kinds leave the frame untouched
    // there too.
    if (!v) return;
    switch (o.kind) {
    case 0:
        cv.put(x, y, v);
        break;
    case 1:
        cv.put(x, y, Shade(o, cv.get(x, y), int8_t(v)));
        break;
    case 2: {
        // With v = 200, k = 1 gives the signed shade -56, while k = 2 gives 100, which Shade
        // clamps to 64. A shift of 8 or more gives shade 0, which is still written through the
        // light table. k must be at least 1.
        const unsigned t = o.k - 1 < 8 ? v >> (o.k - 1) : 0;
        cv.put(x, y, Shade(o, cv.get(x, y), int8_t(uint8_t(t))));
        break;
    }
    default:
        cv.put(x, y, Shade(o, v, o.shade));
    }
}

// The zoom members: flip mirrors rows, inv mirrors columns.
inline void Zoom(Canvas& cv, const Img& m, int64_t x, int64_t y, int64_t zoom, bool flip, bool inv,
                 const Op& op = Op()) {
    const Box& b = cv.b;
    // zoom is the 16.16 source step per frame pixel, so it must be positive and smaller values
    // enlarge. The hotspot is mirrored first and then converted to frame pixels: w = 8, hx = 2
    // with inv gives 5, and zoom 32768 makes that 10.
    const int64_t hx = ((inv ? m.w - 1 - m.hx : m.hx) * 65536) / zoom;
    const int64_t hy = ((flip ? m.h - 1 - m.hy : m.hy) * 65536) / zoom;
    int64_t X = x + b.offX - hx, Y = y + b.offY - hy;
    // The division rounds down, but a partial last step still draws a column, hence < and not <=.
    // With w = 3 and zoom 131072 the quotient is 1 yet two columns are drawn, so at X = left - 1
    // one is still visible. Only horizontal misses return before the call is counted.
    if (X + (m.w * 65536) / zoom < b.left || X >= b.right) return;
    ++cv.n.zoomCalls;
    int64_t sy = 0, sx0 = 0;
    if (Y < b.top) {
        // Each skipped frame row uses up one source step. Three rows above the box at zoom 32768
        // give sy = 98304, which is source row 1. The skip must be taken before Y is overwritten.
        sy = (b.top - Y) * zoom;
        Y = b.top;
        ++cv.n.zoomSteps;
    }
    if (X < b.left) {
        sx0 = (b.left - X) * zoom;
        X = b.left;
        ++cv.n.zoomSteps;
    }
    if ((flip || inv) && X + (m.w * 65536 - sx0) / zoom >= b.right) ++cv.n.zoomSteps;
    for (; sy < m.h * 65536 && Y < b.bottom; ++Y, sy += zoom) {
        ++cv.n.zoomSteps;
        const int64_t r = sy >> 16;
        int64_t col = X;
        for (int64_t sx = sx0; sx < m.w * 65536 && col < b.right; sx += zoom, ++col) {
            const int64_t c = sx >> 16;
            // Mirroring is applied to the index and not to the walk, so the clipping above is the
            // same for all four orientations.
            Apply(cv, op, col, Y, m.at(inv ? m.w - 1 - c : c, flip ? m.h - 1 - r : r));
        }
    }
}

// The scale members: turn 0..3 quarter turns clockwise; map: anchored at the top-left.
// countAll: every row counts (shade-scale), else only rows formed by multiplication.
inline void Scale(Canvas& cv, const Img& m, int64_t x, int64_t y, int s, int turn, bool map,
                  bool countAll, const Op& op = Op()) {
    const Box& b = cv.b;
    // Counted before any visibility test, so a call that draws nothing still counts here, unlike
    // in Zoom.
    ++cv.n.scaleCalls;
    // The source step is a power of two in 16.16: s = 16 draws at original size, s = 15 doubles
    // it, s = 17 halves it.
    const int64_t step = int64_t(1) << s;
    const int64_t W = m.w * 65536, H = m.h * 65536;
    const int64_t Hx = (m.hx * 65536) >> s, Hy = (m.hy * 65536) >> s;
    const int64_t Px = x + b.offX, Py = y + b.offY;
    const bool pow2 = (m.w & (m.w - 1)) == 0 && m.w > 1;
    auto row = [&] {
        if (countAll || !pow2) ++cv.n.scaleSteps;
    };
    // These cases place the hotspot on the given point. A map with turn 0 takes this path as well,
    // so its hotspot still shifts it.
    if (!map || turn == 0) {
        if (turn == 0) {
            int64_t X0 = Px - Hx, Y0 = Py - Hy, sy = 0, sx0 = 0;
            if (X0 + (W >> s) < b.left || X0 >= b.right) return;
            if (Y0 < b.top) sy = (b.top - Y0) << s, Y0 = b.top;
            if (X0 < b.left) sx0 = (b.left - X0) << s, X0 = b.left;
            for (int64_t Y = Y0; sy < H && Y < b.bottom; ++Y, sy += step) {
                row();
                int64_t X = X0;
                for (int64_t sx = sx0; sx < W && X < b.right; sx += step, ++X)
                    Apply(cv, op, X, Y, m.at(sx >> 16, sy >> 16));
            }
        } else if (turn == 1) {
            // Source rows become frame columns running leftwards from X0, and source columns run
            // down the frame.
            int64_t X0 = Px + Hy, Y0 = Py - Hx, sy = 0, sx0 = 0;
            if (!(X0 - (H >> s) < b.right && X0 >= b.left)) return;
            if (Y0 < b.top) sx0 = (b.top - Y0) << s, Y0 = b.top;
            // The last usable column is right - 1, hence the + 1. At X0 = right + 2, three source
            // rows are skipped and the walk starts at right - 1.
            if (X0 >= b.right) sy = (X0 - b.right + 1) << s, X0 = b.right - 1;
            for (int64_t X = X0; sy < H && X >= b.left; --X, sy += step) {
                row();
                int64_t Y = Y0;
                for (int64_t sx = sx0; sx < W && Y < b.bottom; sx += step, ++Y)
                    Apply(cv, op, X, Y, m.at(sx >> 16, sy >> 16));
            }
        } else if (turn == 2) {
            // Both axes run backwards, so clipping at the bottom and right edges moves the start
            // while the top and left edges end the loops.
            int64_t X0 = Px + Hx, Y0 = Py + Hy, sy = 0, sx0 = 0;
            if (!(X0 - (W >> s) < b.right && X0 >= b.left)) return;
            if (Y0 >= b.bottom) sy = (Y0 - b.bottom + 1) << s, Y0 = b.bottom - 1;
            if (X0 >= b.right) sx0 = (X0 - b.right + 1) << s, X0 = b.right - 1;
            for (int64_t Y = Y0; sy < H && Y >= b.top; --Y, sy += step) {
                row();
                int64_t X = X0;
                for (int64_t sx = sx0; sx < W && X >= b.left; sx += step, --X)
                    Apply(cv, op, X, Y, m.at(sx >> 16, sy >> 16));
            }
        } else {
            // Source rows become frame columns running rightwards, and source columns run up the
            // frame from Y0.
            int64_t X0 = Px - Hy, Y0 = Py + Hx, sy = 0, sx0 = 0;
            if (!(X0 + (H >> s) >= b.left && X0 < b.right)) return;
            if (Y0 >= b.bottom) sx0 = (Y0 - b.bottom + 1) << s, Y0 = b.bottom - 1;
            if (X0 < b.left) sy = (b.left - X0) << s, X0 = b.left;
            for (int64_t X = X0; sy < H && X < b.right; ++X, sy += step) {
                row();
                int64_t Y = Y0;
                for (int64_t sx = sx0; sx < W && Y >= b.top; sx += step, --Y)
                    Apply(cv, op, X, Y, m.at(sx >> 16, sy >> 16));
            }
        }
        return;
    }
    // The given point is now the top-left of the turned image. Frame positions always increase, so
    // a reversed source axis starts one step before its end and counts down to zero.
    int64_t X0 = Px, Y0 = Py;
    if (turn == 1) {
        if (!(X0 + ((H - step) >> s) >= b.left && X0 < b.right)) return;
        // For h = 8 and s = 17 this is 393216, source row 6. If one step is larger than the whole
        // image the start is negative and nothing is drawn.
        int64_t sy = H - step, sx0 = 0;
        if (Y0 < b.top) sx0 = (b.top - Y0) << s, Y0 = b.top;
        if (X0 < b.left) sy -= (b.left - X0) << s, X0 = b.left;
        for (int64_t X = X0; sy >= 0 && X < b.right; ++X, sy -= step) {
            row();
            int64_t Y = Y0;
            for (int64_t sx = sx0; sx < W && Y < b.bottom; sx += step, ++Y)
                Apply(cv, op, X, Y, m.at(sx >> 16, sy >> 16));
        }
    } else if (turn == 2) {
        if (!(X0 + ((W - step) >> s) >= b.left && X0 < b.right)) return;
        int64_t sy = H - step, sx0 = W - step;
        if (Y0 < b.top) sy -= (b.top - Y0) << s, Y0 = b.top;
        if (X0 < b.left) sx0 -= (b.left - X0) << s, X0 = b.left;
        for (int64_t Y = Y0; sy >= 0 && Y < b.bottom; ++Y, sy -= step) {
            row();
            int64_t X = X0;
            for (int64_t sx = sx0; sx >= 0 && X < b.right; sx -= step, ++X)
                Apply(cv, op, X, Y, m.at(sx >> 16, sy >> 16));
        }
    } else {
        // Rows count up from 0 here, so a partial last step can add a column and the test uses all
        // of H, not H - step as the other two turns do.
        if (!(X0 + (H >> s) >= b.left && X0 < b.right)) return;
        int64_t sy = 0, sx0 = W - step;
        if (Y0 < b.top) sx0 -= (b.top - Y0) << s, Y0 = b.top;
        if (X0 < b.left) sy = (b.left - X0) << s, X0 = b.left;
        for (int64_t X = X0; sy < H && X < b.right; ++X, sy += step) {
            row();
            int64_t Y = Y0;
            for (int64_t sx = sx0; sx >= 0 && Y < b.bottom; sx -= step, ++Y)
                Apply(cv, op, X, Y, m.at(sx >> 16, sy >> 16));
        }
    }
}

// The rotation's pixel loop over spans the caller scanned (half-open frame columns of the
// rows minY ..), after the corners were clipped with clipPolyClockwise.
inline void RotSpans(Canvas& cv, const Img& m, int64_t x, int64_t y, int angle, int64_t scale,
                     int64_t minY, const std::vector<std::pair<int, int>>& spans) {
    const int64_t c = iCos(angle), s = iSin(angle);
    // Source steps per frame pixel with 10 fractional bits: cs = 1024 and ss = 0 move one source
    // pixel per column.
    const int64_t cs = (c * scale) >> 26, ss = (s * scale) >> 26;
    const int64_t Px = x + cv.b.offX, Py = y + cv.b.offY;
    const int64_t dy = minY - Py;
    // Maps frame positions back to the source. At the frame point (Px, Py) this yields exactly the
    // hotspot, and each row down adds (-ss, cs).
    int64_t u = m.hx * 1024 - ss * dy, v = m.hy * 1024 + cs * dy;
    cv.n.rotateSteps += 2;
    const bool pow2 = (m.w & (m.w - 1)) == 0 && m.w > 1;
    for (size_t r = 0; r < spans.size(); ++r, u -= ss, v += cs) {
        cv.n.rotateSteps += 2;
        int64_t uu = u + (spans[r].first - Px) * cs, vv = v + (spans[r].first - Px) * ss;
        for (int64_t col = spans[r].first; col < spans[r].second; ++col, uu += cs, vv += ss) {
            // The shift rounds down, so a position just left of or above the image becomes -1 and
            // is rejected; division would round it to 0 and draw it.
            const int64_t i = uu >> 10, j = vv >> 10;
            if (i >= 0 && i < m.w && j >= 0 && j < m.h) {
                // Counted for each position inside the source, transparent or not, when the width
                // is no power of two.
                if (!pow2) ++cv.n.rotateSteps;
                if (m.at(i, j)) cv.put(col, minY + int64_t(r), m.at(i, j));
            }
        }
    }
}

// Keeps the low 32 bits, so results wrap like 32-bit registers without signed overflow: 2147483648
// becomes -2147483648.
inline int32_t W32(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}

// bmpSideFill over column spans [first, second) of the columns minY + i (spans already in
// the clip box).
inline void SideFill(Canvas& cv, const Img& t, int64_t x, int64_t y, const int32_t* V, int angle,
                     unsigned rows, int z, int64_t minY,
                     const std::vector<std::pair<int, int>>& spans) {
    const int64_t c = iCos(angle), s = iSin(angle);
    const int64_t X0 = x + cv.b.offX, Y0 = y + cv.b.offY;
    const int32_t K =
        W32(int64_t(W32((s * 4 * int64_t(V[2])) >> 20)) - W32((c * 4 * int64_t(V[0])) >> 20));
    const int64_t d = minY - X0;
    int32_t A = W32(int64_t(V[2]) * d), B = W32(int64_t(int32_t(-c) >> 2) * d);
    // Texture row at frame row Y0 with 8 fractional bits; V[1] carries 2. With hy = 5 and V[1] = 8
    // this is 768, row 3.
    const int32_t T0 = W32((int64_t(t.hy) * 4 - V[1]) * 64);
    cv.n.sideFillSteps += 2;
    for (size_t i = 0; i < spans.size(); ++i) {
        const int32_t den = W32(int64_t(W32(int64_t(int32_t(s) >> 2) * (int64_t(1) << z))) + B);
        // A zero divisor leaves the column undrawn and uncounted, but A and B must still advance
        // below or every later column would be computed for the wrong position.
        if (den != 0) {
            const int32_t num = W32(int64_t(A) - (int64_t(V[0]) * (int64_t(1) << z)));
            // One texture column serves the whole frame column; only tt changes from row to row.
            const int32_t u = W32(t.hx + (W32(int64_t(num) * 4194304 / den) >> 6));
            const int32_t step = W32(int64_t(K) * 4194304 / den);
            cv.n.sideFillSteps += 3;
            int32_t tt = W32(int64_t(T0) + (spans[i].first - Y0) * step);
            for (int64_t r = spans[i].first; r < spans[i].second;
                 ++r, tt = W32(int64_t(tt) + step)) {
                const int32_t j = tt >> 8;
                // The limit is tested before masking, so the texture repeats down to rows but not
                // beyond it. The masks need a power-of-two width and height.
                if (j >= 0 && j < int64_t(rows)) {
                    const uint8_t texel = t.at(u & (t.w - 1), j & (t.h - 1));
                    if (texel) cv.put(minY + int64_t(i), r, texel);
                }
            }
        }
        A = W32(int64_t(A) + V[2]);
        B = W32(int64_t(B) + (int32_t(-c) >> 2));
    }
}

// bmpFloorFill over row spans [first, last] of the rows minY + i (spans in the clip box).
inline void FloorFill(Canvas& cv, const Img& t, int64_t x, int64_t y, const int32_t* V, int angle,
                      int z, int64_t minY, const std::vector<std::pair<int, int>>& spans) {
    const int64_t c = iCos(angle), s = iSin(angle);
    const int64_t X0 = x + cv.b.offX, Y0 = y + cv.b.offY;
    const int32_t U0 = W32(int64_t(W32((-s * V[0]) >> 12)) + W32((c * V[2]) >> 12));
    const int32_t V0 = W32(int64_t(W32((c * V[0]) >> 12)) - W32((-s * V[2]) >> 12));
    const int32_t P = W32((-s * V[1]) >> 12), Q = W32((c * V[1]) >> 12);
    int64_t d = minY - Y0;
    for (size_t i = 0; i < spans.size(); ++i, ++d) {
        // The row level with Y0 would divide by zero. The loop header still advances d.
        if (d == 0) continue;
        // Steps shrink with distance from Y0: P = 3072 gives 1024, one texel per column, at d = 3
        // and 512 at d = 6. Negative d reverses the direction.
        const int32_t du = W32(P / d), dv = W32(Q / d);
        int32_t u =
            W32(U0 + (spans[i].first - X0) * du + int64_t(W32(int64_t(Q) * (int64_t(1) << z))) / d);
        int32_t w =
            W32(V0 + (spans[i].first - X0) * dv - int64_t(W32(int64_t(P) * (int64_t(1) << z))) / d);
        // The last column is included here, unlike in SideFill, so an empty span needs second
        // below first.
        for (int64_t col = spans[i].first; col <= spans[i].second; ++col) {
            // The texture must be at least 64 by 64 and repeats in both directions, also for
            // negative positions. Texel 0 is written like any other colour.
            cv.put(col, minY + int64_t(i), t.at((u >> 10) & 63, (w >> 10) & 63));
            u = W32(int64_t(u) + du);
            w = W32(int64_t(w) + dv);
        }
    }
}

} // namespace blit_ref
