// The drawing target every family draws through (primitives, polygons, bitmaps, fonts and
// blitters): a bitmap's pixels and the box its top clip region leaves drawable, cut to the
// bitmap, made by one function. A bitmap with no clip region left is drawn whole.
#pragma once
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/frame.h>

namespace zor_video {

struct Target {
    uint8_t* pixels = nullptr; // row 0, column 0 of the bitmap
    int64_t stride = 0;        // bytes from one row to the next
    int64_t height = 0;        // rows of the bitmap
    // The drawable box in the bitmap's own coordinates: columns left .. right - 1, rows
    // top .. bottom - 1. It never reaches outside the bitmap, whatever region is pushed.
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    // A caller's point (x, y) is the bitmap point (x + offX, y + offY): the region's origin
    // plus its (uncut) top-left corner.
    int64_t offX = 0, offY = 0;

    bool visible() const { return pixels && left < right && top < bottom; }
    static int64_t clamp(int64_t v, int64_t a, int64_t b) { return v < a ? a : v > b ? b : v; }
    int64_t clampX(int64_t v) const { return clamp(v + offX, left, right); }
    int64_t clampY(int64_t v) const { return clamp(v + offY, top, bottom); }
    bool rowVisible(int64_t fy) const { return fy >= top && fy < bottom; }
    bool columnVisible(int64_t fx) const { return fx >= left && fx < right; }
    uint8_t* at(int64_t fx, int64_t fy) const { return pixels + fy * stride + fx; }
    uint8_t* row(int64_t fy) const { return pixels + fy * stride; }
};

// The target of `width` x `height` pixels at `pixels` under `region` (null: none, so the
// whole bitmap). Invisible when there are no pixels or the box is empty.
Target MakeTarget(uint8_t* pixels, int64_t width, int64_t height, const ZORClipRgn* region);

// The Screen bitmap under its top clip region: primitives and polygons.
Target ScreenTarget();
// The frame (videoMemory, scrWidth x scrHeight) under the Screen's top clip region: the
// copies to and from the frame, text and the blitters.
Target FrameTarget();
// Another bitmap under its own top clip region (ZORBitmap::put and zoom).
Target BitmapTarget(const Bitmap* bitmap);

// A rectangle (x, y, w, h) in the target's coordinates, cut to it: columns x0 .. x1 - 1
// and rows y0 .. y1 - 1; srcX / srcY is the rectangle byte of (x0, y0). False when nothing
// is visible.
struct Span {
    int x0, y0, x1, y1, srcX, srcY;
};
bool ClipRect(const Target& t, int x, int y, int w, int h, Span& s);

} // namespace zor_video
