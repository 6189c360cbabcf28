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
// Eight texels a step; each is the top byte of a 32-bit read ending on it (the read starts
// at most 3 bytes into the texture's header, never past its pixels).
__attribute__((target("avx2"))) void FloorSpanAvx2(uint8_t* d, int64_t n, const Source& t,
                                                   uint32_t u, uint32_t w, uint32_t du,
                                                   uint32_t dw) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i U = _mm256_add_epi32(_mm256_set1_epi32(int32_t(u)),
                                 _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(du))));
    __m256i V = _mm256_add_epi32(_mm256_set1_epi32(int32_t(w)),
                                 _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(dw))));
    const __m256i dU = _mm256_set1_epi32(int32_t(du * 8u)),
                  dV = _mm256_set1_epi32(int32_t(dw * 8u));
    const __m256i m63 = _mm256_set1_epi32(63);
    const __m256i width = _mm256_set1_epi32(int32_t(t.width));
    const __m128i shift = _mm_cvtsi32_si128(int(t.shift));
    const __m256i pick =
        _mm256_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 7, 11, 15,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    const int* base = reinterpret_cast<const int*>(t.pixels - 3);
    int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i col = _mm256_and_si256(_mm256_srli_epi32(U, 10), m63);
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(V, 10), m63);
        const __m256i row = t.shift ? _mm256_sll_epi32(r, shift) : _mm256_mullo_epi32(r, width);
        const __m256i g = _mm256_i32gather_epi32(base, _mm256_add_epi32(row, col), 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + k),
                         _mm256_castsi256_si128(
                             _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(g, pick), join)));
        U = _mm256_add_epi32(U, dU);
        V = _mm256_add_epi32(V, dV);
    }
    FloorSpanScalar(d + k, n - k, t, u + uint32_t(k) * du, w + uint32_t(k) * dw, du, dw);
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
    for (int32_t i = from; i <= to; ++i, A = W32(int64_t(A) + Vz), B = W32(int64_t(B) + negC)) {
        const int32_t den = W32(int64_t(sShift) + B);
        if (den == 0) continue;
        const int32_t num = W32(int64_t(A) - Shl32(Vx, z));
        const uint32_t u =
            uint32_t(W32(t.hotX + (W32(int64_t(num) * (int64_t(1) << 22) / den) >> 6)));
        const int32_t step = W32(int64_t(K) * (int64_t(1) << 22) / den);
        st.sideFillSteps += 3;
        const int64_t column = int64_t(polyMinY) + (i - polyStartIndex);
        if (column < f.left || column >= f.right) continue;
        const int64_t first = std::max<int64_t>(spans[i].x, f.top);
        const int64_t second = std::min<int64_t>(spans[i].y, f.bottom);
        if (second <= first) continue;
        // The texture column, then the rows stepped in 24.8.
        const uint8_t* texColumn = t.pixels + (u & uMask);
        uint32_t tt = uint32_t(T0) + uint32_t(Mul32(first - Y0, step));
        uint8_t* p = f.row(first) + column;
        for (int64_t r = first; r < second; ++r, tt += uint32_t(step), p += f.stride) {
            const int32_t j = int32_t(tt) >> 8;
            if (j < 0 || int64_t(j) >= int64_t(rows)) continue;
            const uint8_t texel = texColumn[t.rowOffset(uint32_t(j) & jMask)];
            if (texel) *p = texel;
        }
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
