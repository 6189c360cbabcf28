// The drawing target of the primitives and polygon fillers: the Screen bitmap's pixels and
// its top clip region, cut to the frame.
#include "draw_internal.h"
#include <zor/bitmap.h>

namespace zor_draw {

DrawTarget screenTarget() {
    DrawTarget t;
    const ZORBitmap* screen = ZORBitmap::Screen.getPtr();
    if (!screen || screen->width <= 0 || screen->height <= 0) return t;
    const ZORClipRgn* r = screen->clipRgn();
    if (!r) return t;
    t.pixels = const_cast<uint8_t*>(screen->pixels());
    t.stride = screen->width;
    t.left = r->left > 0 ? r->left : 0;
    t.top = r->top > 0 ? r->top : 0;
    t.right = r->right < screen->width ? r->right : screen->width;
    t.bottom = r->bottom < screen->height ? r->bottom : screen->height;
    t.offX = int64_t(r->originX) + r->left;
    t.offY = int64_t(r->originY) + r->top;
    return t;
}

} // namespace zor_draw
