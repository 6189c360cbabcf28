// Row kernels and clipping shared by the bitmap copies, the zoom and the glyph output:
// transparent and tinted row copies (the widest vector unit the processor has), the clip
// rectangle of the Screen or of a target bitmap.
#pragma once
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/video.h>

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

// A clip region: the drawable rectangle [left, right) x [top, bottom) of a target and the
// origin that is added, with left and top, to a caller's coordinates.
struct Clip {
    int left = 0, top = 0, right = 0, bottom = 0, originX = 0, originY = 0;
};

// The Screen's top clip region cut to the frame; false when there is no frame.
bool ScreenClip(Clip& c);
// A target bitmap's clip: its top region when it has one (cut to the bitmap), else the
// whole bitmap.
Clip TargetClip(const Bitmap* target);

// A rectangle (x, y, w, h) in the clip's coordinates, cut to it: frame columns x0 .. x1 - 1
// and rows y0 .. y1 - 1; srcX / srcY is the rectangle byte of (x0, y0). False when nothing
// is visible.
struct Span {
    int x0, y0, x1, y1, srcX, srcY;
};
bool ClipRect(const Clip& c, int x, int y, int w, int h, Span& s);

} // namespace zor_video
