// Row kernels and clip rectangles (see bitmap_rows.h).
#include "bitmap_rows.h"
#include "video_internal.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Other processors leave this undefined, which #if reads as 0, so only the byte loops are built
// there.
#define ZOR_X86 1
#endif

namespace zor_video {

namespace {

// Byte loops without branches on the pixel values: glyph and sprite edges would make
// such branches mispredict about every other pixel.
void TransparentScalar(uint8_t* dst, const uint8_t* src, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t v = src[i];
        // The comparison gives 0 or 1, and negating it makes a mask of 0x00 or 0xFF. With 7 in the
        // frame, v = 0 gives (7 & 0xFF) | 0 = 7, and v = 5 gives (7 & 0) | 5 = 5.
        const uint8_t keep = uint8_t(-(v == 0));
        dst[i] = uint8_t((dst[i] & keep) | v);
    }
}

void TintedScalar(uint8_t* dst, const uint8_t* src, int n, uint8_t colour) {
    // Colour 1 adds 0, which makes the tint a plain transparent copy; colour 0 wraps to 255, which
    // lowers each value by one.
    const uint8_t add = uint8_t(colour - 1);
    for (int i = 0; i < n; ++i) {
        const uint8_t v = src[i];
        const uint8_t keep = uint8_t(-(v == 0));
        // The mask comes from the source byte, not from the sum, because the sum may wrap to 0 and
        // is still written: v = 250 with colour 7 stores 0.
        dst[i] = uint8_t((dst[i] & keep) | (uint8_t(v + add) & ~keep));
    }
}

#if ZOR_X86
// 16 bytes at a time: where the source is 0 the old destination byte stays. A block of
// only zeros is not written at all. Both copies depend only on the source byte, so doing
// a byte twice gives the same result: the last block of a row overlaps the one before
// instead of falling back to bytes.
void TransparentSse2(uint8_t* dst, const uint8_t* src, int n) {
    // Besides handling short rows, this keeps the tail block at n - 16 from starting before the
    // row.
    if (n < 16) return TransparentScalar(dst, src, n);
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i clear = _mm_cmpeq_epi8(s, zero);
        int m = _mm_movemask_epi8(clear);
        if (m == 0xFFFF) continue;
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        // With no zero in the block nothing of the old row survives, so the destination need not
        // be loaded.
        if (m == 0) {
            _mm_storeu_si128(d, s);
            continue;
        }
        __m128i old = _mm_loadu_si128(d);
        _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(clear, old), _mm_andnot_si128(clear, s)));
    }
    // For n = 20 the loop covers bytes 0 to 15 and this block covers 4 to 19. The nested call gets
    // exactly 16 bytes, so its own loop finishes them and it goes no deeper.
    if (i < n) TransparentSse2(dst + n - 16, src + n - 16, 16);
}

void TintedSse2(uint8_t* dst, const uint8_t* src, int n, uint8_t colour) {
    if (n < 16) return TintedScalar(dst, src, n, colour);
    const __m128i zero = _mm_setzero_si128();
    const __m128i add = _mm_set1_epi8(char(colour - 1));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i clear = _mm_cmpeq_epi8(s, zero);
        if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        __m128i old = _mm_loadu_si128(d);
        __m128i v = _mm_add_epi8(s, add);
        _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(clear, old), _mm_andnot_si128(clear, v)));
    }
    // Bytes in the overlap are tinted again from the source, not from the destination, so the
    // colour is not added twice.
    if (i < n) TintedSse2(dst + n - 16, src + n - 16, 16, colour);
}

// The attribute allows AVX2 instructions in this function alone, so it may only run after the
// processor check in Choose.
__attribute__((target("avx2"))) void TransparentAvx2(uint8_t* dst, const uint8_t* src, int n) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i clear = _mm256_cmpeq_epi8(s, zero);
        unsigned m = unsigned(_mm256_movemask_epi8(clear));
        if (m == 0xFFFFFFFFu) continue;
        __m256i* d = reinterpret_cast<__m256i*>(dst + i);
        if (m == 0) {
            _mm256_storeu_si256(d, s);
            continue;
        }
        // The blend takes the old destination byte where the mask byte has its top bit set, that
        // is, where the source is 0.
        _mm256_storeu_si256(d, _mm256_blendv_epi8(s, _mm256_loadu_si256(d), clear));
    }
    if (i < n) {
        // The rest (fewer than 32 bytes): one 32-byte block ending at n when the row has
        // one, else 16-byte blocks.
        if (n >= 32) {
            // For n = 70 the loop stops at 64 and this block covers bytes 38 to 69.
            TransparentAvx2(dst + n - 32, src + n - 32, 32);
        } else {
            // Here n is below 32, so the loop never ran, i is still 0 and the whole row is passed
            // on.
            TransparentSse2(dst + i, src + i, n - i);
        }
    }
}

__attribute__((target("avx2"))) void TintedAvx2(uint8_t* dst, const uint8_t* src, int n,
                                                uint8_t colour) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i add = _mm256_set1_epi8(char(colour - 1));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i clear = _mm256_cmpeq_epi8(s, zero);
        if (unsigned(_mm256_movemask_epi8(clear)) == 0xFFFFFFFFu) continue;
        __m256i* d = reinterpret_cast<__m256i*>(dst + i);
        __m256i v = _mm256_add_epi8(s, add);
        // A zero source byte leaves colour - 1 in v, so the blend must put the old byte back
        // there.
        _mm256_storeu_si256(d, _mm256_blendv_epi8(v, _mm256_loadu_si256(d), clear));
    }
    if (i < n) {
        if (n >= 32)
            TintedAvx2(dst + n - 32, src + n - 32, 32, colour);
        else
            TintedSse2(dst + i, src + i, n - i, colour);
    }
}
#endif

struct Kernels {
    void (*transparent)(uint8_t*, const uint8_t*, int);
    void (*tinted)(uint8_t*, const uint8_t*, int, uint8_t);
};

Kernels Choose() {
#if ZOR_X86
    // GCC requires this call before the feature test when the code can run ahead of static
    // constructors.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return {TransparentAvx2, TintedAvx2};
    return {TransparentSse2, TintedSse2};
#else
    return {TransparentScalar, TintedScalar};
#endif
}

const Kernels& Active() {
    // The processor is tested on the first call only; C++ makes this initialisation happen once
    // even when several threads arrive together.
    static const Kernels k = Choose();
    return k;
}

} // namespace

void CopyRowTransparent(uint8_t* dst, const uint8_t* src, int n) {
    // Short rows skip the indirect call, as the vector kernels would hand them to the byte loop
    // anyway. An n of 0 or less writes nothing.
    if (n >= 16)
        Active().transparent(dst, src, n);
    else
        TransparentScalar(dst, src, n);
}

void CopyRowTinted(uint8_t* dst, const uint8_t* src, int n, uint8_t colour) {
    if (n >= 16)
        Active().tinted(dst, src, n, colour);
    else
        TintedScalar(dst, src, n, colour);
}

void CopyRectTinted(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int n, int rows,
                    uint8_t colour, const uint8_t* srcEnd, const uint8_t* dstEnd) {
#if ZOR_X86
    if (n < 16) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i add = _mm_set1_epi8(char(colour - 1));
        // 0xFF in the columns right of the rectangle: those destination bytes stay.
        const __m128i inside =
            _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm_set1_epi8(char(n)));
        // For n = 5, bytes 0 to 4 are 0 here and bytes 5 to 15 are 0xFF.
        const __m128i right = _mm_cmpeq_epi8(inside, zero);
        for (int r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
            // Tested for each row because the pointers advance. With 8-byte rows packed at stride
            // 8, the last source row has only 8 bytes left and goes byte by byte, while the one
            // before it has exactly 16 and is loaded whole.
            if (srcEnd - src < 16 || dstEnd - dst < 16) {
                TintedScalar(dst, src, n, colour);
                continue;
            }
            __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            __m128i keep = _mm_or_si128(_mm_cmpeq_epi8(s, zero), right);
            __m128i* d = reinterpret_cast<__m128i*>(dst);
            __m128i old = _mm_loadu_si128(d);
            __m128i v = _mm_add_epi8(s, add);
            // All 16 bytes are stored, including those right of the rectangle, so nothing else may
            // change them between the load and this store.
            _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, v)));
        }
        return;
    }
#else
    (void)srcEnd;
    (void)dstEnd;
#endif
    // The end pointers are not needed here, since the row kernels stay within the n bytes of each
    // row.
    for (int r = 0; r < rows; ++r, dst += dstStride, src += srcStride)
        CopyRowTinted(dst, src, n, colour);
}

} // namespace zor_video
