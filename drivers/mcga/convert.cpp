// Palette conversion of the frame (see convert.h).
#include "convert.h"

#include <immintrin.h>

#include <cstring>

namespace zor_mcga {

namespace {

// Frame bytes turned into table positions per stretch (a multiple of 32).
constexpr size_t Stretch = 512;

// Fills the same table as the plain loop in BuildPairs, but in storage order: row d holds the
// pairs whose second index is a + d (mod 256), four entries per step. Call it only when HasAvx2 is
// true.
__attribute__((target("avx2"))) void BuildPairsAvx2(Palette& p) {
    // The colours twice over, so that lut[a + d] needs no wrap.
    alignas(32) uint32_t twice[512];
    std::memcpy(twice, p.lut, sizeof p.lut);
    std::memcpy(twice + 256, p.lut, sizeof p.lut);
    uint64_t* out = p.pairs.data();
    for (int d = 0; d < 256; ++d) {
        for (int a = 0; a < 256; a += 4) {
            const __m256i lo =
                _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(twice + a)));
            // The last read, a = 252 with d = 255, takes twice[507] to twice[510], still inside
            // the doubled colours; twice[507] is lut[251], the wrapped index.
            const __m256i hi = _mm256_cvtepu32_epi64(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(twice + a + d)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + d * 256 + a),
                                _mm256_or_si256(lo, _mm256_slli_epi64(hi, 32)));
        }
    }
}

// Table positions of the m bytes from s (m a multiple of 16), as 16-bit words w - (w << 8).
void IndexesSse2(uint8_t* out, const uint8_t* s, size_t m) {
    // Bytes 10, 12 form the word 0x0C0A; minus 0x0A00 that is 0x020A, which is PairIndex(10, 12).
    // Bytes 12, 10 give 0xFE0C, the difference -2 wrapping to 0xFE. The low byte stays intact
    // because the subtracted word ends in zeros.
    for (size_t k = 0; k < m; k += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        // The aligned store requires `out` on a 16-byte boundary; the source may start anywhere.
        _mm_store_si128(reinterpret_cast<__m128i*>(out + k),
                        _mm_sub_epi16(w, _mm_slli_epi16(w, 8)));
    }
}

__attribute__((target("avx2"))) void IndexesAvx2(uint8_t* out, const uint8_t* s, size_t m) {
    size_t k = 0;
    for (; k + 32 <= m; k += 32) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + k),
                           _mm256_sub_epi16(w, _mm256_slli_epi16(w, 8)));
    }
    // A multiple of 16 can leave one 16-byte block, which the SSE2 version finishes.
    if (k < m) IndexesSse2(out + k, s + k, m - k);
}

// Eight pixels from four table positions (one 8-byte read).
__attribute__((target("avx2"), always_inline)) inline __m256i Eight(const uint8_t* s,
                                                                    const uint64_t* pairs) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    __m128i a = _mm_cvtsi64_si128(int64_t(pairs[v & 0xFFFF]));
    a = _mm_insert_epi64(a, int64_t(pairs[(v >> 16) & 0xFFFF]), 1);
    __m128i b = _mm_cvtsi64_si128(int64_t(pairs[(v >> 32) & 0xFFFF]));
    b = _mm_insert_epi64(b, int64_t(pairs[v >> 48]), 1);
    // `a` holds pixels 0 to 3 and `b` pixels 4 to 7, so the result is in frame order.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

} // namespace

// Must run after a change to `lut` and before the next conversion: the converters take whole
// blocks from `pairs` but leftover pixels straight from `lut`, so a stale table would mix old and
// new colours.
void BuildPairs(Palette& p) {
    if (HasAvx2()) {
        BuildPairsAvx2(p);
        return;
    }
    uint64_t* out = p.pairs.data();
    for (unsigned b = 0; b < 256; ++b) {
        const uint64_t high = uint64_t(p.lut[b]) << 32;
        for (unsigned a = 0; a < 256; ++a)
            out[PairIndex(a, b)] = p.lut[a] | high;
    }
}

void ConvertScalar(uint32_t* dst, const uint8_t* src, size_t n, const Palette& p) {
    const uint64_t* pairs = p.pairs.data();
    alignas(16) uint8_t index[Stretch];
    size_t i = 0;
    while (n - i >= 16) {
        // Whole blocks of 16 only: n = 1000 goes as 512, then 480, and leaves 8 pixels to the last
        // loop.
        const size_t m = n - i < Stretch ? (n - i) & ~size_t(15) : Stretch;
        IndexesSse2(index, src + i, m);
        for (size_t k = 0; k < m; k += 8) {
            uint64_t s;
            std::memcpy(&s, index + k, 8); // little-endian: the first position is the low word
            const uint64_t v[4] = {pairs[s & 0xFFFF], pairs[(s >> 16) & 0xFFFF],
                                   pairs[(s >> 32) & 0xFFFF], pairs[s >> 48]};
            // Eight position bytes stand for eight source pixels, so k serves as both byte offset
            // in `index` and pixel offset in `dst`.
            std::memcpy(dst + i + k, v, sizeof v);
        }
        i += m;
    }
    // At most 15 pixels remain, looked up singly, so any n works, odd or zero.
    for (; i < n; ++i)
        dst[i] = p.lut[src[i]];
}

// Works in the same stretches as ConvertScalar and gives the same pixels; only the look-ups are
// gathered into 32-byte stores. The processor must support AVX2.
__attribute__((target("avx2"))) void ConvertAvx2(uint32_t* dst, const uint8_t* src, size_t n,
                                                 const Palette& p) {
    const uint64_t* pairs = p.pairs.data();
    alignas(32) uint8_t index[Stretch];
    size_t i = 0;
    while (n - i >= 16) {
        const size_t m = n - i < Stretch ? (n - i) & ~size_t(15) : Stretch;
        IndexesAvx2(index, src + i, m);
        uint32_t* d = dst + i;
        for (size_t k = 0; k < m; k += 16) {
            const __m256i a = Eight(index + k, pairs), b = Eight(index + k + 8, pairs);
            // Unaligned stores, as `dst` may be any pixel row.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k + 8), b);
        }
        i += m;
    }
    for (; i < n; ++i)
        dst[i] = p.lut[src[i]];
}

bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}

// `name` may be null; otherwise it receives a string literal, which the caller must not free.
ConvertFn BestConvert(const char** name) {
    const bool avx2 = HasAvx2();
    if (name) *name = avx2 ? "avx2" : "scalar";
    return avx2 ? ConvertAvx2 : ConvertScalar;
}

} // namespace zor_mcga
