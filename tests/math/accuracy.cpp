// Accuracy over dense grids: iSin against the rounded true sine at every angle, and the
// arc-tangent lookups against atan/atan2 for tangents from 8 to 2^30 (16.16).
#include <gtest/gtest.h>
#include <zor/zmath.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const long double kPi = 3.141592653589793238462643383279502884L;
// Largest error of the arc tangent, in angle units, for tangents from 8 to 2^30.
const double kAtanBound = 25.0;

TEST(Accuracy, SineWithinOneUnitEverywhere) {
    for (int a = 0; a < 65536; ++a) {
        const long expected = std::lround(std::sin(2.0L * kPi * a / 65536.0L) * 1048576.0L);
        ASSERT_LE(std::labs(iSin(a) - expected), 1) << "angle " << a;
        ASSERT_LE(
            std::labs(iCos(a) - std::lround(std::cos(2.0L * kPi * a / 65536.0L) * 1048576.0L)), 1)
            << "angle " << a;
    }
}

double TrueAngle(double radians) {
    return radians * 32768.0 / static_cast<double>(kPi);
}

TEST(Accuracy, OfTangentFrom8To2Pow30) {
    double worst = 0;
    for (int64_t t = 8; t <= (int64_t(1) << 30); t += (t >> 14) + 1) {
        const double truth = TrueAngle(std::atan(static_cast<double>(t) / 65536.0));
        const double err = std::fabs(Atan.OfTangent(static_cast<int>(t)) - truth);
        worst = std::fmax(worst, err);
        ASSERT_LE(err, kAtanBound) << "t " << t;
        ASSERT_EQ(Atan.OfTangent(static_cast<int>(-t)), -Atan.OfTangent(static_cast<int>(t)));
    }
    // The bound is close to what the table reaches, so a mistake in a segment shows.
    EXPECT_GT(worst, 20.0);
}

// Distance of two angles on the circle, in angle units.
double CircularError(int got, double truth) {
    double d = std::fmod(got - truth, 65536.0);
    if (d > 32768) d -= 65536;
    if (d < -32768) d += 65536;
    return std::fabs(d);
}

TEST(Accuracy, OfVectorAgainstAtan2) {
    // Magnitudes spread over the whole 32-bit range, both signs on both axes.
    std::vector<int64_t> mags;
    for (int64_t m = 1; m <= INT32_MAX; m += (m >> 5) + 1)
        mags.push_back(m);
    mags.push_back(INT32_MAX);
    int checked = 0;
    for (int64_t my : mags)
        for (int64_t mx : mags) {
            const double tangent = static_cast<double>(my) / static_cast<double>(mx) * 65536.0;
            if (tangent < 8.0 || tangent > 1073741824.0) continue;
            for (int sy = -1; sy <= 1; sy += 2)
                for (int sx = -1; sx <= 1; sx += 2) {
                    const int y = static_cast<int>(sy * my), x = static_cast<int>(sx * mx);
                    const int got = Atan.OfVector(y, x);
                    ASSERT_GE(got, -0x4000);
                    ASSERT_LE(got, 0x8000 + 16383);
                    ASSERT_LE(CircularError(got, TrueAngle(std::atan2(double(y), double(x)))),
                              kAtanBound)
                        << "y " << y << " x " << x << " got " << got;
                    ++checked;
                }
        }
    EXPECT_GT(checked, 1000000);
}

} // namespace
