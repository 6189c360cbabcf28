// Values of the math tables at their edge cases: sine and cosine at the quarter points,
// mirror and wrap; the corrected arc-tangent entries and lookups; the square-root table;
// the Bezier patch at its corners.
#include <gtest/gtest.h>
#include <zor/zmath.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A full circle is 65536 angle units and results are scaled by 1048576 (2^20), rounded to nearest.
// Angle 5 gives 502.65, hence 503, and 0x7FFB, 5 short of the half circle, mirrors it. Near the
// peak, 10 units away loses 0.48 and still rounds to 1048576, while 11 units away loses 0.58 and
// gives 1048575.
TEST(Sine, QuarterPointsMirrorAndWrap) {
    struct Case {
        int angle;
        int expected;
    };
    const Case cases[] = {
        {0, 0},
        {0x4000, 1048576},
        {0x8000, 0},
        {0xC000, -1048576},
        {1, 101},
        {0x2000, 741455},
        {-1, -101},
        {5, 503},
        {0x10005, 503},
        {0x7FFB, 503},
        {0x4001, iSin(0x3FFF)},
        {0x7FFF, 101},
        {0x8001, -101},
        {0x3FF6, 1048576},
        {0x3FF5, 1048575},
        {0x10000, 0},
        {-0x4000, -1048576},
        {INT32_MIN, 0},
        {0x6000, 741455},
        {0xA000, -741455},
        {0xE000, -741455},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iSin(c.angle), c.expected) << "angle " << c.angle;
}

TEST(Sine, CosineIsSineAQuarterOn) {
    EXPECT_EQ(iCos(0), 1048576);
    EXPECT_EQ(iCos(0x4000), 0);
    EXPECT_EQ(iCos(0x8000), -1048576);
    EXPECT_EQ(iCos(0xC000), 0);
    // The range runs past a full circle on both sides, so wrapping is compared as well as the
    // plain quarter shift.
    for (int a = -70000; a < 70000; a += 37)
        EXPECT_EQ(iCos(a), iSin(a + 0x4000)) << a;
    // INT32_MAX + 0x4000 would overflow a signed int, which is undefined, so the wrapped sum is
    // written out as a constant.
    EXPECT_EQ(iCos(INT32_MAX), iSin(static_cast<int>(0x80003FFFu)));
}

// The table has four entries per octave: entry 4k + j stands for the 16.16 tangent 2^k * (1 +
// j/4). Entry 64 is therefore 65536, a tangent of 1.0, and entries 8 to 11 are 4, 5, 6 and 7,
// whose angles of 0.64, 0.80, 0.95 and 1.11 units are cut to 0, 0, 0 and 1.
TEST(Atan, CorrectedEntries) {
    const int32_t first[12] = {-7, -7, -7, -7, -14, -14, -14, -14, 0, 0, 0, 1};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Atan.table[i], first[i]) << "entry " << i;
    EXPECT_EQ(Atan.table[64], 8209);
    // The last octave starts at the most negative tangent (32-bit wrap-around).
    const int32_t last[4] = {-16383, 16383, 16383, 16382};
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(Atan.table[124 + j], last[j]) << "entry " << 124 + j;
    // Entries grow with the tangent up to the last octave the lookups use.
    for (int i = 8; i < 123; ++i)
        EXPECT_LE(Atan.table[i], Atan.table[i + 1]) << i;
}

TEST(Atan, OfTangent) {
    struct Case {
        int t;
        int expected;
    };
    const Case cases[] = {
        {0, 0},        {1, 14},         {2, 29},          {-1, -14}, {-2, -29}, {3, Atan.table[4]},
        {65536, 8209}, {-65536, -8209}, {INT32_MIN, -29},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Atan.OfTangent(c.t), c.expected) << "t " << c.t;
    // Between two samples the lookup interpolates: t = 1.25 lies on entry 65.
    EXPECT_EQ(Atan.OfTangent(65536 + 16384), Atan.table[65]);
    const int mid = Atan.OfTangent(65536 + 8192);
    EXPECT_GT(mid, Atan.table[64]);
    EXPECT_LT(mid, Atan.table[65]);
    // 8192 is half of the 16384 between entries 64 and 65, so the result is entry 64 plus half the
    // difference, with the fraction dropped.
    EXPECT_EQ(mid, Atan.table[64] + (8192LL * (Atan.table[65] - Atan.table[64])) / 16384);
    // Symmetry is checked with -INT32_MAX because INT32_MIN has no positive counterpart in 32
    // bits.
    EXPECT_EQ(Atan.OfTangent(INT32_MAX), -Atan.OfTangent(-INT32_MAX));
}

// Arguments are y, then x. Vectors with negative x are turned by 0x8000, so results run from
// -0x4000 to just under 0xC000 rather than being symmetric about zero: (-1, -1) gives 0x8000 +
// 8209. A side ratio of 8192 counts as lying on the axis, while 8191 still goes through the
// tangent lookup. The zero vector gives 0x4000, as if it pointed straight up.
TEST(Atan, OfVector) {
    struct Case {
        int y, x, expected;
    };
    const Case cases[] = {
        {0, 0, 0x4000},
        {0, -5, 0x8000},
        {1, 1, 8209},
        {-1, 1, -8209},
        {0, 5, 0},
        {5, 0, 0x4000},
        {-5, 0, -0x4000},
        {-1, -1, 0x8000 + 8209},
        {1, -1, 0x8000 - 8209},
        {8192, 1, 0x4000},
        {8191, 1, Atan.OfTangent(8191 * 65536)},
        {1, 8192, 0},
        {-1, -8192, 0x8000},
        {INT32_MIN, 0, -0x4000},
        {0, INT32_MIN, 0x8000},
        {INT32_MIN, INT32_MIN, 0x8000 + 8209}, // saturated magnitudes stay close
    };
    for (const Case& c : cases)
        EXPECT_EQ(Atan.OfVector(c.y, c.x), c.expected) << "y " << c.y << " x " << c.x;
}

float FloatOf(uint32_t bits) {
    // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules that
    // a pointer cast would.
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(Sqrt, TableHalvesAndLookup) {
    // sqrt(1) = 1.0 (fraction 0); sqrt(2) = 1.41421 = 0x3FB504F3 (top 9 fraction bits 0xD4).
    EXPECT_EQ(Sqrt.table[0], 0);
    EXPECT_EQ(Sqrt.table[512], 0xD4);
    EXPECT_EQ(Sqrt.table[511], 211);  // sqrt(1.998) = 1.4135
    EXPECT_EQ(Sqrt.table[1023], 511); // sqrt(3.996) = 1.9990
    for (uint32_t m = 0; m < 512; ++m) {
        // Shifting m by 14 puts it in the top 9 of the 23 fraction bits, so lo is the root of 1 +
        // m/512 and hi that of 2 + m/256. Two halves are needed because halving an exponent treats
        // odd and even ones differently.
        const float lo = std::sqrt(FloatOf(0x3F800000u | m << 14));
        const float hi = std::sqrt(FloatOf(0x40000000u | m << 14));
        uint32_t blo, bhi;
        std::memcpy(&blo, &lo, 4);
        std::memcpy(&bhi, &hi, 4);
        ASSERT_EQ(Sqrt.table[m], (blo >> 14) & 0x1FF) << m;
        ASSERT_EQ(Sqrt.table[512 + m], (bhi >> 14) & 0x1FF) << m;
    }
    EXPECT_EQ(Sqrt(4.0f), 2.0f);
    EXPECT_EQ(Sqrt(0.25f), 0.5f);
    EXPECT_EQ(Sqrt(0.0f), 0.0f);
    // A negative input gives zero here, where std::sqrt would give NaN.
    EXPECT_EQ(Sqrt(-4.0f), 0.0f);
    for (float x = 1e-30f; x < 1e30f; x *= 1.0137f) {
        const float r = Sqrt(x);
        ASSERT_LE(r, std::sqrt(x)) << x; // truncated, never above
        // Cutting the input to 9 fraction bits lowers the root by about 1/1024 at most, and
        // cutting the root by up to 1/512; together that stays under 1/256.
        ASSERT_NEAR(r, std::sqrt(x), std::sqrt(x) / 256) << x;
    }
}

// Control points lie in rows of four: u moves along a row and v from row to row, so u = 0, v = 1
// lands on p[12].
float Patch(float u, float v, const float* p) {
    return bezPatchCoeff(u, v, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
                         p[11], p[12], p[13], p[14], p[15]);
}

TEST(Bezier, CornersAndPartitionOfUnity) {
    float p[16];
    for (int i = 0; i < 16; ++i)
        p[i] = static_cast<float>(3 * i - 7);
    // These points are small whole numbers, so exact comparison works at all four corners; the
    // fractional q values below need a tolerance at three of them.
    EXPECT_EQ(Patch(0, 0, p), p[0]);
    EXPECT_EQ(Patch(1, 0, p), p[3]);
    EXPECT_EQ(Patch(0, 1, p), p[12]);
    EXPECT_EQ(Patch(1, 1, p), p[15]);
    const float q[16] = {0.1f, -2.5f, 3.3f, 7.7f, 1, 2, 3, 4, -0.3f, 0.6f, 9.1f, 5, 6, -7, 8, 0.9f};
    EXPECT_EQ(Patch(0, 0, q), q[0]);
    EXPECT_NEAR(Patch(1, 0, q), q[3], 1e-5f);
    EXPECT_NEAR(Patch(0, 1, q), q[12], 1e-5f);
    EXPECT_NEAR(Patch(1, 1, q), q[15], 1e-5f);

    float ones[16];
    for (float& o : ones)
        o = 1.0f;
    // Steps of 1/16 are exact in binary, so the loops reach 1.5 without drift. The weights sum to
    // one outside the unit square too, since they expand ((1 - t) + t)^3.
    for (float u = -0.5f; u <= 1.5f; u += 0.0625f)
        for (float v = -0.5f; v <= 1.5f; v += 0.0625f)
            ASSERT_EQ(Patch(u, v, ones), 1.0f) << u << "," << v;
    EXPECT_EQ(Patch(0.3f, 0.7f, ones), 1.0f);

    // Inside, the value is the Bernstein-weighted sum.
    auto bern = [](int i, double t) {
        const double c[4] = {1, 3, 3, 1};
        return c[i] * std::pow(t, i) * std::pow(1 - t, 3 - i);
    };
    const double u = 0.3, v = 0.8;
    double sum = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            sum += q[4 * j + i] * bern(i, u) * bern(j, v);
    EXPECT_NEAR(Patch(0.3f, 0.8f, q), sum, 1e-4);
}

} // namespace
