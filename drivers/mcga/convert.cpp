// Palette conversion of the frame (see convert.h). The table look-up is the bound: one
// index byte and one table entry per pixel; the AVX2 versions save the per-pixel stores.
#include "convert.h"

#include <immintrin.h>

namespace zor_mcga {

void ConvertScalar(uint32_t* dst, const uint8_t* src, size_t n, const uint32_t* lut) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = lut[src[i]];
        dst[i + 1] = lut[src[i + 1]];
        dst[i + 2] = lut[src[i + 2]];
        dst[i + 3] = lut[src[i + 3]];
    }
    for (; i < n; ++i)
        dst[i] = lut[src[i]];
}

namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i Eight(const uint8_t* s,
                                                                    const uint32_t* lut) {
    __m128i a = _mm_cvtsi32_si128(int(lut[s[0]]));
    a = _mm_insert_epi32(a, int(lut[s[1]]), 1);
    a = _mm_insert_epi32(a, int(lut[s[2]]), 2);
    a = _mm_insert_epi32(a, int(lut[s[3]]), 3);
    __m128i b = _mm_cvtsi32_si128(int(lut[s[4]]));
    b = _mm_insert_epi32(b, int(lut[s[5]]), 1);
    b = _mm_insert_epi32(b, int(lut[s[6]]), 2);
    b = _mm_insert_epi32(b, int(lut[s[7]]), 3);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

} // namespace

__attribute__((target("avx2"))) void ConvertAvx2(uint32_t* dst, const uint8_t* src, size_t n,
                                                 const uint32_t* lut) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), Eight(src + i, lut));
    ConvertScalar(dst + i, src + i, n - i, lut);
}

__attribute__((target("avx2"))) void ConvertAvx2Stream(uint32_t* dst, const uint8_t* src, size_t n,
                                                       const uint32_t* lut) {
    size_t i = 0;
    // Up to the first 32-byte boundary with plain stores.
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31) != 0) {
        dst[i] = lut[src[i]];
        ++i;
    }
    if ((reinterpret_cast<uintptr_t>(dst + i) & 3) != 0) { // not even 4-byte aligned
        ConvertAvx2(dst + i, src + i, n - i, lut);
        return;
    }
    for (; i + 8 <= n; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), Eight(src + i, lut));
    _mm_sfence();
    ConvertScalar(dst + i, src + i, n - i, lut);
}

bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}

ConvertFn BestConvert(size_t pixels, const char** name) {
    const char* chosen = "scalar";
    ConvertFn fn = ConvertScalar;
    if (HasAvx2()) {
        // Frames whose ARGB copy outgrows a typical second-level cache go past it.
        if (pixels * 4 > 512 * 1024) {
            chosen = "avx2-stream";
            fn = ConvertAvx2Stream;
        } else {
            chosen = "avx2";
            fn = ConvertAvx2;
        }
    }
    if (name) *name = chosen;
    return fn;
}

} // namespace zor_mcga
