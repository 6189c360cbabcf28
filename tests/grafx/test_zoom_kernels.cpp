// The zoom's row kernels one by one: the pixel-by-pixel row and the planned 16- and 32-pixel
// blocks against the rule written out per pixel (pixel i shows source column
// (sx0 + i * step) >> 16 unless that is 0), for rows of every width up to 160 at every
// destination alignment, enlarging and shrinking steps forward and backward, fractional
// starts and partial ranges (the line index's margins); the loads stay inside the bytes the
// plan names.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../ZORVIDEO/zoom_row.h"

namespace {

using namespace zor_zoom;

// Pixels first .. end - 1 of a row of n as the rule says, over `old`.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& src, int64_t sx0, int64_t step, int first,
                              int end, std::vector<uint8_t> old, int at) {
    for (int i = first; i < end; ++i) {
        const uint8_t v = src[size_t((sx0 + int64_t(i) * step) >> 16)];
        if (v != 0) old[size_t(at + i)] = v;
    }
    return old;
}

// Whether some group of eight pixels of some block spans more than 16 source bytes.
bool GroupTooWide(int64_t sx0, int64_t step, int n, int width) {
    for (int s = 0; s < n; s += width) {
        const int start = s + width <= n ? s : n - width;
        for (int g = 0; g < width; g += 8) {
            const int64_t a = (sx0 + int64_t(start + g) * step) >> 16;
            const int64_t b = (sx0 + int64_t(start + g + 7) * step) >> 16;
            if (b - a > 15 || a - b > 15) return true;
        }
    }
    return false;
}

const int64_t kSteps[] = {0x3000,  0x8000,  0xC000,  0xFFFF,  0x10001, 0x15555,
                          0x18000, 0x1C000, 0x20000, 0x22000, 0x24000, 0x30000};
const int64_t kStarts[] = {0, 0x7FFF, 0x3FFFF};

using Kernel = void (*)(uint8_t*, const uint8_t*, const Plan&, int, int);

// Backward: the steps negated, each row starting where its last pixel shows column 0 or
// just past it.
void Check(int width, Kernel kernel, bool backward = false) {
    std::mt19937 rng(7);
    Plan plan;
    int planned = 0;
    for (int64_t forward : kSteps) {
        const int64_t step = backward ? -forward : forward;
        for (int64_t start : kStarts) {
            for (int n = 1; n <= 160; ++n) {
                const int64_t sx0 = backward ? start + int64_t(n - 1) * forward : start;
                const bool made = MakePlan(sx0, step, n, width, plan);
                if (n < width) {
                    ASSERT_FALSE(made) << n;
                    continue;
                }
                ASSERT_EQ(made, !GroupTooWide(sx0, step, n, width))
                    << "step " << step << " sx0 " << sx0 << " n " << n;
                if (forward <= 0x20000) {
                    ASSERT_TRUE(made);
                }
                if (!made) continue;
                ++planned;
                // Exactly the bytes the loads may read: a read past them trips the sanitizer.
                const int64_t last = (backward ? sx0 : sx0 + int64_t(n - 1) * step) >> 16;
                ASSERT_GT(plan.readEnd, last);
                std::vector<uint8_t> src(size_t(plan.readEnd));
                for (auto& v : src)
                    v = rng() % 5 < 2 ? 0 : uint8_t(rng() % 255 + 1);
                for (int at = 0; at < 32; ++at) {
                    const int ranges[][2] = {{0, n},
                                             {int(rng() % unsigned(n)), n},
                                             {0, int(rng() % unsigned(n + 1))},
                                             {int(rng() % unsigned(n)), int(rng() % unsigned(n))}};
                    for (const auto& fe : ranges) {
                        std::vector<uint8_t> buf(size_t(n + 64));
                        for (auto& v : buf)
                            v = uint8_t(rng());
                        const std::vector<uint8_t> want =
                            Expected(src, sx0, step, fe[0], fe[1], buf, at);
                        std::vector<uint8_t> scalar = buf;
                        RowScalar(scalar.data() + at, src.data(), sx0, step, fe[0], fe[1]);
                        ASSERT_EQ(scalar, want) << "scalar n " << n << " step " << step;
                        kernel(buf.data() + at, src.data(), plan, fe[0], fe[1]);
                        ASSERT_EQ(buf, want)
                            << width << "-pixel blocks: n " << n << " step " << step << " sx0 "
                            << sx0 << " at " << at << " range " << fe[0] << ".." << fe[1];
                    }
                }
            }
        }
    }
    EXPECT_GT(planned, 0);
}

TEST(ZoomKernels, SixteenPixelBlocksFollowTheRule) {
#if ZOR_ZOOM_X86
    if (!__builtin_cpu_supports("ssse3") || !__builtin_cpu_supports("sse4.1"))
        GTEST_SKIP() << "no SSSE3 and SSE4.1 on this processor";
    Check(16, &Row16);
#else
    GTEST_SKIP() << "no vector kernel in this build";
#endif
}

TEST(ZoomKernels, ThirtyTwoPixelBlocksFollowTheRule) {
#if ZOR_ZOOM_X86
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    Check(32, &Row32);
#else
    GTEST_SKIP() << "no vector kernel in this build";
#endif
}

TEST(ZoomKernels, MirroredRowsFollowTheRule) {
#if ZOR_ZOOM_X86
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    Check(16, &Row16, true);
    Check(32, &Row32, true);
#else
    GTEST_SKIP() << "no vector kernel in this build";
#endif
}

TEST(ZoomKernels, PlansAreRefusedOutsideTheirWidths) {
    Plan plan;
    EXPECT_FALSE(MakePlan(0, 0x10000, 15, 16, plan));
    EXPECT_FALSE(MakePlan(0, 0x10000, 31, 32, plan));
    EXPECT_FALSE(MakePlan(0, 0x10000, PlanColumns + 1, 16, plan));
    EXPECT_FALSE(MakePlan(0, 0x10000, 64, 24, plan));
    EXPECT_TRUE(MakePlan(0, 0x10000, PlanColumns, 32, plan));
    EXPECT_EQ(plan.blocks, PlanColumns / 32);
    // Three times smaller: eight pixels span 22 source bytes.
    EXPECT_FALSE(MakePlan(0, 0x30000, 64, 16, plan));
    EXPECT_EQ(plan.blockWidth, 0);
}

} // namespace
