// Converting 8-bit palette indices into 32-bit ARGB pixels. The table look-up is the
// bound, so the frame is read two indices at a time through a table of every pair of
// colours (65536 entries of two pixels, rebuilt when the palette changes), halving the
// look-ups; the AVX2 version also assembles eight pixels per store. The table is ordered by
// the difference of the pair's second index from its first, so that neighbours of close
// colours (ramps, shading, dithers) fall on a few cache lines instead of one line each; the
// pairs of each stretch of the frame are turned into table positions with vector
// subtractions first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor_mcga {

struct Palette {
    uint32_t lut[256] = {};      // ARGB of each colour
    std::vector<uint64_t> pairs; // pairs[PairIndex(a, b)] = lut[a] | lut[b] << 32
    Palette() : pairs(65536) {}
};

// The table position of the pair (a, b): a in the low byte, b - a (mod 256) in the high
// one, which is the 16-bit word a | b << 8 minus itself shifted left by 8.
constexpr unsigned PairIndex(unsigned a, unsigned b) {
    return (a & 0xFFu) | ((b - a) & 0xFFu) << 8;
}

// Rebuilds `pairs` from `lut`.
void BuildPairs(Palette& p);

using ConvertFn = void (*)(uint32_t* dst, const uint8_t* src, size_t n, const Palette& p);

void ConvertScalar(uint32_t* dst, const uint8_t* src, size_t n, const Palette& p);
void ConvertAvx2(uint32_t* dst, const uint8_t* src, size_t n, const Palette& p);

// Whether the processor runs the AVX2 versions.
bool HasAvx2();
// The fastest version this processor runs; its name ("scalar", "avx2") in `name`.
ConvertFn BestConvert(const char** name = nullptr);

} // namespace zor_mcga
