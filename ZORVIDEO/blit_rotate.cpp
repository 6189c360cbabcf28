// bmpRotImage: rotation by any angle with a 16.16 scale. The turned box is clipped and
// scanned with clipPolyClockwise; every span is then mapped back into the source in 1/1024
// pixel, and the columns whose source point lies inside the bitmap are found per span
// before the loop, which then only adds the two steps.
#include <algorithm>
#include <cstdint>
#include <cstring>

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

using namespace zor_blit;

namespace {

inline int64_t Low32(int64_t v) {
    return int64_t(int32_t(uint32_t(uint64_t(v))));
}
inline int64_t CeilDiv(int64_t p, int64_t q) { // p >= 0, q > 0
    return (p + q - 1) / q;
}

// The k in [0, n) with 0 <= a + k b < limit (an interval, since the value is linear in k).
void Inside(int64_t a, int64_t b, int64_t limit, int64_t n, int64_t& lo, int64_t& hi) {
    int64_t from = 0, to = n;
    if (b == 0) {
        if (a < 0 || a >= limit) to = 0;
    } else if (b > 0) {
        if (a < 0) from = CeilDiv(-a, b);
        to = a < limit ? std::min(n, CeilDiv(limit - a, b)) : 0;
    } else {
        to = a >= 0 ? std::min(n, a / -b + 1) : 0;
        if (a >= limit) from = (a - limit) / -b + 1;
    }
    lo = std::max(lo, from);
    hi = std::min(hi, to);
}

// The pixels [lo, hi) of an n-pixel span from source position (u, v), stepping (cs, ss),
// whose source points lie inside uLimit x vLimit. The span's ends usually lie within a
// pixel or two of the image's edge: the first three pixels from each end are tested at
// once (no branch per step), the first inside one from each end being the run's end; else
// the run is solved for.
void InsideRun(int64_t u, int64_t v, int64_t n, int64_t cs, int64_t ss, int64_t uLimit,
               int64_t vLimit, int64_t& lo, int64_t& hi) {
    auto In = [&](int64_t a, int64_t b) {
        return (uint64_t(a) < uint64_t(uLimit)) & (uint64_t(b) < uint64_t(vLimit));
    };
    const bool f0 = In(u, v), f1 = In(u + cs, v + ss), f2 = In(u + 2 * cs, v + 2 * ss);
    const int64_t ue = u + (n - 1) * cs, ve = v + (n - 1) * ss;
    const bool g0 = In(ue, ve), g1 = In(ue - cs, ve - ss), g2 = In(ue - 2 * cs, ve - 2 * ss);
    // Counted without branches: which end pixels lie outside follows no pattern.
    const int64_t out0 = !f0, out1 = out0 & !f1, out2 = out1 & !f2;
    const int64_t end0 = !g0, end1 = end0 & !g1, end2 = end1 & !g2;
    lo = out0 + out1 + out2;
    hi = n - (end0 + end1 + end2);
    // Within three pixels of either end nothing inside: a short span is then empty.
    if ((lo == 3 || hi == n - 3) && n > 3) {
        lo = 0;
        hi = n;
        Inside(u, cs, uLimit, n, lo, hi);
        Inside(v, ss, vLimit, n, lo, hi);
    }
}

// The rows of a turned image as the span table holds them: row i of the table is frame
// row minY + i, its source position at frame column Px being (u - i ss, v + i cs).
struct RowWalk {
    const Point* spans;
    int32_t last;
    int64_t minY, Px, u, v, cs, ss;
};

// Pixels k of a span whose source point (u + k cs, v + k ss) >> 10 is inside the bitmap.
void SpanScalar(uint8_t* d, int64_t n, const Source& s, int64_t u, int64_t v, int64_t cs,
                int64_t ss) {
    for (int64_t k = 0; k < n; ++k, u += cs, v += ss) {
        const uint8_t c = s.pixels[s.rowOffset(v >> 10) + (u >> 10)];
        d[k] = c ? c : d[k];
    }
}

// The same with 32-bit positions and offsets (the caller checks they fit), four pixels a
// step joined into one 32-bit word; colour 0 keeps the frame through a byte mask.
template <bool Shifted>
void Span32(uint8_t* d, int32_t n, const Source& s, int32_t u, int32_t v, int32_t cs, int32_t ss) {
    const uint8_t* src = s.pixels;
    const int32_t w = int32_t(s.width);
    const unsigned sh = s.shift;
    auto At = [&](int32_t a, int32_t b) -> uint32_t {
        return src[(Shifted ? (b >> 10) << sh : (b >> 10) * w) + (a >> 10)];
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const uint32_t x = At(u, v) | At(u + cs, v + ss) << 8 | At(u + 2 * cs, v + 2 * ss) << 16 |
                           At(u + 3 * cs, v + 3 * ss) << 24;
        // Past the span's end the positions may leave the 32-bit range: they wrap.
        u = int32_t(uint32_t(u) + 4u * uint32_t(cs));
        v = int32_t(uint32_t(v) + 4u * uint32_t(ss));
        // 0xFF in each byte where x is not 0.
        const uint32_t high = (((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
        const uint32_t keep = ~((high >> 7) * 0xFFu);
        uint32_t old;
        std::memcpy(&old, d + k, 4);
        old = x | (old & keep);
        std::memcpy(d + k, &old, 4);
    }
    for (; k < n; ++k) {
        const uint8_t c = uint8_t(At(u, v));
        u = int32_t(uint32_t(u) + uint32_t(cs));
        v = int32_t(uint32_t(v) + uint32_t(ss));
        d[k] = c ? c : d[k];
    }
}

void Span32(uint8_t* d, int32_t n, const Source& s, int32_t u, int32_t v, int32_t cs, int32_t ss) {
    if (s.shift)
        Span32<true>(d, n, s, u, v, cs, ss);
    else
        Span32<false>(d, n, s, u, v, cs, ss);
}

#ifdef ZOR_BLIT_X86
// True when a position lies within +-2^30, where the lanes' 32-bit steps cannot wrap.
inline bool Near30(int64_t a) {
    return uint64_t(a + (int64_t(1) << 30)) <= (2u << 30);
}

// What a block of eight pixels reads: the source's row step, pixels and the largest
// positions inside it.
struct Lanes {
    __m256i width, uMax, vMax;
    __m128i shift;
    const uint8_t* src;
};

// The eight pixels at lane positions (U, V) over the frame bytes `old`. Masked: a lane
// outside the bitmap reads its first pixel and keeps the frame, as colour 0 does, and
// `inside` gets one bit per lane inside; unmasked, every lane must lie inside.
template <bool Masked, bool Shifted>
__attribute__((target("avx2"), always_inline)) inline __m128i
Block(const Lanes& l, __m256i U, __m256i V, __m128i old, unsigned& inside) {
    const __m256i i = _mm256_srai_epi32(U, 10), j = _mm256_srai_epi32(V, 10);
    const __m256i row = Shifted ? _mm256_sll_epi32(j, l.shift) : _mm256_mullo_epi32(j, l.width);
    __m256i off = _mm256_add_epi32(row, i);
    __m256i in = _mm256_setzero_si256();
    if (Masked) {
        // Unsigned U <= uMax and V <= vMax: a negative position is a large unsigned one.
        in = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(U, l.uMax), U),
                              _mm256_cmpeq_epi32(_mm256_min_epu32(V, l.vMax), V));
        off = _mm256_and_si256(off, in); // 0 outside, so never negative
    }
    __m128i px = BytesAt(l.src, off);
    if (Masked) { // the lane mask narrowed to one byte a pixel
        const __m128i in16 =
            _mm_packs_epi32(_mm256_castsi256_si128(in), _mm256_extracti128_si256(in, 1));
        const __m128i in8 = _mm_packs_epi16(in16, in16);
        inside = unsigned(_mm_movemask_epi8(in8)) & 0xFFu;
        px = _mm_and_si128(px, in8);
    }
    return _mm_blendv_epi8(px, old, _mm_cmpeq_epi8(px, _mm_setzero_si128()));
}

// A span shorter than a block, pixel by pixel; returns how many of its pixels lie inside.
int64_t ShortSpan(uint8_t* d, int32_t n, const Source& s, int32_t u, int32_t v, int32_t cs,
                  int32_t ss) {
    int64_t inside = 0;
    for (int32_t k = 0; k < n; ++k, u += cs, v += ss) {
        if (uint32_t(u) >= uint32_t(s.width * 1024) || uint32_t(v) >= uint32_t(s.height * 1024))
            continue;
        ++inside;
        const uint8_t c = s.pixels[s.rowOffset(v >> 10) + (u >> 10)];
        d[k] = c ? c : d[k];
    }
    return inside;
}

// The lane positions of the block from pixel k of a span starting at p (wrapping, as the
// positions past a span's end may leave the 32-bit range).
__attribute__((target("avx2"), always_inline)) inline __m256i Start(int32_t p, int32_t k,
                                                                    int32_t step, __m256i lanes) {
    return _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(p) + uint32_t(k) * uint32_t(step))),
                            lanes);
}

// What the kernel keeps for a whole call: the lane steps and the source.
struct Steps {
    __m256i laneU, laneV, dU, dV;
    int32_t cs, ss;
};

// One span of n pixels from source position (u, v), eight pixels a step: the source
// offsets formed in vector lanes, the eight bytes then read one by one (plain loads beat
// the gather on short spans). A span's last pixels are one more block ending on its end;
// the frame bytes under it are read before the span is drawn, so the overlap is drawn
// twice alike and no read waits on the store before it. The pixels of a span inside the
// bitmap are one run (a line through a parallelogram), so when the first block's last
// pixel and the last pixel of the blocks between are inside, those blocks need no mask.
// The positions along the span must stay within +-2^30. Returns how many pixels lie
// inside the bitmap.
template <bool Shifted>
__attribute__((target("avx2"), always_inline)) inline int64_t
DrawSpan(const Lanes& l, const Steps& k, const Source& s, uint8_t* d, int32_t n, int32_t u,
         int32_t v) {
    if (n < 8) return ShortSpan(d, n, s, u, v, k.cs, k.ss);
    int64_t inside = 0;
    const int32_t b = n - 8;
    uint8_t* const tail = d + b;
    const __m128i tailOld = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail));
    __m256i U = _mm256_setzero_si256(), V = U;
    unsigned firstIn = 0, lastIn = 0, bits = 0;
    uint8_t* to = d;
    if (b > 0) { // the first block
        U = Start(u, 0, k.cs, k.laneU);
        V = Start(v, 0, k.ss, k.laneV);
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                         Block<true, Shifted>(l, U, V, old, firstIn));
        inside += __builtin_popcount(firstIn);
        to += 8;
    }
    const __m256i tU = Start(u, b, k.cs, k.laneU), tV = Start(v, b, k.ss, k.laneV);
    const __m128i last = Block<true, Shifted>(l, tU, tV, tailOld, lastIn);
    if (to < tail) {
        U = _mm256_add_epi32(U, k.dU);
        V = _mm256_add_epi32(V, k.dV);
        // The blocks between end at pixel `end` - 1, within the last block.
        const int32_t end = (b + 7) & ~7, lastLane = end > b ? end - 1 - b : 0;
        if ((firstIn & 0x80u) && ((lastIn >> lastLane) & 1u)) {
            for (; to < tail; to += 8) {
                const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                                 Block<false, Shifted>(l, U, V, old, bits));
                inside += 8;
                U = _mm256_add_epi32(U, k.dU);
                V = _mm256_add_epi32(V, k.dV);
            }
        } else {
            for (; to < tail; to += 8) {
                const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                                 Block<true, Shifted>(l, U, V, old, bits));
                inside += __builtin_popcount(bits);
                U = _mm256_add_epi32(U, k.dU);
                V = _mm256_add_epi32(V, k.dV);
            }
        }
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(tail), last);
    // The lanes the blocks before already covered count once.
    return inside + __builtin_popcount(lastIn >> (to - tail));
}

// Every row of the span table through the vector kernel, which decides per pixel which
// fall inside the bitmap; a row whose positions leave the +-2^30 range (only absurd
// coordinates do) is first cut to its inside run; AllNear when no row of the call can. Returns the
// steps counted: 2 a row, and without a width shift one per pixel drawn (its row multiplication).
template <bool Shifted, bool AllNear>
__attribute__((target("avx2"))) uint32_t RowsAvx2(const RowWalk& w, const Source& s,
                                                  const Target& f) {
    const int32_t cs = int32_t(w.cs), ss = int32_t(w.ss);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const Steps k{_mm256_mullo_epi32(lane, _mm256_set1_epi32(cs)),
                  _mm256_mullo_epi32(lane, _mm256_set1_epi32(ss)),
                  _mm256_set1_epi32(int32_t(uint32_t(cs) * 8u)),
                  _mm256_set1_epi32(int32_t(uint32_t(ss) * 8u)),
                  cs,
                  ss};
    const Lanes l{
        _mm256_set1_epi32(int32_t(s.width)), _mm256_set1_epi32(int32_t(s.width * 1024 - 1)),
        _mm256_set1_epi32(int32_t(s.height * 1024 - 1)), _mm_cvtsi32_si128(int(s.shift)), s.pixels};
    int64_t inside = 0;
    uint32_t steps = 0;
    int64_t u = w.u, v = w.v;
    for (int32_t i = 0; i <= w.last; ++i, u -= w.ss, v += w.cs) {
        steps += 2;
        const int64_t row = w.minY + i;
        if (row < f.top || row >= f.bottom) continue;
        const int64_t first = std::max<int64_t>(w.spans[i].x, f.left);
        const int64_t second = std::min<int64_t>(w.spans[i].y, f.right);
        if (second <= first) continue;
        const int64_t n = second - first;
        const int64_t u1 = u + (first - w.Px) * w.cs, v1 = v + (first - w.Px) * w.ss;
        uint8_t* const d = f.row(row) + first;
        if (AllNear || (Near30(u1) && Near30(v1) && Near30(u1 + (n - 1) * w.cs) &&
                        Near30(v1 + (n - 1) * w.ss))) {
            inside += DrawSpan<Shifted>(l, k, s, d, int32_t(n), int32_t(u1), int32_t(v1));
            continue;
        }
        int64_t lo = 0, hi = 0;
        InsideRun(u1, v1, n, w.cs, w.ss, s.width * 1024, s.height * 1024, lo, hi);
        if (hi > lo)
            inside += DrawSpan<Shifted>(l, k, s, d + lo, int32_t(hi - lo), int32_t(u1 + lo * w.cs),
                                        int32_t(v1 + lo * w.ss));
    }
    return steps + (s.multiplies() ? uint32_t(inside) : 0u);
}

// The positions of the whole call stay within +-2^30 when they do at the four corners of
// the rows and columns it can draw (they are linear in the frame point).
bool AllRowsNear(const RowWalk& w, const Target& f) {
    bool near = true;
    for (const int64_t i : {int64_t(0), int64_t(w.last)})
        for (const int64_t x : {f.left, f.right - 1}) {
            near &= Near30(w.u - i * w.ss + (x - w.Px) * w.cs);
            near &= Near30(w.v + i * w.cs + (x - w.Px) * w.ss);
        }
    return near;
}

// Sources of at most 4096 pixels where the processor has AVX-512 with byte permutes: the
// source copied into a table of 128-byte pairs of vectors (P of them, zero past its end),
// and a span drawn 64 pixels a step, each pixel's byte picked from the table by its offset
// (bits 0 .. 6 within a pair, the pair by the bits above), with no read of the source or
// the frame; one masked store writes the pixels inside the bitmap whose colour is not 0.
#define ZOR_ROT512_TARGET target("avx512f,avx512bw,avx512vbmi,bmi2")

constexpr int64_t WideMaxPixels = 1024;
// All lanes (the shifts are written in their zero-masked forms, which leave no lane undefined).
constexpr __mmask16 All16 = 0xFFFF;

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
    return have;
}

// Byte 0 of the 64 lanes of four vectors, in order.
__attribute__((ZOR_ROT512_TARGET, always_inline)) inline __m512i Byte0Of64(__m512i a, __m512i b,
                                                                           __m512i c, __m512i d) {
    const __m512i pick =
        _mm512_setr_epi32(0x0C080400, 0x1C181410, 0x2C282420, 0x3C383430, 0x4C484440, 0x5C585450,
                          0x6C686460, 0x7C787470, 0x0C080400, 0x1C181410, 0x2C282420, 0x3C383430,
                          0x4C484440, 0x5C585450, 0x6C686460, 0x7C787470);
    return _mm512_mask_blend_epi8(~uint64_t(0) << 32, _mm512_permutex2var_epi8(a, pick, b),
                                  _mm512_permutex2var_epi8(c, pick, d));
}

// The table bytes at 64 offsets: `low` their bits 0 .. 7 (the permute uses 0 .. 6), `pair`
// their bits 7 .. 14, choosing among P pairs of vectors from t.
template <int P>
__attribute__((ZOR_ROT512_TARGET, always_inline)) inline __m512i
TableBytes(const __m512i* t, __m512i low, __m512i pair) {
    if constexpr (P == 1) {
        return _mm512_permutex2var_epi8(_mm512_load_si512(t), low, _mm512_load_si512(t + 1));
    } else {
        const __mmask64 upper = _mm512_test_epi8_mask(pair, _mm512_set1_epi8(char(P / 2)));
        return _mm512_mask_blend_epi8(upper, TableBytes<P / 2>(t, low, pair),
                                      TableBytes<P / 2>(t + P, low, pair));
    }
}

// What the wide kernel keeps for a whole call: the positions of the 64 lanes from a span's
// start, their step, the largest positions inside and the source's row step.
struct WideSteps {
    __m512i lu[4], lv[4], du, dv, uMax, vMax, width;
    __m128i shift;
};

// One block of up to 16 Q pixels (Q is 2 or 4) of a span, n of them to draw, from lane
// positions u0 + lu, v0 + lv; returns how many lie inside the bitmap.
template <bool Shifted, int P, int Q>
__attribute__((ZOR_ROT512_TARGET, always_inline)) inline int64_t
WideBlock(const WideSteps& k, const __m512i* t, uint8_t* d, int64_t n, __m512i u0, __m512i v0) {
    __m512i off[Q], high[Q];
    uint64_t in = 0;
    for (int q = 0; q < Q; ++q) {
        const __m512i U = _mm512_add_epi32(u0, k.lu[q]), V = _mm512_add_epi32(v0, k.lv[q]);
        // Unsigned: a negative position is a large one.
        const __mmask16 m = _mm512_cmple_epu32_mask(U, k.uMax) & _mm512_cmple_epu32_mask(V, k.vMax);
        in |= uint64_t(m) << (16 * q);
        const __m512i j = _mm512_maskz_srai_epi32(All16, V, 10);
        const __m512i row =
            Shifted ? _mm512_maskz_sll_epi32(All16, j, k.shift) : _mm512_mullo_epi32(j, k.width);
        off[q] = _mm512_add_epi32(row, _mm512_maskz_srai_epi32(All16, U, 10));
        high[q] = _mm512_maskz_srli_epi32(All16, off[q], 7);
    }
    if (n < 16 * Q) in = _bzhi_u64(in, unsigned(n));
    __m512i low, pair;
    if constexpr (Q == 4) {
        low = Byte0Of64(off[0], off[1], off[2], off[3]);
        pair = Byte0Of64(high[0], high[1], high[2], high[3]);
    } else { // the low 32 bytes only; the mask drops the rest
        low = Byte0Of64(off[0], off[1], off[0], off[1]);
        pair = Byte0Of64(high[0], high[1], high[0], high[1]);
    }
    // The table read afresh for every block (as operands of the permutes): kept in
    // registers across the loop, a large one is spilled and copied.
    __asm__("" : "+r"(t));
    const __m512i px = TableBytes<P>(t, low, pair);
    _mm512_mask_storeu_epi8(d, in & _mm512_test_epi8_mask(px, px), px);
    return __builtin_popcountll(in);
}

// One span of n pixels from source position (u, v): blocks of 64, the last one of 32 where
// no more are left; returns how many lie inside the bitmap.
template <bool Shifted, int P>
__attribute__((ZOR_ROT512_TARGET, always_inline)) inline int64_t
WideSpan(const WideSteps& k, const __m512i* t, uint8_t* d, int64_t n, int32_t u, int32_t v) {
    int64_t inside = 0, at = 0;
    __m512i u0 = _mm512_set1_epi32(u), v0 = _mm512_set1_epi32(v);
    for (; n - at > 32; at += 64) {
        inside += WideBlock<Shifted, P, 4>(k, t, d + at, n - at, u0, v0);
        u0 = _mm512_add_epi32(u0, k.du);
        v0 = _mm512_add_epi32(v0, k.dv);
    }
    if (at < n) inside += WideBlock<Shifted, P, 2>(k, t, d + at, n - at, u0, v0);
    return inside;
}

// RowsAvx2<Shifted, true> through the wide kernel, for a source of at most 128 P pixels.
template <bool Shifted, int P>
__attribute__((ZOR_ROT512_TARGET)) uint32_t RowsWide(const RowWalk& w, const Source& s,
                                                     const Target& f) {
    __m512i table[2 * P];
    const size_t size = size_t(s.width * s.height);
    std::memcpy(table, s.pixels, size);
    std::memset(reinterpret_cast<uint8_t*>(table) + size, 0, sizeof table - size);
    WideSteps k;
    const int32_t cs = int32_t(w.cs), ss = int32_t(w.ss);
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int q = 0; q < 4; ++q) {
        const __m512i at = _mm512_add_epi32(lane, _mm512_set1_epi32(16 * q));
        k.lu[q] = _mm512_mullo_epi32(at, _mm512_set1_epi32(cs));
        k.lv[q] = _mm512_mullo_epi32(at, _mm512_set1_epi32(ss));
    }
    k.du = _mm512_set1_epi32(int32_t(uint32_t(cs) * 64u));
    k.dv = _mm512_set1_epi32(int32_t(uint32_t(ss) * 64u));
    k.uMax = _mm512_set1_epi32(int32_t(s.width * 1024 - 1));
    k.vMax = _mm512_set1_epi32(int32_t(s.height * 1024 - 1));
    k.width = _mm512_set1_epi32(int32_t(s.width));
    k.shift = _mm_cvtsi32_si128(int(s.shift));
    int64_t inside = 0;
    uint32_t steps = 0;
    int64_t u = w.u, v = w.v;
    for (int32_t i = 0; i <= w.last; ++i, u -= w.ss, v += w.cs) {
        steps += 2;
        const int64_t row = w.minY + i;
        if (row < f.top || row >= f.bottom) continue;
        const int64_t first = std::max<int64_t>(w.spans[i].x, f.left);
        const int64_t second = std::min<int64_t>(w.spans[i].y, f.right);
        if (second <= first) continue;
        const int64_t u1 = u + (first - w.Px) * w.cs, v1 = v + (first - w.Px) * w.ss;
        inside += WideSpan<Shifted, P>(k, table, f.row(row) + first, second - first, int32_t(u1),
                                       int32_t(v1));
    }
    return steps + (s.multiplies() ? uint32_t(inside) : 0u);
}

template <bool Shifted> uint32_t RowsWide(const RowWalk& w, const Source& s, const Target& f) {
    const int64_t size = s.width * s.height;
    if (size <= 128) return RowsWide<Shifted, 1>(w, s, f);
    if (size <= 256) return RowsWide<Shifted, 2>(w, s, f);
    if (size <= 512) return RowsWide<Shifted, 4>(w, s, f);
    if (size <= 1024) return RowsWide<Shifted, 8>(w, s, f);
    if (size <= 2048) return RowsWide<Shifted, 16>(w, s, f);
    return RowsWide<Shifted, 32>(w, s, f);
}

uint32_t RowsVector(const RowWalk& w, const Source& s, const Target& f) {
    const bool near = AllRowsNear(w, f);
    if (near && s.width * s.height <= WideMaxPixels && HaveAvx512())
        return s.shift ? RowsWide<true>(w, s, f) : RowsWide<false>(w, s, f);
    if (s.shift) return near ? RowsAvx2<true, true>(w, s, f) : RowsAvx2<true, false>(w, s, f);
    return near ? RowsAvx2<false, true>(w, s, f) : RowsAvx2<false, false>(w, s, f);
}
#endif

} // namespace

void bmpRotImage(int x, int y, HClass<Bitmap> bitmap, unsigned angle, int scale) {
    if (scale == 0) return; // the corners would be divided by 0
    Source s;
    const Target f = zor_video::FrameTarget();
    if (!SourceOf(bitmap, s) || !f.visible()) return;
    Point* spans = zor_poly::spanTable();
    if (!spans) return;
    ZORVideoStatistics& st = zor_video::Stats();
    ++st.rotateCalls;
    const int64_t c = iCos(int(angle)), sn = iSin(int(angle));

    // The corners about the hot spot, clockwise on screen.
    const int64_t px[4] = {-s.hotX, s.width - s.hotX, s.width - s.hotX, -s.hotX};
    const int64_t qy[4] = {-s.hotY, -s.hotY, s.height - s.hotY, s.height - s.hotY};
    auto Clamp32 = [](int64_t v) {
        return int32_t(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
    };
    PolyOf<4> box;
    for (int i = 0; i < 4; ++i) {
        const int64_t p = px[i], q = qy[i];
        const int64_t X = (Low32((p * c) >> 3) + Low32((q * sn) >> 3)) / scale + 1;
        const int64_t Y = (Low32((q * c) >> 3) - Low32((p * sn) >> 3)) / scale + 1;
        box.v[i] = Point{Clamp32(x + (X >> 1)), Clamp32(y + (Y >> 1))};
    }
    const bool visible = zor_poly::clipPoly(box.poly(), true);
    st.rotateSteps += 2;
    if (!visible) return;

    // The inverse mapping in 1/1024 source pixel.
    const int64_t cs = (c * scale) >> 26, ss = (sn * scale) >> 26;
    const int64_t Px = x + f.offX, Py = y + f.offY;
    const int64_t dy = polyMinY - Py;
    int64_t u = int64_t(s.hotX) * 1024 - ss * dy, v = int64_t(s.hotY) * 1024 + cs * dy;
    const int64_t uLimit = s.width * 1024, vLimit = s.height * 1024;
    // The fast loops hold 32-bit positions and offsets (the vector lanes step by 8 pixels).
    const bool fits32 = uLimit <= INT32_MAX && vLimit <= INT32_MAX &&
                        s.width * s.height <= INT32_MAX && cs * 8 <= INT32_MAX &&
                        cs * 8 >= INT32_MIN && ss * 8 <= INT32_MAX && ss * 8 >= INT32_MIN;
    const int32_t last = std::min(polyStopIndex, PolyBufferEntries - 1);
#ifdef ZOR_BLIT_X86
    if (fits32 && UseAvx2()) {
        st.rotateSteps += RowsVector(RowWalk{spans, last, polyMinY, Px, u, v, cs, ss}, s, f);
        return;
    }
#endif
    uint32_t steps = 0;
    for (int32_t i = 0; i <= last; ++i, u -= ss, v += cs) {
        steps += 2;
        const int64_t row = int64_t(polyMinY) + i;
        if (row < f.top || row >= f.bottom) continue;
        const int64_t first = std::max<int64_t>(spans[i].x, f.left);
        const int64_t second = std::min<int64_t>(spans[i].y, f.right);
        if (second <= first) continue;
        const int64_t n = second - first;
        const int64_t u1 = u + (first - Px) * cs, v1 = v + (first - Px) * ss;
        int64_t lo = 0, hi = 0;
        InsideRun(u1, v1, n, cs, ss, uLimit, vLimit, lo, hi);
        if (hi <= lo) continue;
        if (s.multiplies()) steps += uint32_t(hi - lo);
        uint8_t* d = f.row(row) + first + lo;
        if (fits32)
            Span32(d, int32_t(hi - lo), s, int32_t(u1 + lo * cs), int32_t(v1 + lo * ss),
                   int32_t(cs), int32_t(ss));
        else
            SpanScalar(d, hi - lo, s, u1 + lo * cs, v1 + lo * ss, cs, ss);
    }
    st.rotateSteps += steps;
}
