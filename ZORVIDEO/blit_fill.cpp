// The perspective texture fillers: bmpSideFill draws a textured vertical surface column by
// column, bmpFloorFill a textured floor row by row, into the spans the game left in
// polyBuffer, with the projection scale 2^zoomFactor. One division per column or row, then
// only additions per pixel; texture coordinates wrap with masks.
//
// Walls are drawn eight neighbouring columns at a time where they lie in the region: the
// columns' texels are formed for a band of rows and merged into the frame a row (eight
// bytes) at a time, so the frame is not written one byte per row and column. With AVX2 and
// a small texture, the texture is first stored by columns and the texels of 32 rows of a
// column are picked with byte shuffles.
//
// The set-up is done in 32-bit arithmetic that wraps (as the fixed-point formulas expect);
// divisions are done on 64-bit values so that no quotient can trap. Every span is cut to the
// clip region, only the span table's 768 entries are read, and the texture is addressed only
// inside its pixels.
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

// The texture's row step chosen once per span, not per pixel, with everything the loop
// reads in registers.
template <bool Shifted>
void FloorSpanScalar(uint8_t* d, int64_t n, const uint8_t* src, int64_t step, uint32_t u,
                     uint32_t w, uint32_t du, uint32_t dw) {
    for (int64_t k = 0; k < n; ++k, u += du, w += dw) {
        const int64_t r = (w >> 10) & 63;
        d[k] = src[(Shifted ? r << step : r * step) + ((u >> 10) & 63)];
    }
}

void FloorSpanScalar(uint8_t* d, int64_t n, const Source& t, uint32_t u, uint32_t w, uint32_t du,
                     uint32_t dw) {
    if (t.shift)
        FloorSpanScalar<true>(d, n, t.pixels, int64_t(t.shift), u, w, du, dw);
    else
        FloorSpanScalar<false>(d, n, t.pixels, t.width, u, w, du, dw);
}

#ifdef ZOR_BLIT_X86
// The eight texels at lane positions (U, W); the masks keep every offset inside the
// 64 x 64 texels.
__attribute__((target("avx2"), always_inline)) inline __m128i
FloorTexels(const uint8_t* src, __m256i U, __m256i W, __m256i m63, __m256i width, __m128i shift,
            bool shifted) {
    const __m256i col = _mm256_and_si256(_mm256_srli_epi32(U, 10), m63);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(W, 10), m63);
    const __m256i row = shifted ? _mm256_sll_epi32(r, shift) : _mm256_mullo_epi32(r, width);
    return BytesAt(src, _mm256_add_epi32(row, col));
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
// (Left uninitialised by default, so that a table of them costs nothing until filled.)
struct WallColumn {
    bool on;      // a non-zero denominator and rows to draw
    bool inside;  // the column lies in the region
    bool checked; // the rows' texture rows must be tested one by one
    uint32_t u;   // texture column (masked)
    int32_t step;
    int32_t first, second;
    uint32_t t;
};

// Cuts a column's rows to those whose texture row t >> 8 lies in 0 .. rows - 1. While the
// 32-bit position runs from first to last row without wrapping, those rows are one range
// found by division; otherwise the column keeps its rows and tests each.
void CutToTextureRows(WallColumn& c, uint32_t rows) {
    // j = t >> 8 lies in -2^23 .. 2^23 - 1, so j < rows is t < limit.
    const int64_t limit = int64_t(std::min<uint32_t>(rows, 0x00800000u)) << 8;
    const int64_t n = int64_t(c.second) - c.first;
    const int64_t t0 = int32_t(c.t), step = c.step;
    const int64_t last = t0 + (n - 1) * step;
    if (last < INT32_MIN || last > INT32_MAX) {
        c.checked = true;
        return;
    }
    if (t0 >= 0 && t0 < limit && last >= 0 && last < limit) return; // all inside
    int64_t lo = 0, hi = 0; // the rows first + lo .. first + hi - 1 are inside
    if (step > 0) {
        lo = t0 >= 0 ? 0 : (step - 1 - t0) / step;
        hi = t0 >= limit ? 0 : (limit - t0 + step - 1) / step;
    } else if (step < 0) {
        lo = t0 < limit ? 0 : (t0 - limit) / -step + 1;
        hi = t0 < 0 ? 0 : t0 / -step + 1;
    } else if (t0 >= 0 && t0 < limit) {
        hi = n;
    }
    hi = std::min(hi, n);
    if (hi <= lo) {
        c.on = false;
        return;
    }
    c.t += uint32_t(lo) * uint32_t(step);
    c.second = int32_t(c.first + hi);
    c.first = int32_t(c.first + lo);
}

// The texel of row j of a texture column, or 0 when j is outside 0 .. rows - 1.
inline uint8_t CheckedTexel(const Source& t, const uint8_t* column, uint32_t tt, uint32_t rows,
                            uint32_t jMask) {
    const int32_t j = int32_t(tt) >> 8;
    if (j < 0 || uint32_t(j) >= rows) return 0;
    return column[t.rowOffset(uint32_t(j) & jMask)];
}

void WallColumnScalar(const Target& f, const Source& t, const WallColumn& c, int64_t column,
                      uint32_t rows, uint32_t jMask) {
    const uint8_t* texColumn = t.pixels + c.u;
    const int64_t stride = f.stride, n = int64_t(c.second) - c.first;
    const uint32_t step = uint32_t(c.step);
    uint32_t tt = c.t;
    uint8_t* p = f.row(c.first) + column;
    if (c.checked) {
        for (int64_t k = 0; k < n; ++k, tt += step, p += stride)
            if (const uint8_t texel = CheckedTexel(t, texColumn, tt, rows, jMask)) *p = texel;
        return;
    }
    // Every row's texture row is in range: t is not negative, so t >> 8 needs no sign.
    if (const unsigned shift = t.shift) {
        for (int64_t k = 0; k < n; ++k, tt += step, p += stride)
            if (const uint8_t texel = texColumn[((tt >> 8) & jMask) << shift]) *p = texel;
    } else {
        const int64_t width = t.width;
        for (int64_t k = 0; k < n; ++k, tt += step, p += stride)
            if (const uint8_t texel = texColumn[int64_t((tt >> 8) & jMask) * width]) *p = texel;
    }
}

// The texels of n rows of a column whose texture rows are all in range, one every `gap`
// bytes from out.
inline void GatherColumn(uint8_t* out, int gap, const Source& t, const uint8_t* column, uint32_t tt,
                         uint32_t step, int n, uint32_t jMask) {
    const unsigned shift = t.shift;
    if (shift != 0 && shift <= 8) {
        // ((t >> 8) & mask) << shift in one shift and one mask.
        const unsigned down = 8 - shift;
        const uint32_t m = jMask << shift;
        // Four positions stepped apart, so no row waits for the one before.
        uint32_t t1 = tt + step, t2 = tt + 2 * step, t3 = tt + 3 * step;
        const uint32_t step4 = 4 * step;
        int k = 0;
        for (; k + 4 <= n; k += 4, out += 4 * gap) {
            out[0] = column[(tt >> down) & m];
            out[gap] = column[(t1 >> down) & m];
            out[2 * gap] = column[(t2 >> down) & m];
            out[3 * gap] = column[(t3 >> down) & m];
            tt += step4;
            t1 += step4;
            t2 += step4;
            t3 += step4;
        }
        for (; k < n; ++k, tt += step, out += gap)
            *out = column[(tt >> down) & m];
    } else {
        for (int k = 0; k < n; ++k, tt += step, out += gap)
            *out = column[t.rowOffset((tt >> 8) & jMask)];
    }
}

// Eight neighbouring columns, a band of rows at a time: each column's texels are gathered
// into its byte of each row of a buffer (0 where the column draws nothing), then each row
// is merged into the frame with one 8-byte read and write, the bytes that are 0 keeping the
// frame's pixels. All eight columns lie in the region.
class WallBands {
  public:
    WallBands(const Target& f, const Source& t, uint32_t rows, uint32_t jMask)
        : f_(f), t_(t), rows_(rows), jMask_(jMask) {}

    // The eight columns c[0..7], the first at frame column `column`.
    void draw(const WallColumn* c, int64_t column) const {
        int32_t r0 = INT32_MAX, r1 = INT32_MIN;
        for (int l = 0; l < 8; ++l)
            if (c[l].on) {
                r0 = std::min(r0, c[l].first);
                r1 = std::max(r1, c[l].second);
            }
        uint8_t band[Rows * 8];
        for (int32_t b0 = r0; b0 < r1; b0 += Rows) {
            const int32_t m = std::min<int32_t>(Rows, r1 - b0);
            gather(band, c, b0, m);
            merge(band, f_.row(b0) + column, m);
        }
    }

  private:
    static constexpr int Rows = 128;

    void gather(uint8_t* band, const WallColumn* c, int32_t b0, int32_t m) const {
        for (int l = 0; l < 8; ++l) {
            // Rows the column does not draw hold 0.
            int32_t a = b0, b = b0;
            if (c[l].on) {
                a = std::min(std::max(c[l].first, b0), b0 + m);
                b = std::max(a, std::min(c[l].second, b0 + m));
            }
            for (int32_t k = 0; k < a - b0; ++k)
                band[8 * k + l] = 0;
            for (int32_t k = b - b0; k < m; ++k)
                band[8 * k + l] = 0;
            if (a == b) continue;
            const uint8_t* texColumn = t_.pixels + c[l].u;
            const uint32_t step = uint32_t(c[l].step);
            const uint32_t tt = c[l].t + uint32_t(a - c[l].first) * step;
            uint8_t* out = band + (a - b0) * 8 + l;
            if (c[l].checked) {
                uint32_t tk = tt;
                for (int32_t k = a; k < b; ++k, tk += step, out += 8)
                    *out = CheckedTexel(t_, texColumn, tk, rows_, jMask_);
            } else {
                GatherColumn(out, 8, t_, texColumn, tt, step, b - a, jMask_);
            }
        }
    }

    void merge(const uint8_t* band, uint8_t* p, int32_t m) const {
        const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, top = 0x8080808080808080ull;
        for (int32_t r = 0; r < m; ++r, p += f_.stride) {
            uint64_t px, old;
            std::memcpy(&px, band + 8 * r, 8);
            std::memcpy(&old, p, 8);
            // The top bit of each byte that is not 0, widened to the byte.
            const uint64_t drawn = ((((px & low7) + low7) | px) & top) >> 7;
            const uint64_t keep = drawn * 0xFF;
            old = (old & ~keep) | (px & keep);
            std::memcpy(p, &old, 8);
        }
    }

    const Target& f_;
    const Source& t_;
    const uint32_t rows_, jMask_;
};

// The n columns from frame column column0: groups of eight in the region by the group
// drawer, the others one by one.
template <class Groups>
void WallColumns(const Groups& groups, const Target& f, const Source& t, const WallColumn* cols,
                 int32_t n, int64_t column0, uint32_t rows, uint32_t jMask) {
    for (int32_t k = 0; k < n;) {
        if (k + 8 <= n && cols[k].inside && cols[k + 7].inside) {
            groups.draw(cols + k, column0 + k);
            k += 8;
            continue;
        }
        if (cols[k].on) WallColumnScalar(f, t, cols[k], column0 + k, rows, jMask);
        ++k;
    }
}

#ifdef ZOR_BLIT_X86
// The lookup form, for a texture of at most WallTableBytes whose width is a power of two
// from 16 and whose height is 16, 32, 64 or 128: the texture is first stored column by
// column, so that a column's texels are H / 16 blocks of 16 bytes, and each column's texels
// for 32 rows are then picked in the lanes (one byte shuffle per block) and the eight
// columns of a group turned into rows in registers.
constexpr int64_t WallTableBytes = 16384;

bool LookupFits(const Source& t) {
    const int64_t h = t.height;
    return t.shift >= 4 && t.width * h <= WallTableBytes &&
           (h == 16 || h == 32 || h == 64 || h == 128);
}

// The 16 x 16 bytes in r transposed.
__attribute__((target("avx2"))) inline void Transpose16(__m128i* r) {
    __m128i a[16], b[16];
    for (int k = 0; k < 8; ++k) {
        a[2 * k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
    }
    // b[4m + q]: columns 4q .. 4q + 3, rows 4m .. 4m + 3 (a dword per column).
    for (int m = 0; m < 4; ++m) {
        b[4 * m] = _mm_unpacklo_epi16(a[4 * m], a[4 * m + 2]);
        b[4 * m + 1] = _mm_unpackhi_epi16(a[4 * m], a[4 * m + 2]);
        b[4 * m + 2] = _mm_unpacklo_epi16(a[4 * m + 1], a[4 * m + 3]);
        b[4 * m + 3] = _mm_unpackhi_epi16(a[4 * m + 1], a[4 * m + 3]);
    }
    for (int q = 0; q < 4; ++q) {
        const __m128i c0 = _mm_unpacklo_epi32(b[q], b[4 + q]),
                      c1 = _mm_unpackhi_epi32(b[q], b[4 + q]);
        const __m128i d0 = _mm_unpacklo_epi32(b[8 + q], b[12 + q]),
                      d1 = _mm_unpackhi_epi32(b[8 + q], b[12 + q]);
        r[4 * q] = _mm_unpacklo_epi64(c0, d0);
        r[4 * q + 1] = _mm_unpackhi_epi64(c0, d0);
        r[4 * q + 2] = _mm_unpacklo_epi64(c1, d1);
        r[4 * q + 3] = _mm_unpackhi_epi64(c1, d1);
    }
}

// table[u * height + j] = texel (u, j).
__attribute__((target("avx2"))) void StoreByColumns(const Source& t, uint8_t* table) {
    const int64_t w = t.width, h = t.height;
    __m128i r[16];
    for (int64_t j = 0; j < h; j += 16)
        for (int64_t u = 0; u < w; u += 16) {
            for (int i = 0; i < 16; ++i)
                r[i] =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.pixels + (j + i) * w + u));
            Transpose16(r);
            for (int i = 0; i < 16; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(table + (u + i) * h + j), r[i]);
        }
}

// The high eight bytes of x stored at q (any alignment).
__attribute__((target("avx2"))) inline void StoreHigh(uint8_t* q, __m128i x) {
    _mm_storeh_pi(reinterpret_cast<__m64*>(q), _mm_castsi128_ps(x));
}

// Rows 2r, 2r + 1 (from x's low and high halves) merged into the frame at q: 0 keeps the
// frame's pixel.
__attribute__((target("avx2"))) inline void MergeTwoRows(uint8_t* q, int64_t stride, __m128i x) {
    const __m128i old =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + stride)));
    const __m128i out = _mm_blendv_epi8(x, old, _mm_cmpeq_epi8(x, _mm_setzero_si128()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), out);
    StoreHigh(q + stride, out);
}

template <int H> class WallLookupAvx2 {
  public:
    WallLookupAvx2(const Target& f, const Source& t, const uint8_t* table, uint32_t rows,
                   uint32_t jMask)
        : f_(f), t_(t), table_(table), rows_(rows), jMask_(jMask) {}

    // The eight columns c[0..7], the first at frame column `column`; all in the region.
    __attribute__((target("avx2"))) void draw(const WallColumn* c, int64_t column) const {
        int32_t r0 = INT32_MAX, r1 = INT32_MIN;
        for (int l = 0; l < 8; ++l)
            if (c[l].on) {
                r0 = std::min(r0, c[l].first);
                r1 = std::max(r1, c[l].second);
            }
        if (r0 >= r1) return;
        // Each column's steps (16-bit) to the rows of the first position vector, and of 8 rows.
        __m256i laneSteps[8], eightSteps[8];
        for (int l = 0; l < 8; ++l) {
            const __m256i s = _mm256_set1_epi16(int16_t(c[l].step));
            laneSteps[l] = _mm256_mullo_epi16(
                s, _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23));
            eightSteps[l] = _mm256_slli_epi16(s, 3);
        }
        const int64_t stride = f_.stride;
        for (int32_t r = r0; r < r1; r += 32) {
            uint8_t* p = f_.row(r) + column;
            __m256i v[8];
            __m256i zeros = _mm256_setzero_si256();
            for (int l = 0; l < 8; ++l) {
                v[l] = texels(c[l], r, laneSteps[l], eightSteps[l]);
                zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi8(v[l], _mm256_setzero_si256()));
            }
            __m256i d[8];
            Transpose8x32(v, d);
            // d[i] holds rows 2i, 2i + 1 in its low half and 16 + 2i, 17 + 2i in its high half.
            if (r + 32 <= r1 && _mm256_testz_si256(zeros, zeros)) {
                for (int i = 0; i < 8; ++i) {
                    const __m128i lo = _mm256_castsi256_si128(d[i]),
                                  hi = _mm256_extracti128_si256(d[i], 1);
                    uint8_t* q = p + 2 * i * stride;
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), lo);
                    StoreHigh(q + stride, lo);
                    q += 16 * stride;
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), hi);
                    StoreHigh(q + stride, hi);
                }
            } else if (r + 32 <= r1) {
                for (int i = 0; i < 8; ++i) {
                    MergeTwoRows(p + 2 * i * stride, stride, _mm256_castsi256_si128(d[i]));
                    MergeTwoRows(p + (16 + 2 * i) * stride, stride,
                                 _mm256_extracti128_si256(d[i], 1));
                }
            } else {
                alignas(16) uint8_t rowsOut[32 * 8];
                for (int i = 0; i < 8; ++i) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(rowsOut + 16 * i),
                                    _mm256_castsi256_si128(d[i]));
                    _mm_store_si128(reinterpret_cast<__m128i*>(rowsOut + 128 + 16 * i),
                                    _mm256_extracti128_si256(d[i], 1));
                }
                uint8_t* q = p;
                for (int32_t k = 0; k < r1 - r; ++k, q += stride) {
                    const __m128i x =
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowsOut + 8 * k));
                    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
                    _mm_storel_epi64(
                        reinterpret_cast<__m128i*>(q),
                        _mm_blendv_epi8(x, old, _mm_cmpeq_epi8(x, _mm_setzero_si128())));
                }
            }
        }
    }

  private:
    // Column c's texels of rows r .. r + 31 (0 where it draws nothing), row k in byte k.
    __attribute__((target("avx2"))) __m256i texels(const WallColumn& c, int32_t r,
                                                   __m256i laneSteps, __m256i eightSteps) const {
        if (!c.on || c.second <= r || c.first >= r + 32) return _mm256_setzero_si256();
        const int32_t lo = std::max(c.first - r, 0), hi = std::min(c.second - r, 32);
        if (c.checked) {
            alignas(32) uint8_t b[32] = {};
            const uint8_t* column = t_.pixels + c.u;
            for (int32_t k = lo; k < hi; ++k)
                b[k] = CheckedTexel(t_, column, c.t + uint32_t(r + k - c.first) * uint32_t(c.step),
                                    rows_, jMask_);
            return _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
        }
        // The texture row j is bits 8 .. 14 of a row's position, which depend only on the
        // low 16 bits of the start and the step: the positions are stepped in 16-bit lanes,
        // rows 0 .. 7 and 16 .. 23 in the first vector, rows 8 .. 15 and 24 .. 31 in the
        // second, so that packing their top bytes gives the rows in order.
        const __m256i t0 = _mm256_add_epi16(
            _mm256_set1_epi16(int16_t(c.t + uint32_t(r - c.first) * uint32_t(c.step))), laneSteps);
        const __m256i t1 = _mm256_add_epi16(t0, eightSteps);
        const __m256i j = _mm256_and_si256(
            _mm256_packus_epi16(_mm256_srli_epi16(t0, 8), _mm256_srli_epi16(t1, 8)),
            _mm256_set1_epi8(char(jMask_)));
        // Each 16-byte block of the column picks by j's low four bits; bits 4, 5 and 6 then
        // choose between blocks (each moved to a byte's top bit for the blend).
        const uint8_t* column = table_ + int64_t(c.u) * H;
        __m256i x[H / 16];
        for (int b = 0; b < H / 16; ++b)
            x[b] = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(
                                           reinterpret_cast<const __m128i*>(column + 16 * b))),
                                       j);
        int blocks = H / 16;
        for (int bit = 4; blocks > 1; ++bit, blocks /= 2) {
            const __m256i choose = _mm256_slli_epi16(j, 7 - bit);
            for (int b = 0; b < blocks / 2; ++b)
                x[b] = _mm256_blendv_epi8(x[2 * b], x[2 * b + 1], choose);
        }
        if (lo == 0 && hi == 32) return x[0];
        const __m256i row =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i keep =
            _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(char(lo)), row),
                                _mm256_cmpgt_epi8(_mm256_set1_epi8(char(hi)), row));
        return _mm256_and_si256(x[0], keep);
    }

    // Eight vectors of 32 rows as 32 rows of eight bytes: d[i] holds rows 2i, 2i + 1 in its
    // low half and rows 16 + 2i, 17 + 2i in its high half.
    __attribute__((target("avx2"))) static void Transpose8x32(const __m256i* c, __m256i* d) {
        const __m256i a0 = _mm256_unpacklo_epi8(c[0], c[1]), a1 = _mm256_unpackhi_epi8(c[0], c[1]);
        const __m256i a2 = _mm256_unpacklo_epi8(c[2], c[3]), a3 = _mm256_unpackhi_epi8(c[2], c[3]);
        const __m256i a4 = _mm256_unpacklo_epi8(c[4], c[5]), a5 = _mm256_unpackhi_epi8(c[4], c[5]);
        const __m256i a6 = _mm256_unpacklo_epi8(c[6], c[7]), a7 = _mm256_unpackhi_epi8(c[6], c[7]);
        const __m256i b0 = _mm256_unpacklo_epi16(a0, a2), b1 = _mm256_unpackhi_epi16(a0, a2);
        const __m256i b2 = _mm256_unpacklo_epi16(a1, a3), b3 = _mm256_unpackhi_epi16(a1, a3);
        const __m256i b4 = _mm256_unpacklo_epi16(a4, a6), b5 = _mm256_unpackhi_epi16(a4, a6);
        const __m256i b6 = _mm256_unpacklo_epi16(a5, a7), b7 = _mm256_unpackhi_epi16(a5, a7);
        d[0] = _mm256_unpacklo_epi32(b0, b4);
        d[1] = _mm256_unpackhi_epi32(b0, b4);
        d[2] = _mm256_unpacklo_epi32(b1, b5);
        d[3] = _mm256_unpackhi_epi32(b1, b5);
        d[4] = _mm256_unpacklo_epi32(b2, b6);
        d[5] = _mm256_unpackhi_epi32(b2, b6);
        d[6] = _mm256_unpacklo_epi32(b3, b7);
        d[7] = _mm256_unpackhi_epi32(b3, b7);
    }

    const Target& f_;
    const Source& t_;
    const uint8_t* table_;
    const uint32_t rows_, jMask_;
};

#endif

} // namespace

void bmpSideFill(int x, int y, int* const v, HClass<Bitmap> texture, unsigned angle,
                 unsigned rows) {
    Source t;
    const Target f = zor_video::FrameTarget();
    Point* spans = zor_poly::spanTable();
    if (!v || !spans || !SourceOf(texture, t) || !f.visible()) return;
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
    [[maybe_unused]] int64_t drawn = 0; // pixels in the columns' rows
    for (int32_t k = 0; k < n; ++k, A = W32(int64_t(A) + Vz), B = W32(int64_t(B) + negC)) {
        WallColumn& cc = cols[k] = WallColumn{};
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
        CutToTextureRows(cc, rows);
        if (cc.on) drawn += cc.second - cc.first;
    }
#ifdef ZOR_BLIT_X86
    if (UseAvx2()) {
        // The lookup form pays for storing the texture by columns when the wall has at least
        // half as many pixels as the texture.
        alignas(32) uint8_t table[WallTableBytes];
        const bool lookup = LookupFits(t) && drawn * 2 >= t.width * t.height;
        if (lookup) StoreByColumns(t, table);
        const int64_t column0 = int64_t(polyMinY) + (from - polyStartIndex);
        switch (lookup ? t.height : 0) {
        case 16:
            WallColumns(WallLookupAvx2<16>(f, t, table, rows, jMask), f, t, cols, n, column0, rows,
                        jMask);
            break;
        case 32:
            WallColumns(WallLookupAvx2<32>(f, t, table, rows, jMask), f, t, cols, n, column0, rows,
                        jMask);
            break;
        case 64:
            WallColumns(WallLookupAvx2<64>(f, t, table, rows, jMask), f, t, cols, n, column0, rows,
                        jMask);
            break;
        case 128:
            WallColumns(WallLookupAvx2<128>(f, t, table, rows, jMask), f, t, cols, n, column0, rows,
                        jMask);
            break;
        default:
            WallColumns(WallBands(f, t, rows, jMask), f, t, cols, n, column0, rows, jMask);
        }
        return;
    }
#endif
    WallColumns(WallBands(f, t, rows, jMask), f, t, cols, n,
                int64_t(polyMinY) + (from - polyStartIndex), rows, jMask);
}

void bmpFloorFill(int x, int y, int* const v, HClass<Bitmap> texture, unsigned angle) {
    Source t;
    const Target f = zor_video::FrameTarget();
    Point* spans = zor_poly::spanTable();
    if (!v || !spans || !SourceOf(texture, t) || !f.visible()) return;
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
