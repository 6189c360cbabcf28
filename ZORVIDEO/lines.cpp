// Lines: the axis cases as runs, the others clipped to the region and walked with
// Bresenham's method from the clipped start; putLineTo and the current position.
#include "draw_internal.h"
#include <zor/draw.h>

using namespace zor_draw;

ZOR_GRAF_API void putLine(int x0, int y0, int x1, int y1, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    if (!t.visible()) return;
    if (x0 == x1) {
        const int64_t lo = y0 < y1 ? y0 : y1;
        vRun<false>(t, x0, lo, (y0 < y1 ? int64_t(y1) - y0 : int64_t(y0) - y1) + 1, colour);
    } else if (y0 == y1) {
        const int64_t lo = x0 < x1 ? x0 : x1;
        hRun<false>(t, lo, y0, (x0 < x1 ? int64_t(x1) - x0 : int64_t(x0) - x1) + 1, colour);
    } else {
        walkDiagonal(t, x0, y0, x1, y1, [colour](uint8_t* p) {
            *p = colour;
            return true;
        });
    }
}

ZOR_GRAF_API void putLineTo(int x, int y) {
    putLine(currentXPos, currentYPos, x, y, defaultColor);
    currentXPos = x;
    currentYPos = y;
}
