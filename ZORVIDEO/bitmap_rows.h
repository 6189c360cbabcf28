// Row kernels and clipping shared by the bitmap copies, the zoom and the glyph output:
// transparent and tinted row copies (the widest vector unit the processor has); the
// rectangles they copy are cut by the drawing target (draw_target.h).
#pragma once
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/video.h>

#include "draw_target.h"

namespace zor_video {

// Copies n bytes, leaving dst where src is 0.
void CopyRowTransparent(uint8_t* dst, const uint8_t* src, int n);
// Writes (v + colour - 1) mod 256 for every non-zero source byte v.
void CopyRowTinted(uint8_t* dst, const uint8_t* src, int n, uint8_t colour);
// A rectangle of `rows` rows of n bytes (strides in bytes) copied as CopyRowTinted does;
// colour 1 makes it a transparent copy. Narrow rectangles (glyphs) go 16 bytes at a time
// where a 16-byte read of the source and of the destination stays below srcEnd and
// dstEnd; the destination bytes right of n are written back unchanged.
void CopyRectTinted(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int n, int rows,
                    uint8_t colour, const uint8_t* srcEnd, const uint8_t* dstEnd);

} // namespace zor_video
