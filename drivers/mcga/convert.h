// Converting 8-bit palette indices into 32-bit ARGB pixels through a 256-entry table: a
// portable version, and AVX2 versions that assemble eight pixels in a vector register
// and write them with one store (cached, or streaming past the caches for frames larger
// than the second-level cache), chosen once from what the processor offers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zor_mcga {

using ConvertFn = void (*)(uint32_t* dst, const uint8_t* src, size_t n, const uint32_t* lut);

void ConvertScalar(uint32_t* dst, const uint8_t* src, size_t n, const uint32_t* lut);
void ConvertAvx2(uint32_t* dst, const uint8_t* src, size_t n, const uint32_t* lut);
// Streaming stores; `dst` must be 32-byte aligned for the vector part to stream.
void ConvertAvx2Stream(uint32_t* dst, const uint8_t* src, size_t n, const uint32_t* lut);

// The fastest version for frames of `pixels` pixels on this processor; its name
// ("scalar", "avx2", "avx2-stream") in `name` when given.
ConvertFn BestConvert(size_t pixels, const char** name = nullptr);
// Whether the processor runs the AVX2 versions.
bool HasAvx2();

} // namespace zor_mcga
