// The shaded-span kernels of the Gouraud fillers: one span of n pixels from a 16.16 shade
// c stepping by dc, with one of the two dithers, pixel by pixel, (where the processor has
// AVX2) 32 pixels at a time or, for the two-level dither where it has AVX-512 with byte
// permutes, 64 at a time. Header-only so that the tests can check every kernel directly.
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zor_shade {

// The shaded spans. The base colour is folded into the shade (c' = c + (defaultColor << 16)),
// which leaves bits 13 and 15 alone, and the dither is added at bit 16, so each pixel is
// byte 2 of c' + delta:
//   Dither: delta = bit 15 << 16 when the pixel's column parity differs from the row's;
//   EnhEven, EnhOdd (the finer dither on even and odd span rows), with p the pixel's parity
//   within its span, h = bit 15, g = bit 13: ((p ^ q) & h) | (!p & g & q) - (!g & !q & p),
//   which is p ? h + g - 1 : 0 on an even row and p ? 0 : h | g on an odd one.
// `par` is the parity the rule uses for the first pixel written; it alternates.
enum Dither { Plain, EnhEven, EnhOdd };

constexpr uint32_t Bit16 = 0x10000;

template <Dither D> inline uint32_t shadeByte(uint32_t c, unsigned par) {
    uint32_t delta;
    if (D == Plain) {
        delta = (c << 1) & Bit16 & (0u - par);
    } else if (D == EnhEven) {
        delta = (((c << 1) & Bit16) + ((c << 3) & Bit16) - Bit16) & (0u - par);
    } else {
        delta = ((c << 1) | (c << 3)) & Bit16 & (par - 1u);
    }
    return (c + delta) >> 16;
}

template <Dither D>
void shadeSpanScalar(uint8_t* p, int64_t n, uint32_t c, uint32_t dc, unsigned par) {
    for (int64_t k = 0; k < n; ++k) {
        p[k] = uint8_t(shadeByte<D>(c, (par ^ unsigned(k)) & 1u));
        c += dc;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOR_SHADE_AVX2 1
#define ZOR_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The dither on 16-bit words holding bytes 1 and 2 of each shade (bit 15 of the shade is bit
// 7 of the word, bit 13 bit 5): the word plus delta at bit 8, whose high byte is the pixel.
// `odd` is all ones in the words whose rule parity is 1.
template <Dither D> ZOR_AVX2 __m256i dither16(__m256i w, __m256i odd) {
    const __m256i bit8 = _mm256_set1_epi16(0x100);
    __m256i d;
    if (D == Plain) {
        d = _mm256_and_si256(_mm256_slli_epi16(w, 1), _mm256_and_si256(odd, bit8));
    } else if (D == EnhEven) {
        d = _mm256_add_epi16(_mm256_and_si256(_mm256_slli_epi16(w, 1), bit8),
                             _mm256_and_si256(_mm256_slli_epi16(w, 3), bit8));
        d = _mm256_and_si256(_mm256_sub_epi16(d, bit8), odd);
    } else {
        d = _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(w, 1), _mm256_slli_epi16(w, 3)),
                             _mm256_andnot_si256(odd, bit8));
    }
    return _mm256_srli_epi16(_mm256_add_epi16(w, d), 8);
}

// Byte shuffles taking bytes 1 and 2 of each 32-bit lane to the 16-bit words at/2 ..
// at/2 + 3 of its 128-bit half (at is 0 or 8).
#define ZOR_PICK12_B(at, i)                                                                        \
    char((i) >= (at) && (i) < (at) + 8 ? 4 * (((i) - (at)) / 2) + 1 + ((i) - (at)) % 2 : 0x80)
#define ZOR_PICK12_HALF(at)                                                                        \
    ZOR_PICK12_B(at, 0), ZOR_PICK12_B(at, 1), ZOR_PICK12_B(at, 2), ZOR_PICK12_B(at, 3),            \
        ZOR_PICK12_B(at, 4), ZOR_PICK12_B(at, 5), ZOR_PICK12_B(at, 6), ZOR_PICK12_B(at, 7),        \
        ZOR_PICK12_B(at, 8), ZOR_PICK12_B(at, 9), ZOR_PICK12_B(at, 10), ZOR_PICK12_B(at, 11),      \
        ZOR_PICK12_B(at, 12), ZOR_PICK12_B(at, 13), ZOR_PICK12_B(at, 14), ZOR_PICK12_B(at, 15)
#define ZOR_PICK12(at) _mm256_setr_epi8(ZOR_PICK12_HALF(at), ZOR_PICK12_HALF(at))

// Four vectors of eight shades (pixels k .. k + 31 from shade c, rule parity par at k).
struct Lanes32 {
    __m256i c0, c1, c2, c3, odd; // odd: the parity pattern of the words made from them
};
ZOR_AVX2 Lanes32 lanesAt(uint32_t c, uint32_t dc, unsigned par) {
    Lanes32 l;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    l.c0 = _mm256_add_epi32(_mm256_set1_epi32(int(c)),
                            _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(dc))));
    l.c1 = _mm256_add_epi32(l.c0, _mm256_set1_epi32(int(8 * dc)));
    l.c2 = _mm256_add_epi32(l.c0, _mm256_set1_epi32(int(16 * dc)));
    l.c3 = _mm256_add_epi32(l.c0, _mm256_set1_epi32(int(24 * dc)));
    // The words alternate between even and odd pixels (each half holds pixels 4j .. 4j + 3
    // then 4j + 8 .. 4j + 11).
    l.odd = par ? _mm256_set1_epi32(0x0000FFFF) : _mm256_set1_epi32(int(0xFFFF0000u));
    return l;
}

// The 32 pixel bytes: bytes 1 and 2 of the shades gathered into words with one byte shuffle
// per vector, dithered sixteen at a time, the high bytes packed and put in order.
template <Dither D> ZOR_AVX2 __m256i pixels32(const Lanes32& l) {
    const __m256i lo = ZOR_PICK12(0), hi = ZOR_PICK12(8);
    const __m256i w01 =
        _mm256_or_si256(_mm256_shuffle_epi8(l.c0, lo), _mm256_shuffle_epi8(l.c1, hi));
    const __m256i w23 =
        _mm256_or_si256(_mm256_shuffle_epi8(l.c2, lo), _mm256_shuffle_epi8(l.c3, hi));
    const __m256i r = _mm256_packus_epi16(dither16<D>(w01, l.odd), dither16<D>(w23, l.odd));
    return _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The lanes moved on by k pixels.
ZOR_AVX2 Lanes32 lanesPlus(const Lanes32& l, uint32_t kdc, bool oddK) {
    const __m256i d = _mm256_set1_epi32(int(kdc));
    const __m256i flip = oddK ? _mm256_set1_epi32(-1) : _mm256_setzero_si256();
    return {_mm256_add_epi32(l.c0, d), _mm256_add_epi32(l.c1, d), _mm256_add_epi32(l.c2, d),
            _mm256_add_epi32(l.c3, d), _mm256_xor_si256(l.odd, flip)};
}

// Spans of 32 pixels or more: the first and the last 32 pixels with one unaligned store each,
// the ones between with stores on 32-byte boundaries (overlapping pixels get the same value
// twice); shorter spans pixel by pixel.
template <Dither D>
__attribute__((target("avx2"))) inline void shadeSpanAvx2(uint8_t* p, int64_t n, uint32_t c,
                                                          uint32_t dc, unsigned par) {
    if (n < 32) {
        if (n < 8) {
            shadeSpanScalar<D>(p, n, c, dc, par);
            return;
        }
        // One block into a buffer, then its first n bytes as two overlapping copies.
        alignas(32) uint8_t block[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(block), pixels32<D>(lanesAt(c, dc, par)));
        const int64_t half = n >= 16 ? 16 : 8;
        std::memcpy(p, block, size_t(half));
        std::memcpy(p + n - half, block + n - half, size_t(half));
        return;
    }
    const Lanes32 first = lanesAt(c, dc, par);
    Lanes32 l = first;
    const __m256i step = _mm256_set1_epi32(int(32 * dc));
    int64_t k = 0;
    for (; k + 32 <= n; k += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), pixels32<D>(l));
        l.c0 = _mm256_add_epi32(l.c0, step);
        l.c1 = _mm256_add_epi32(l.c1, step);
        l.c2 = _mm256_add_epi32(l.c2, step);
        l.c3 = _mm256_add_epi32(l.c3, step);
    }
    if (k < n) {
        const int64_t last = n - 32;
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(p + last),
            pixels32<D>(lanesPlus(first, uint32_t(uint64_t(last)) * dc, (last & 1) != 0)));
    }
}

inline bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The two-level dither without a dither step: c + 0x8000 carries into bit 16 exactly when
// bit 15 of c is set, so a pixel whose rule parity is 1 is byte 2 of c + 0x8000. That
// offset goes into the lanes once per span (64 pixels a step keeps every lane's parity), and
// the loop only adds and picks byte 2 of each lane; the span's last partial block is one
// masked store.
#define ZOR_SHADE_AVX512 1
#define ZOR_AVX512_TARGET target("avx512f,avx512bw,avx512vbmi,bmi2")

// Byte 2 of the 64 lanes of four vectors, in order.
__attribute__((ZOR_AVX512_TARGET, always_inline)) inline __m512i byte2Of64(__m512i l0, __m512i l1,
                                                                           __m512i l2, __m512i l3) {
    // The same picks for both halves: the first pair's bytes are kept in the low half, the
    // second pair's in the high half.
    const __m512i pick =
        _mm512_setr_epi32(0x0E0A0602, 0x1E1A1612, 0x2E2A2622, 0x3E3A3632, 0x4E4A4642, 0x5E5A5652,
                          0x6E6A6662, 0x7E7A7672, 0x0E0A0602, 0x1E1A1612, 0x2E2A2622, 0x3E3A3632,
                          0x4E4A4642, 0x5E5A5652, 0x6E6A6662, 0x7E7A7672);
    return _mm512_mask_blend_epi8(~uint64_t(0) << 32, _mm512_permutex2var_epi8(l0, pick, l1),
                                  _mm512_permutex2var_epi8(l2, pick, l3));
}

__attribute__((ZOR_AVX512_TARGET)) inline void shadePlainAvx512(uint8_t* p, int64_t n, uint32_t c,
                                                                uint32_t dc, unsigned par) {
    if (n <= 0) return;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // 0x8000 in the lanes of rule parity 1: the odd pixels when par is 0, else the even.
    const int h = 0x8000;
    const __m512i off = (par & 1u)
                            ? _mm512_setr_epi32(h, 0, h, 0, h, 0, h, 0, h, 0, h, 0, h, 0, h, 0)
                            : _mm512_setr_epi32(0, h, 0, h, 0, h, 0, h, 0, h, 0, h, 0, h, 0, h);
    const __m512i c0 =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_set1_epi32(int(c)),
                                          _mm512_mullo_epi32(lane, _mm512_set1_epi32(int(dc)))),
                         off);
    __m512i l0 = c0, l1 = _mm512_add_epi32(c0, _mm512_set1_epi32(int(16 * dc))),
            l2 = _mm512_add_epi32(c0, _mm512_set1_epi32(int(32 * dc))),
            l3 = _mm512_add_epi32(c0, _mm512_set1_epi32(int(48 * dc)));
    const __m512i step = _mm512_set1_epi32(int(64 * dc));
    int64_t k = 0;
    for (; k + 64 <= n; k += 64) {
        _mm512_storeu_si512(p + k, byte2Of64(l0, l1, l2, l3));
        l0 = _mm512_add_epi32(l0, step);
        l1 = _mm512_add_epi32(l1, step);
        l2 = _mm512_add_epi32(l2, step);
        l3 = _mm512_add_epi32(l3, step);
    }
    if (k < n)
        _mm512_mask_storeu_epi8(p + k, _bzhi_u64(~uint64_t(0), unsigned(n - k)),
                                byte2Of64(l0, l1, l2, l3));
}

inline bool haveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
    return have;
}
#endif

// The kernel for a dither on this processor.
using SpanKernel = void (*)(uint8_t* p, int64_t n, uint32_t c, uint32_t dc, unsigned par);
template <Dither D> inline SpanKernel spanKernel() {
#ifdef ZOR_SHADE_AVX2
    if (D == Plain && haveAvx512()) return &shadePlainAvx512;
    if (haveAvx2()) return &shadeSpanAvx2<D>;
#endif
    return &shadeSpanScalar<D>;
}

} // namespace zor_shade
