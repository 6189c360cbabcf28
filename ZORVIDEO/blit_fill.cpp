// The perspective texture fillers: bmpSideFill draws a textured vertical surface column by
// column, bmpFloorFill a textured floor row by row, into the spans the game left in
// polyBuffer, with the projection scale 2^zoomFactor. One division per column or row, then
// only additions per pixel; texture coordinates wrap with masks.
//
// The set-up is done in 32-bit arithmetic that wraps (as the fixed-point formulas expect);
// divisions are done on 64-bit values so that no quotient can trap. Every span is cut to the
// clip region, only the span table's 768 entries are read, and the texture is addressed only
// inside its pixels.
#include <algorithm>
#include <cstdint>

#include <zor/blit.h>
#include <zor/polygon.h>
#include <zor/zmath.h>

#include "blit_internal.h"
#include "polygon_internal.h"
#include "video_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZOR_BLIT_X86 1
#endif

unsigned char zoomFactor = 8;

using namespace zor_blit;

namespace {

// 32-bit wrapping arithmetic.
inline int32_t W32(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}
inline int32_t Mul32(int64_t a, int64_t b) {
    return int32_t(uint32_t(uint64_t(a)) * uint32_t(uint64_t(b)));
}
inline int32_t Shl32(int32_t v, unsigned z) {
    return int32_t(uint32_t(v) << z);
}
// (a x b) >> k of the 64-bit product, truncated to 32 bits.
inline int32_t MulShift(int64_t a, int64_t b, unsigned k) {
    return W32((a * b) >> k);
}

// The span entries the fillers read: polyStartIndex .. polyStopIndex within the table.
bool Entries(int32_t& from, int32_t& to) {
    from = std::max(polyStartIndex, 0);
    to = std::min(polyStopIndex, PolyBufferEntries - 1);
    return from <= to;
}

void FloorSpanScalar(uint8_t* d, int64_t n, const Source& t, uint32_t u, uint32_t w, uint32_t du,
                     uint32_t dw) {
    for (int64_t k = 0; k < n; ++k, u += du, w += dw)
        d[k] = t.pixels[t.rowOffset((w >> 10) & 63) + ((u >> 10) & 63)];
}

#ifdef ZOR_BLIT_X86
// The eight texels at lane positions (U, W): the offsets formed in vector lanes and taken
// out two at a time, each byte then loaded straight into a vector half (plain loads beat
// the gather here). The masks keep every offset inside the 64 x 64 texels.
__attribute__((target("avx2"), always_inline)) inline __m128i
FloorTexels(const uint8_t* src, __m256i U, __m256i W, __m256i m63, __m256i width, __m128i shift,
            bool shifted) {
    const __m256i col = _mm256_and_si256(_mm256_srli_epi32(U, 10), m63);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(W, 10), m63);
    const __m256i row = shifted ? _mm256_sll_epi32(r, shift) : _mm256_mullo_epi32(r, width);
    const __m256i off = _mm256_add_epi32(row, col);
    const __m128i o03 = _mm256_castsi256_si128(off), o47 = _mm256_extracti128_si256(off, 1);
    const uint64_t a = uint64_t(_mm_cvtsi128_si64(o03)), b = uint64_t(_mm_extract_epi64(o03, 1));
    const uint64_t c = uint64_t(_mm_cvtsi128_si64(o47)), e = uint64_t(_mm_extract_epi64(o47, 1));
    __m128i p = _mm_cvtsi32_si128(src[uint32_t(a)]);
    p = _mm_insert_epi8(p, src[a >> 32], 1);
    p = _mm_insert_epi8(p, src[uint32_t(b)], 2);
    p = _mm_insert_epi8(p, src[b >> 32], 3);
    __m128i q = _mm_cvtsi32_si128(src[uint32_t(c)]);
    q = _mm_insert_epi8(q, src[c >> 32], 1);
    q = _mm_insert_epi8(q, src[uint32_t(e)], 2);
    q = _mm_insert_epi8(q, src[e >> 32], 3);
    return _mm_unpacklo_epi32(p, q);
}

// Eight texels a step; a span's last pixels are one more block ending on its end (the
// overlap gets the same texels twice). Spans shorter than a block go pixel by pixel.
__attribute__((target("avx2"))) void FloorSpanAvx2(uint8_t* d, int64_t n, const Source& t,
                                                   uint32_t u, uint32_t w, uint32_t du,
                                                   uint32_t dw) {
    if (n < 8) {
        FloorSpanScalar(d, n, t, u, w, du, dw);
        return;
    }
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneU = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(du)));
    const __m256i laneW = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(dw)));
    __m256i U = _mm256_add_epi32(_mm256_set1_epi32(int32_t(u)), laneU);
    __m256i W = _mm256_add_epi32(_mm256_set1_epi32(int32_t(w)), laneW);
    const __m256i dU = _mm256_set1_epi32(int32_t(du * 8u)),
                  dW = _mm256_set1_epi32(int32_t(dw * 8u));
    const __m256i m63 = _mm256_set1_epi32(63);
    const __m256i width = _mm256_set1_epi32(int32_t(t.width));
    const __m128i shift = _mm_cvtsi32_si128(int(t.shift));
    const bool shifted = t.shift != 0;
    const int64_t b = n - 8;
    for (int64_t k = 0; k < b; k += 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + k),
                         FloorTexels(t.pixels, U, W, m63, width, shift, shifted));
        U = _mm256_add_epi32(U, dU);
        W = _mm256_add_epi32(W, dW);
    }
    U = _mm256_add_epi32(_mm256_set1_epi32(int32_t(u + uint32_t(b) * du)), laneU);
    W = _mm256_add_epi32(_mm256_set1_epi32(int32_t(w + uint32_t(b) * dw)), laneW);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + b),
                     FloorTexels(t.pixels, U, W, m63, width, shift, shifted));
}
#endif

// One column of a wall as its set-up leaves it: the texture column, the 24.8 step, the rows
// [first, second) cut to the region and the texture position at `first`.
struct WallColumn {
    bool on = false;     // a non-zero denominator and rows to draw
    bool inside = false; // the column lies in the region
    uint32_t u = 0;      // texture column (masked)
    int32_t step = 0;
    int32_t first = 0, second = 0;
    uint32_t t = 0;
};

void WallColumnScalar(const Frame& f, const Source& t, const WallColumn& c, int64_t column,
                      uint32_t rows, uint32_t jMask) {
    const uint8_t* texColumn = t.pixels + c.u;
    uint32_t tt = c.t;
    uint8_t* p = f.row(c.first) + column;
    for (int64_t r = c.first; r < c.second; ++r, tt += uint32_t(c.step), p += f.stride) {
        const int32_t j = int32_t(tt) >> 8;
        if (j < 0 || uint32_t(j) >= rows) continue;
        const uint8_t texel = texColumn[t.rowOffset(uint32_t(j) & jMask)];
        if (texel) *p = texel;
    }
}

#ifdef ZOR_BLIT_X86
// Eight neighbouring columns row by row: each lane steps its own column's texture position,
// lanes outside their column's rows or texture rows draw nothing, and the eight pixels of a
// row are stored together. All eight columns lie in the region.
__attribute__((target("avx2"))) void WallGroupAvx2(const Frame& f, const Source& t,
                                                   const WallColumn* c, int64_t column,
                                                   uint32_t rows, uint32_t jMask) {
    int32_t r0 = INT32_MAX, r1 = INT32_MIN;
    alignas(32) int32_t first[8], second[8], pos[8], step[8], u[8];
    for (int l = 0; l < 8; ++l) {
        first[l] = INT32_MAX;
        second[l] = INT32_MIN;
        pos[l] = step[l] = u[l] = 0;
        if (!c[l].on) continue;
        r0 = std::min(r0, c[l].first);
        r1 = std::max(r1, c[l].second);
        first[l] = c[l].first;
        second[l] = c[l].second;
        u[l] = int32_t(c[l].u);
        step[l] = c[l].step;
    }
    if (r0 >= r1) return;
    for (int l = 0; l < 8; ++l) // each lane's position at the group's first row
        if (c[l].on) pos[l] = int32_t(c[l].t - uint32_t(c[l].first - r0) * uint32_t(c[l].step));

    const __m256i F = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
    const __m256i S = _mm256_load_si256(reinterpret_cast<const __m256i*>(second));
    const __m256i U = _mm256_load_si256(reinterpret_cast<const __m256i*>(u));
    const __m256i D = _mm256_load_si256(reinterpret_cast<const __m256i*>(step));
    __m256i T = _mm256_load_si256(reinterpret_cast<const __m256i*>(pos));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i limit = _mm256_set1_epi32(int32_t(std::min<uint32_t>(rows, 0x01000000u)));
    const __m256i mask = _mm256_set1_epi32(int32_t(jMask));
    const __m256i width = _mm256_set1_epi32(int32_t(t.width));
    const __m128i shift = _mm_cvtsi32_si128(int(t.shift));
    const __m256i pick =
        _mm256_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 7, 11, 15,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    const int* base = reinterpret_cast<const int*>(t.pixels - 3);
    uint8_t* p = f.row(r0) + column;
    for (int32_t r = r0; r < r1; ++r, p += f.stride, T = _mm256_add_epi32(T, D)) {
        const __m256i R = _mm256_set1_epi32(r);
        const __m256i j = _mm256_srai_epi32(T, 8);
        const __m256i on = _mm256_and_si256(
            _mm256_andnot_si256(_mm256_cmpgt_epi32(F, R), _mm256_cmpgt_epi32(S, R)),
            _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, j), _mm256_cmpgt_epi32(limit, j)));
        if (_mm256_testz_si256(on, on)) continue;
        const __m256i jm = _mm256_and_si256(j, mask);
        const __m256i row = t.shift ? _mm256_sll_epi32(jm, shift) : _mm256_mullo_epi32(jm, width);
        const __m256i g = _mm256_mask_i32gather_epi32(zero, base, _mm256_add_epi32(row, U), on, 1);
        const __m128i px =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g, pick), join));
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i out = _mm_blendv_epi8(px, old, _mm_cmpeq_epi8(px, _mm_setzero_si128()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), out);
    }
}
#endif

} // namespace

void bmpSideFill(int x, int y, int* const v, HClass<Bitmap> texture, unsigned angle,
                 unsigned rows) {
    Source t;
    Frame f;
    Point* spans = zor_poly::spanTable();
    if (!v || !spans || !SourceOf(texture, t) || !FrameOf(f)) return;
    const int64_t c = iCos(int(angle)), s = iSin(int(angle));
    const unsigned z = zoomFactor & 31u;
    const int32_t Vx = v[0], Vy = v[1], Vz = v[2];
    const int64_t X0 = x + f.offX, Y0 = y + f.offY;
    const int32_t K =
        W32(int64_t(MulShift(s, 4 * int64_t(Vz), 20)) - MulShift(c, 4 * int64_t(Vx), 20));
    const int32_t d = W32(polyMinY - X0);
    const int32_t negC = int32_t(-c) >> 2;
    int32_t A = Mul32(Vz, d), B = Mul32(negC, d);
    const int32_t T0 = Mul32(W32(int64_t(t.hotY) * 4 - Vy), 64);
    ZORVideoStatistics& st = zor_video::Stats();
    st.sideFillSteps += 2;
    int32_t from, to;
    if (!Entries(from, to)) return;
    // Entries before the table's first are stepped over.
    if (from > polyStartIndex) {
        A = W32(int64_t(A) + Mul32(Vz, from - polyStartIndex));
        B = W32(int64_t(B) + Mul32(negC, from - polyStartIndex));
    }
    const uint32_t uMask = uint32_t(t.width - 1), jMask = uint32_t(t.height - 1);
    const int32_t sShift = Shl32(int32_t(s) >> 2, z);
    // Set up every column first (one division each), then draw them.
    WallColumn cols[PolyBufferEntries];
    const int32_t n = to - from + 1;
    for (int32_t k = 0; k < n; ++k, A = W32(int64_t(A) + Vz), B = W32(int64_t(B) + negC)) {
        WallColumn& cc = cols[k];
        const int64_t column = int64_t(polyMinY) + (from + k - polyStartIndex);
        cc.inside = column >= f.left && column < f.right;
        const int32_t den = W32(int64_t(sShift) + B);
        if (den == 0) continue;
        const int32_t num = W32(int64_t(A) - Shl32(Vx, z));
        const uint32_t u =
            uint32_t(W32(t.hotX + (W32(int64_t(num) * (int64_t(1) << 22) / den) >> 6)));
        cc.step = W32(int64_t(K) * (int64_t(1) << 22) / den);
        st.sideFillSteps += 3;
        const int i = from + k;
        const int64_t first = std::max<int64_t>(spans[i].x, f.top);
        const int64_t second = std::min<int64_t>(spans[i].y, f.bottom);
        if (!cc.inside || second <= first) continue;
        cc.on = true;
        cc.u = u & uMask;
        cc.first = int32_t(first);
        cc.second = int32_t(second);
        // The texture row position in 24.8 at the first row drawn.
        cc.t = uint32_t(T0) + uint32_t(Mul32(first - Y0, cc.step));
    }
    const bool vector = UseAvx2();
    for (int32_t k = 0; k < n;) {
        const int64_t column = int64_t(polyMinY) + (from + k - polyStartIndex);
#ifdef ZOR_BLIT_X86
        if (vector && k + 8 <= n && cols[k].inside && cols[k + 7].inside) {
            WallGroupAvx2(f, t, cols + k, column, rows, jMask);
            k += 8;
            continue;
        }
#else
        (void)vector;
#endif
        if (cols[k].on) WallColumnScalar(f, t, cols[k], column, rows, jMask);
        ++k;
    }
}

void bmpFloorFill(int x, int y, int* const v, HClass<Bitmap> texture, unsigned angle) {
    Source t;
    Frame f;
    Point* spans = zor_poly::spanTable();
    if (!v || !spans || !SourceOf(texture, t) || !FrameOf(f)) return;
    if (t.width < 64 || t.height < 64) return; // the texture is addressed as 64 x 64
    const int64_t c = iCos(int(angle)), s = iSin(int(angle));
    const unsigned z = zoomFactor & 31u;
    const int32_t Vx = v[0], Vy = v[1], Vz = v[2];
    const int64_t X0 = x + f.offX, Y0 = y + f.offY;
    const int32_t U0 = W32(int64_t(MulShift(-s, Vx, 12)) + MulShift(c, Vz, 12));
    const int32_t V0 = W32(int64_t(MulShift(c, Vx, 12)) - MulShift(-s, Vz, 12));
    const int32_t P = MulShift(-s, Vy, 12), Q = MulShift(c, Vy, 12);
    const int32_t Pz = Shl32(P, z), Qz = Shl32(Q, z);
    int32_t from, to;
    if (!Entries(from, to)) return;
    const bool vector = UseAvx2();
    for (int32_t i = from; i <= to; ++i) {
        const int64_t row = int64_t(polyMinY) + (i - polyStartIndex);
        const int32_t d = W32(row - Y0);
        if (d == 0) continue; // the horizon row
        if (row < f.top || row >= f.bottom) continue;
        const int64_t first = std::max<int64_t>(spans[i].x, f.left);
        const int64_t last = std::min<int64_t>(spans[i].y, f.right - 1);
        if (last < first) continue;
        const int32_t du = W32(int64_t(P) / d), dv = W32(int64_t(Q) / d);
        const uint32_t u =
            uint32_t(U0) + uint32_t(Mul32(first - X0, du)) + uint32_t(W32(int64_t(Qz) / d));
        const uint32_t w =
            uint32_t(V0) + uint32_t(Mul32(first - X0, dv)) - uint32_t(W32(int64_t(Pz) / d));
        uint8_t* p = f.row(row) + first;
        const int64_t n = last - first + 1;
#ifdef ZOR_BLIT_X86
        if (vector) {
            FloorSpanAvx2(p, n, t, u, w, uint32_t(du), uint32_t(dv));
            continue;
        }
#else
        (void)vector;
#endif
        FloorSpanScalar(p, n, t, u, w, uint32_t(du), uint32_t(dv));
    }
}
