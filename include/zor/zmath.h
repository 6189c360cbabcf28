// Fixed-point math tables of Mathkt7w: sine and cosine of 16-bit angles (12.20 fixed
// point), the arc-tangent object Atan with its inline lookups, the square-root table
// object Sqrt, the bicubic Bezier patch and the optional perturbation table.
//
// Angles count 1/65536 of a full turn (0x4000 is a right angle); only the low 16 bits
// of an angle matter. Tangents are 16.16 fixed point (65536 is 1.0).
#pragma once
#include <cstdint>
#include <cstring>
#include <zor/export.h>

extern "C" {
// Sine and cosine of an angle, 12.20 fixed point (1.0 = 0x100000).
ZOR_MATH_API int iSin(int angle);
ZOR_MATH_API int iCos(int angle);

// Value at (u, v) of the bicubic Bezier patch with the 16 control values p0 ... p15,
// given row by row: u runs along a row, v across the rows.
ZOR_MATH_API float bezPatchCoeff(float u, float v, float p0, float p1, float p2, float p3, float p4,
                                 float p5, float p6, float p7, float p8, float p9, float p10,
                                 float p11, float p12, float p13, float p14, float p15);

// The 524,288-byte perturbation table read from "turbulen.bin"; null while disabled.
ZOR_MATH_API extern int* iPerturbationTable;
// Loads the table (once; a second call while enabled does nothing). 0xFF on success,
// 0 when the file is missing or shorter than the table or no memory is left.
ZOR_MATH_API signed char enablePerturbation();
// Frees the table; nothing when it is not loaded.
ZOR_MATH_API void disablePerturbation();
}

// Arc tangent from 128 samples, four per binary octave of the tangent: entry 4k + j
// belongs to the tangent 2^k + j * (2^k / 4). Built when the library is loaded.
class ZORAtan {
  public:
    int32_t table[128];

    // Arc tangent of a 16.16 tangent, -16383 ... 16383 (a quarter turn is 16384).
    // The most negative 32-bit value has no magnitude and lies outside the domain; it
    // gives -29 here.
    int OfTangent(int t) const {
        const bool negative = t < 0;
        // Magnitude formed without overflow; the comparisons below are signed.
        const int32_t m = static_cast<int32_t>(negative ? 0u - static_cast<uint32_t>(t)
                                                        : static_cast<uint32_t>(t));
        int32_t r;
        if (m <= 2) {
            // Below the first sample the table is not used.
            r = m == 0 ? 0 : (m == 1 ? 14 : 29);
        } else if (m == 3) {
            // Top bit 1: segment 4, whose width rounds to 0; entries 4 and 5 are equal,
            // so there is nothing to interpolate.
            r = table[4];
        } else {
            // Top bit p >= 2; the two bits below it choose one of four segments of
            // width q = 2^s, s = p - 2, so that (m >> s) is 4 + segment.
            const int p = 31 - __builtin_clz(static_cast<uint32_t>(m));
            const int s = p - 2;
            const int index = 4 * (p - 1) + (m >> s);
            r = table[index];
            const int32_t d = table[index + 1] - r;
            // (m - base) * d / q with a 64-bit product; both are non-negative, so the
            // quotient truncated toward zero is the shift.
            if (d > 1) r += static_cast<int32_t>((int64_t(m & ((int32_t(1) << s) - 1)) * d) >> s);
        }
        return negative ? -r : r;
    }

    // Angle of the vector (x, y) from +x towards +y. Not reduced: -0x4000 ... 0x8000 +
    // 16383; callers take it modulo 65536. The null vector gives 0x4000.
    int OfVector(int y, int x) const {
        const int32_t ay = Magnitude(y);
        const int32_t ax = Magnitude(x);
        if ((ay >> 13) >= ax) return y >= 0 ? 0x4000 : -0x4000;
        if ((ax >> 13) >= ay) return x >= 0 ? 0 : 0x8000;
        const int32_t t = static_cast<int32_t>((int64_t(y) * 65536) / x);
        const int r = OfTangent(t);
        return x < 0 ? r + 0x8000 : r;
    }

  private:
    // |v|, with the most negative value taken as the most positive one.
    static int32_t Magnitude(int32_t v) { return v >= 0 ? v : (v == INT32_MIN ? INT32_MAX : -v); }
};

// Square-root mantissa table: with N mantissa bits, entry m holds the top N fraction bits
// of sqrt(1 + m/2^N) and entry 2^N + m those of sqrt(2 * (1 + m/2^N)). The first half
// serves even exponents, the second odd ones. Built when the library is loaded.
template <int N> class ZORSqrt {
  public:
    uint16_t table[2 << N];

    // Square root of x from the table, accurate to about N bits. 0 for zero, negative
    // and denormal arguments; infinity and NaN come back unchanged.
    float operator()(float x) const {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const int biased = static_cast<int>((bits >> 23) & 0xFF);
        if ((bits >> 31) || biased == 0) return 0.0f;
        if (biased == 0xFF) return x;
        const int e = biased - 127;
        const uint32_t m = (bits >> (23 - N)) & ((1u << N) - 1);
        const uint32_t fraction = table[(e & 1) ? (1u << N) + m : m] & ((1u << N) - 1);
        // floor(e / 2) as the result's exponent; the odd half already holds the factor 2.
        const uint32_t out = (static_cast<uint32_t>((e >> 1) + 127) << 23) | (fraction << (23 - N));
        float r;
        std::memcpy(&r, &out, sizeof r);
        return r;
    }
};

ZOR_MATH_API extern ZORAtan Atan;
ZOR_MATH_API extern ZORSqrt<9> Sqrt;
