// The shaded-span kernels one by one: the pixel-by-pixel kernel (the fallback of machines
// without AVX2), the 32-pixel kernel and the 64-pixel kernel of the two-level dither against
// the dither rules written out per pixel, for spans of every length up to 300 at every start
// parity and alignment, with random shades.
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

enum Kind { Scalar, Avx2, Avx512 };

// The kernel of a kind for a mode; null where the kind has none.
Kernel KernelFor(int mode, Kind kind) {
#ifdef ZOR_SHADE_AVX2
    if (kind == Avx2) {
        return mode == 0 ? &shadeSpanAvx2<Plain>
                         : (mode == 1 ? &shadeSpanAvx2<EnhEven> : &shadeSpanAvx2<EnhOdd>);
    }
    if (kind == Avx512) return mode == 0 ? &shadePlainAvx512 : nullptr;
#else
    if (kind != Scalar) return nullptr;
#endif
    return mode == 0 ? &shadeSpanScalar<Plain>
                     : (mode == 1 ? &shadeSpanScalar<EnhEven> : &shadeSpanScalar<EnhOdd>);
}

void Check(const char* name, Kind kind) {
    std::mt19937 rng(31);
    std::vector<uint8_t> buf(400);
    for (int64_t n = 0; n <= 300; ++n) {
        for (int round = 0; round < 6; ++round) {
            const uint8_t base = uint8_t(rng());
            uint32_t c = rng();
            uint32_t dc = round % 2 ? rng() : uint32_t(int32_t(rng() % 4001) - 2000);
            if (round >= 4) { // every pixel's low half just at or just below the carry into bit 16
                c = (c & 0xFFFF0000u) | (round == 4 ? 0x8000u : 0x7FFFu);
                dc = uint32_t(int32_t(rng() % 7) - 3) << 16;
            }
            const int64_t x0 = int64_t(rng() % 64), k0 = int64_t(rng() % 5), i = int64_t(rng() % 9);
            const int64_t at = int64_t(rng() % 33); // the buffer offset: any alignment
            for (int mode = 0; mode < 3; ++mode) {
                const Kernel kernel = KernelFor(mode, kind);
                if (!kernel) continue;
                // Mode 0 the two-level dither, 1 and 2 the finer one on an even and odd row.
                const int64_t row = mode == 0 ? i : (mode == 1 ? 2 * i : 2 * i + 1);
                const std::vector<uint8_t> want = Expected(mode > 0, base, c, dc, x0, k0, row, n);
                // The rule parity of the first pixel: column against row for the two-level
                // dither, the pixel's place in its span for the finer one.
                const unsigned par = mode == 0 ? unsigned(x0 ^ row) & 1u : unsigned(k0) & 1u;
                std::fill(buf.begin(), buf.end(), uint8_t(0xA5));
                kernel(buf.data() + at, n, c + (uint32_t(base) << 16), dc, par);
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
    Check("scalar", Scalar);
}

TEST(ShadeKernels, VectorKernelFollowsTheRules) {
#ifdef ZOR_SHADE_AVX2
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    Check("avx2", Avx2);
#else
    GTEST_SKIP() << "no vector kernel in this build";
#endif
}

TEST(ShadeKernels, WideVectorKernelFollowsTheRules) {
#ifdef ZOR_SHADE_AVX512
    if (!haveAvx512()) GTEST_SKIP() << "no AVX-512 on this processor";
    Check("avx512", Avx512);
#else
    GTEST_SKIP() << "no vector kernel in this build";
#endif
}

} // namespace
