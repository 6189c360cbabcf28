// The table objects Atan and Sqrt and their construction when the library is loaded:
// the square-root table first, then the arc-tangent samples and their correction.
#include <zor/zmath.h>

#include <cmath>
#include <cstdint>
#include <cstring>

ZORAtan Atan;
ZORSqrt<9> Sqrt;

static_assert(sizeof(ZORAtan) == 128 * 4, "the arc-tangent object is its table");
static_assert(sizeof(ZORSqrt<9>) == 1024 * 2, "the square-root object is its table");

namespace {

// Angle units per radian, from the engine's value of pi, and 16.16 to real.
const long double kAngleUnits = 10430.378350436566;
const long double kFixedToReal = 1.0L / 65536.0L;

int32_t Wrap(uint32_t v) {
    return static_cast<int32_t>(v);
}

// atan(x / 65536) in angle units, truncated toward zero.
int32_t ExactAtan(int32_t x) {
    return static_cast<int32_t>(std::atan(static_cast<long double>(x) * kFixedToReal) *
                                kAngleUnits);
}

// Top 9 fraction bits of the single-precision square root of the float with these bits.
uint16_t RootFraction(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    const float root = static_cast<float>(std::sqrt(static_cast<double>(x)));
    uint32_t out;
    std::memcpy(&out, &root, sizeof out);
    return static_cast<uint16_t>((out >> 14) & 0x1FF);
}

void BuildSqrt(ZORSqrt<9>& s) {
    for (uint32_t m = 0; m < 512; ++m) {
        s.table[m] = RootFraction(0x3F800000u | m << 14);       // 1 + m/512
        s.table[512 + m] = RootFraction(0x40000000u | m << 14); // 2 * (1 + m/512)
    }
}

void BuildAtan(ZORAtan& t) {
    // Four samples per octave of the tangent, with 32-bit wrap-around: the last octave
    // starts at the most negative value and is never reached by a lookup.
    for (int k = 0; k < 32; ++k) {
        const int32_t a = Wrap(1u << k);
        const int32_t q = a / 4;
        int32_t x = a;
        for (int j = 0; j < 4; ++j) {
            t.table[4 * k + j] = ExactAtan(x);
            x = Wrap(static_cast<uint32_t>(x) + static_cast<uint32_t>(q));
        }
    }
    // Shift each entry by half the lookup's error at one probe point of its octave, in
    // increasing order on the table as corrected so far.
    for (int i = 0; i < 128; ++i) {
        const int32_t a = Wrap(1u << (i / 4));
        const int32_t c = Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(a / 8));
        const int32_t exact = ExactAtan(c);
        const int32_t approx = t.OfTangent(c);
        t.table[i] += (exact - approx) / 2;
    }
}

// Runs once at load, before any caller can reach the tables.
struct TableBuilder {
    TableBuilder() {
        BuildSqrt(Sqrt);
        BuildAtan(Atan);
    }
} builder;

} // namespace
