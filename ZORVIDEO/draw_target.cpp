// The drawing target (draw_target.h): one builder from a bitmap's pixels and its top clip
// region, the Screen, the frame and other bitmaps made with it, and the rectangle clip.
#include "draw_target.h"

#include <zor/video.h>

namespace zor_video {

Target MakeTarget(uint8_t* pixels, int64_t width, int64_t height, const ZORClipRgn* region) {
    Target t;
    if (!pixels || width <= 0 || height <= 0) return t;
    t.pixels = pixels;
    t.stride = width;
    t.height = height;
    t.right = width;
    t.bottom = height;
    if (region) {
        t.left = region->left > 0 ? region->left : 0;
        t.top = region->top > 0 ? region->top : 0;
        t.right = region->right < width ? region->right : width;
        t.bottom = region->bottom < height ? region->bottom : height;
        t.offX = int64_t(region->originX) + region->left;
        t.offY = int64_t(region->originY) + region->top;
    }
    return t;
}

Target ScreenTarget() {
    ZORBitmap* screen = ZORBitmap::Screen.getPtr();
    if (!screen) return Target();
    return MakeTarget(screen->pixels(), screen->width, screen->height, screen->clipRgn());
}

Target FrameTarget() {
    const ZORBitmap* screen = ZORBitmap::Screen.getPtr();
    return MakeTarget(videoMemory, scrWidth, scrHeight, screen ? screen->clipRgn() : nullptr);
}

Target BitmapTarget(const Bitmap* bitmap) {
    if (!bitmap) return Target();
    return MakeTarget(const_cast<Bitmap*>(bitmap)->pixels(), bitmap->width, bitmap->height,
                      bitmap->clipRgn());
}

bool ClipRect(const Target& t, int x, int y, int w, int h, Span& s) {
    if (!t.visible()) return false;
    // The rectangle's corner in the bitmap, in 64 bits so that no sum overflows.
    const int64_t fx = int64_t(x) + t.offX, fy = int64_t(y) + t.offY;
    s.x0 = int(Target::clamp(fx, t.left, t.right));
    s.x1 = int(Target::clamp(fx + w, t.left, t.right));
    s.y0 = int(Target::clamp(fy, t.top, t.bottom));
    s.y1 = int(Target::clamp(fy + h, t.top, t.bottom));
    if (s.x1 <= s.x0 || s.y1 <= s.y0) return false;
    s.srcX = int(s.x0 - fx);
    s.srcY = int(s.y0 - fy);
    return true;
}

} // namespace zor_video
