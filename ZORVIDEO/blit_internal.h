// What the scaled and transformed blitters share: the source bitmap as read (pixels, size,
// row shift), the drawing target of the frame, the shade-table column of a shade, the kernel
// choice, and the axis-aligned drawer behind every zoom and scale member.
//
// Coordinates are 64-bit throughout: a caller point plus the region's origin, or a hot spot
// divided by a small step, leaves the 32-bit range, and the clipping then works on the exact
// values instead of wrapped ones.
#pragma once
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <zor/bitmap.h>
#include <zor/blit.h>
#include <zor/video.h>

#include "draw_target.h"

namespace zor_blit {

// A source bitmap as the blitters read it.
struct Source {
    const uint8_t* pixels = nullptr;
    int64_t width = 0, height = 0;
    int hotX = 0, hotY = 0;
    // The row shift when the record's width shift is set and matches the width, else 0
    // (rows are then formed by multiplication).
    unsigned shift = 0;
    int64_t rowOffset(int64_t r) const { return shift ? r << shift : r * width; }
    bool multiplies() const { return shift == 0; }
};
// False when the handle designates no bitmap, the bitmap has no pixels, or its header
// claims more pixels than its block holds.
bool SourceOf(HClass<Bitmap> bitmap, Source& s);

// The blitters draw into the frame under the Screen's top clip region (draw_target.h).
using zor_video::Target;

// shade(c, s) = ShadeBase(s)[c * 64]. Shades beyond the tables' range -63 .. 64 use its
// ends, so no shade reads past a table. Null while the tables are not loaded.
inline const uint8_t* ShadeBase(int s) {
    if (!ZORVideo::shadeDark || !ZORVideo::shadeLight) return nullptr;
    if (s > 64) s = 64;
    if (s < -63) s = -63;
    return s >= 1 ? ZORVideo::shadeDark + (s - 1) : ZORVideo::shadeLight + (-s);
}

// True when the vector kernels are in use (the processor has them and they are chosen).
bool UseAvx2();

// One destination axis of an axis-aligned blit: the destination coordinates d0, d0 + dir,
// d0 + 2 dir ... take the source positions p0, p0 + dp, ... (16.16; the source index is
// p >> 16) while the position lies in [0, limit) and the coordinate in the clip range.
struct Axis {
    int64_t d0 = 0;
    int dir = 1;
    int64_t p0 = 0, dp = 0x10000, limit = 0;
};
// An axis cut to the clip range [lo, hi) and turned to run upward: `count` coordinates
// from `start`, the first taking source position p0, each next one p0 + dp.
struct Run {
    int64_t start = 0, count = 0, p0 = 0, dp = 0;
};
Run Place(const Axis& a, int64_t lo, int64_t hi);

// What the drawer does with source value v (v != 0; 0 always leaves the pixel):
//   Copy        the pixel becomes v;
//   ShadeSource the pixel becomes lut[v];
//   ShadeFrame  the pixel c becomes shadeOf[v][c * 64] (shadeOf[v] null: left).
struct PixelOp {
    enum Kind { Copy, ShadeSource, ShadeFrame } kind = Copy;
    const uint8_t* lut = nullptr;
    const uint8_t* const* shadeOf = nullptr;
};

// Draws the rectangle x.start .. + x.count by y.start .. + y.count: frame pixel (i, j) takes
// source column x-position i and row y-position j, or, when `turned`, source row i and
// column j.
void DrawAxes(const Source& s, const Target& f, const Run& x, const Run& y, bool turned,
              const PixelOp& op);

#if defined(__x86_64__) || defined(__i386__)
// The eight source bytes at the 32-bit offsets in `off` (each inside the source), in the low
// half of a vector: the offsets taken out two at a time and each byte loaded straight into a
// vector half, which beats both the gather and joining the bytes in general registers.
__attribute__((target("avx2"), always_inline)) inline __m128i BytesAt(const uint8_t* src,
                                                                      __m256i off) {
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
#endif

} // namespace zor_blit
