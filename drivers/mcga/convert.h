// Converting 8-bit palette indices into 32-bit ARGB pixels. The table look-up is the
// bound, so the frame is read two indices at a time through a table of every pair of
// colours (65536 entries of two pixels, rebuilt when the palette changes), halving the
// look-ups; the AVX2 version also assembles eight pixels per store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor_mcga {

struct Palette {
    uint32_t lut[256] = {};      // ARGB of each colour
    std::vector<uint64_t> pairs; // pairs[a | b << 8] = lut[a] | lut[b] << 32
    Palette() : pairs(65536) {}
};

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
