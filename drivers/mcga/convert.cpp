// Palette conversion of the frame (see convert.h).
#include "convert.h"

#include <immintrin.h>

#include <cstring>

namespace zor_mcga {

namespace {

__attribute__((target("avx2"))) void BuildPairsAvx2(Palette& p) {
    const __m256i* lut = reinterpret_cast<const __m256i*>(p.lut);
    uint64_t* out = p.pairs.data();
    for (int b = 0; b < 256; ++b) {
        const __m256i high = _mm256_set1_epi64x(int64_t(uint64_t(p.lut[b]) << 32));
        for (int k = 0; k < 32; ++k) {
            const __m256i eight = _mm256_loadu_si256(lut + k);
            const __m256i lo = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(eight));
            const __m256i hi = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(eight, 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b * 256 + k * 8),
                                _mm256_or_si256(lo, high));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b * 256 + k * 8 + 4),
                                _mm256_or_si256(hi, high));
        }
    }
}

// Eight pixels from one 8-byte read of the frame: four pair look-ups.
__attribute__((target("avx2"), always_inline)) inline __m256i Eight(const uint8_t* s,
                                                                    const uint64_t* pairs) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    __m128i a = _mm_cvtsi64_si128(int64_t(pairs[v & 0xFFFF]));
    a = _mm_insert_epi64(a, int64_t(pairs[(v >> 16) & 0xFFFF]), 1);
    __m128i b = _mm_cvtsi64_si128(int64_t(pairs[(v >> 32) & 0xFFFF]));
    b = _mm_insert_epi64(b, int64_t(pairs[v >> 48]), 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

} // namespace

void BuildPairs(Palette& p) {
    if (HasAvx2()) {
        BuildPairsAvx2(p);
        return;
    }
    uint64_t* out = p.pairs.data();
    for (int b = 0; b < 256; ++b) {
        const uint64_t high = uint64_t(p.lut[b]) << 32;
        for (int a = 0; a < 256; ++a)
            out[b * 256 + a] = p.lut[a] | high;
    }
}

void ConvertScalar(uint32_t* dst, const uint8_t* src, size_t n, const Palette& p) {
    const uint64_t* pairs = p.pairs.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t s;
        std::memcpy(&s, src + i, 8); // little-endian: the first index is the low byte
        const uint64_t v[4] = {pairs[s & 0xFFFF], pairs[(s >> 16) & 0xFFFF],
                               pairs[(s >> 32) & 0xFFFF], pairs[s >> 48]};
        std::memcpy(dst + i, v, sizeof v);
    }
    for (; i < n; ++i)
        dst[i] = p.lut[src[i]];
}

__attribute__((target("avx2"))) void ConvertAvx2(uint32_t* dst, const uint8_t* src, size_t n,
                                                 const Palette& p) {
    const uint64_t* pairs = p.pairs.data();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = Eight(src + i, pairs), b = Eight(src + i + 8, pairs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), b);
    }
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), Eight(src + i, pairs));
    for (; i < n; ++i)
        dst[i] = p.lut[src[i]];
}

bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}

ConvertFn BestConvert(const char** name) {
    const bool avx2 = HasAvx2();
    if (name) *name = avx2 ? "avx2" : "scalar";
    return avx2 ? ConvertAvx2 : ConvertScalar;
}

} // namespace zor_mcga
