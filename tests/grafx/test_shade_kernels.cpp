// The shaded-span kernels one by one: the pixel-by-pixel kernel (the fallback of machines
// without AVX2) and the 32-pixel kernel against the dither rules written out per pixel, for
// spans of every length up to 300 at every start parity and alignment, with random shades.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../ZORVIDEO/shade_span.h"
#include "draw_reference.h"

namespace {

using namespace zor_shade;

// The rule as fillPolyGouraud / fillPolyGouraudEnh state it, for the pixels from column x0
// of span row i, the first one k0 pixels from the span's start.
std::vector<uint8_t> Expected(bool enh, uint8_t base, uint32_t c, uint32_t dc, int64_t x0,
                              int64_t k0, int64_t i, int64_t n) {
    std::vector<uint8_t> out;
    for (int64_t j = 0; j < n; ++j, c += dc)
        out.push_back(draw_ref::ShadedPixel(enh, base, c, x0 + j, i, k0 + j));
    return out;
}

using Kernel = void (*)(uint8_t*, int64_t, uint32_t, uint32_t, unsigned);

Kernel KernelFor(int mode, bool avx2) {
#ifdef ZOR_SHADE_AVX2
    if (avx2) {
        return mode == 0 ? &shadeSpanAvx2<Plain>
                         : (mode == 1 ? &shadeSpanAvx2<EnhEven> : &shadeSpanAvx2<EnhOdd>);
    }
#else
    (void)avx2;
#endif
    return mode == 0 ? &shadeSpanScalar<Plain>
                     : (mode == 1 ? &shadeSpanScalar<EnhEven> : &shadeSpanScalar<EnhOdd>);
}

void Check(const char* name, bool avx2) {
    std::mt19937 rng(31);
    std::vector<uint8_t> buf(400);
    for (int64_t n = 0; n <= 300; ++n) {
        for (int round = 0; round < 4; ++round) {
            const uint8_t base = uint8_t(rng());
            const uint32_t c = rng();
            const uint32_t dc = round % 2 ? rng() : uint32_t(int32_t(rng() % 4001) - 2000);
            const int64_t x0 = int64_t(rng() % 64), k0 = int64_t(rng() % 5), i = int64_t(rng() % 9);
            const int64_t at = int64_t(rng() % 33); // the buffer offset: any alignment
            for (int mode = 0; mode < 3; ++mode) {
                // Mode 0 the two-level dither, 1 and 2 the finer one on an even and odd row.
                const int64_t row = mode == 0 ? i : (mode == 1 ? 2 * i : 2 * i + 1);
                const std::vector<uint8_t> want = Expected(mode > 0, base, c, dc, x0, k0, row, n);
                // The rule parity of the first pixel: column against row for the two-level
                // dither, the pixel's place in its span for the finer one.
                const unsigned par = mode == 0 ? unsigned(x0 ^ row) & 1u : unsigned(k0) & 1u;
                std::fill(buf.begin(), buf.end(), uint8_t(0xA5));
                KernelFor(mode, avx2)(buf.data() + at, n, c + (uint32_t(base) << 16), dc, par);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), buf.begin() + at))
                    << name << " mode " << mode << " n " << n << " at " << at;
                for (int64_t j = 0; j < int64_t(buf.size()); ++j) {
                    if (j < at || j >= at + n) {
                        ASSERT_EQ(buf[size_t(j)], 0xA5) << name << " wrote " << j;
                    }
                }
            }
        }
    }
}

TEST(ShadeKernels, PixelByPixelKernelFollowsTheRules) {
    Check("scalar", false);
}

TEST(ShadeKernels, VectorKernelFollowsTheRules) {
#ifdef ZOR_SHADE_AVX2
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    Check("avx2", true);
#else
    GTEST_SKIP() << "no vector kernel in this build";
#endif
}

} // namespace
