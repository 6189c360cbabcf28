// Pixels, runs, bars, outlines and bevelled boxes with their exclusive-or twins, the
// current position and the default colour, and the whole-frame clear.
#include "draw_internal.h"
#include <zor/draw.h>
#include <zor/video.h>

using namespace zor_draw;

// Draws straight into the frame. Apart from clrScreen, every drawing call takes a new ScreenTarget
// and does nothing when that has no visible region, so a change of target applies from the next
// call. Lines and bars go to the shared run and bar templates, whose Xor flag picks overwriting or
// combining; the pixel pair adds the offset and tests the clip bounds itself.
ZOR_GRAF_API int32_t currentXPos = 0;
ZOR_GRAF_API int32_t currentYPos = 0;
// Not read by the functions below: fillPoly takes it as its flat colour, and the shaded fillers
// add it, shifted left by 16, to every shade.
ZOR_GRAF_API unsigned char defaultColor = 31;

namespace {

constexpr uint8_t BoxFace = 24, BoxLit = 31, BoxShadow = 8;

// The sides leave out the corner rows and the one-pixel cases are tested apart, so no pixel is
// drawn twice; under exclusive-or a second pass would undo the first. With w 5 and h 4 at (10,
// 20), rows 20 and 23 are full and columns 10 and 14 cover rows 21 to 22.
template <bool Xor> void rectangle(int x, int y, int w, int h, unsigned char c) {
    if (w == 0 || h == 0) return;
    const Target t = zor_video::ScreenTarget();
    if (!t.visible()) return;
    int64_t X = x, Y = y, W = w, H = h;
    // A negative size extends left or up, excluding the start: x 10 with w -3 covers columns 7 to
    // 9. In 64 bits even INT_MIN can be negated.
    if (W < 0) X += W, W = -W;
    if (H < 0) Y += H, H = -H;
    hRun<Xor>(t, X, Y, W, c);
    if (H > 1) hRun<Xor>(t, X, Y + H - 1, W, c);
    if (H > 2) {
        vRun<Xor>(t, X, Y + 1, H - 2, c);
        if (W > 1) vRun<Xor>(t, X + W - 1, Y + 1, H - 2, c);
    }
}

} // namespace

ZOR_GRAF_API void clrScreen(unsigned char colour) {
    if (!videoMemory || scrWidth <= 0 || scrHeight <= 0) return;
    // One run over the whole frame, ignoring offset and clip region; the product is widened first
    // so that it cannot overflow int.
    fillRow(videoMemory, int64_t(scrWidth) * scrHeight, colour);
}

ZOR_GRAF_API void putPixel(int x, int y, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    const int64_t fx = x + t.offX, fy = y + t.offY;
    if (t.visible() && t.columnVisible(fx) && t.rowVisible(fy)) *t.at(fx, fy) = colour;
}

ZOR_GRAF_API unsigned char getPixel(int x, int y) {
    const Target t = zor_video::ScreenTarget();
    const int64_t fx = x + t.offX, fy = y + t.offY;
    if (t.visible() && t.columnVisible(fx) && t.rowVisible(fy)) return *t.at(fx, fy);
    // Outside the clip region the result is the same as for a pixel of colour 0.
    return 0;
}

ZOR_GRAF_API void putHLine(int x, int y, int length, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    if (t.visible()) hRun<false>(t, x, y, length, colour);
}

ZOR_GRAF_API void putVLine(int x, int y, int length, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    if (t.visible()) vRun<false>(t, x, y, length, colour);
}

ZOR_GRAF_API void putXorHLine(int x, int y, int length, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    if (t.visible()) hRun<true>(t, x, y, length, colour);
}

ZOR_GRAF_API void putXorVLine(int x, int y, int length, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    if (t.visible()) vRun<true>(t, x, y, length, colour);
}

ZOR_GRAF_API void putBar(int x, int y, int w, int h, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    if (t.visible()) bar<false>(t, x, y, w, h, colour);
}

ZOR_GRAF_API void putXorBar(int x, int y, int w, int h, unsigned char colour) {
    const Target t = zor_video::ScreenTarget();
    if (t.visible()) bar<true>(t, x, y, w, h, colour);
}

ZOR_GRAF_API void putRectangle(int x, int y, int w, int h, unsigned char colour) {
    rectangle<false>(x, y, w, h, colour);
}

ZOR_GRAF_API void putXorRectangle(int x, int y, int w, int h, unsigned char colour) {
    rectangle<true>(x, y, w, h, colour);
}

ZOR_GRAF_API void putBox(int x, int y, int w, int h, unsigned char style) {
    const Target t = zor_video::ScreenTarget();
    if (!t.visible()) return;
    const int64_t X = x, Y = y, W = w, H = h;
    switch (style) {
    case 0: // raised
        // Order matters: the shadow runs come last and take the top right and bottom left corners.
        bar<false>(t, X + 1, Y + 1, W - 2, H - 2, BoxFace);
        hRun<false>(t, X, Y, W, BoxLit);
        vRun<false>(t, X, Y, H, BoxLit);
        hRun<false>(t, X, Y + H - 1, W, BoxShadow);
        vRun<false>(t, X + W - 1, Y, H, BoxShadow);
        break;
    case 1: // sunken
        bar<false>(t, X + 1, Y + 1, W - 2, H - 2, BoxFace);
        hRun<false>(t, X, Y, W, BoxShadow);
        vRun<false>(t, X, Y, H, BoxShadow);
        // Starting one pixel in keeps those two corners in shadow.
        hRun<false>(t, X + 1, Y + H - 1, W - 1, BoxLit);
        vRun<false>(t, X + W - 1, Y + 1, H - 1, BoxLit);
        break;
    case 2: // raised, double edge
        bar<false>(t, X + 2, Y + 2, W - 4, H - 4, BoxFace);
        // The shortened lit runs stop where the shadow begins: with W 10 the top row is lit over
        // columns 0 to 8, the next over 0 to 7.
        hRun<false>(t, X, Y, W - 1, BoxLit);
        hRun<false>(t, X, Y + 1, W - 2, BoxLit);
        vRun<false>(t, X, Y + 2, H - 3, BoxLit);
        vRun<false>(t, X + 1, Y + 2, H - 4, BoxLit);
        hRun<false>(t, X, Y + H - 1, W, BoxShadow);
        hRun<false>(t, X + 1, Y + H - 2, W - 1, BoxShadow);
        vRun<false>(t, X + W - 1, Y, H, BoxShadow);
        vRun<false>(t, X + W - 2, Y + 1, H - 1, BoxShadow);
        break;
    case 3: // flat, sunk
        // The face reaches the right and bottom edges, as only the top and left get a border.
        bar<false>(t, X + 1, Y + 1, W - 1, H - 1, BoxFace);
        hRun<false>(t, X, Y, W, BoxShadow);
        vRun<false>(t, X, Y + 1, H - 1, BoxShadow);
        break;
    default:
        break;
    }
}
