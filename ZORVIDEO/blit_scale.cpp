// Scale by a power of two (the step 2^s in 1/65536 pixel) in four orientations: about the hot
// spot (bmpZoomImageScale and its turns), anchored at the turned box's top-left (the map
// members), and the shade-scale members of ZORVideo that draw each source colour shaded.
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/blit.h>
#include <zor/video.h>

#include "blit_internal.h"
#include "video_internal.h"

using namespace zor_blit;

namespace {

enum class Turn { None, Quarter, Half, ThreeQuarters };
enum class Anchor { HotSpot, TopLeft };

// Every source row position and every source column position advances by the step from 0
// (or runs backward from the far end, size - step, in the map members); which screen axis
// each one follows and in which direction is the orientation's.
void Scale(int x, int y, HClass<Bitmap> bitmap, unsigned char sh, Turn turn, Anchor anchor,
           const PixelOp& op, bool countEveryRow) {
    if (sh > 31) return; // the step 2^s would not fit its 32 bits
    Source s;
    const Target f = zor_video::FrameTarget();
    if (!SourceOf(bitmap, s) || !f.visible()) return;
    ZORVideoStatistics& st = zor_video::Stats();
    ++st.scaleCalls;
    const int64_t step = int64_t(1) << sh;
    const int64_t W = s.width << 16, H = s.height << 16;
    const int64_t Wd = W >> sh, Hd = H >> sh; // the sizes in destination pixels
    const int64_t Hx = (int64_t(s.hotX) * 65536) >> sh, Hy = (int64_t(s.hotY) * 65536) >> sh;
    const int64_t Px = x + f.offX, Py = y + f.offY;
    Axis ax, ay;
    bool turned = false, visible = false;
    if (anchor == Anchor::HotSpot || turn == Turn::None) {
        switch (turn) {
        case Turn::None: { // rows downward, columns rightward
            const int64_t X0 = Px - Hx, Y0 = Py - Hy;
            visible = X0 + Wd >= f.left && X0 < f.right;
            ax = Axis{X0, 1, 0, step, W};
            ay = Axis{Y0, 1, 0, step, H};
            break;
        }
        case Turn::Quarter: { // source rows leftward, source columns downward
            const int64_t X0 = Px + Hy, Y0 = Py - Hx;
            visible = X0 - Hd < f.right && X0 >= f.left;
            ax = Axis{X0, -1, 0, step, H};
            ay = Axis{Y0, 1, 0, step, W};
            turned = true;
            break;
        }
        case Turn::Half: { // rows upward, columns leftward
            const int64_t X0 = Px + Hx, Y0 = Py + Hy;
            visible = X0 - Wd < f.right && X0 >= f.left;
            ax = Axis{X0, -1, 0, step, W};
            ay = Axis{Y0, -1, 0, step, H};
            break;
        }
        case Turn::ThreeQuarters: { // source rows rightward, source columns upward
            const int64_t X0 = Px - Hy, Y0 = Py + Hx;
            visible = X0 + Hd >= f.left && X0 < f.right;
            ax = Axis{X0, 1, 0, step, H};
            ay = Axis{Y0, -1, 0, step, W};
            turned = true;
            break;
        }
        }
    } else {
        // The box's top-left at (Px, Py); destination columns rightward, rows downward.
        const int64_t X0 = Px, Y0 = Py;
        switch (turn) {
        case Turn::Quarter: // columns take source rows from the bottom up
            visible = X0 + ((H - step) >> sh) >= f.left && X0 < f.right;
            ax = Axis{X0, 1, H - step, -step, H};
            ay = Axis{Y0, 1, 0, step, W};
            turned = true;
            break;
        case Turn::Half: // columns from the right, rows from the bottom up
            visible = X0 + ((W - step) >> sh) >= f.left && X0 < f.right;
            ax = Axis{X0, 1, W - step, -step, W};
            ay = Axis{Y0, 1, H - step, -step, H};
            break;
        case Turn::ThreeQuarters: // columns take source rows from the top, rows source
                                  // columns from the right
            visible = X0 + Hd >= f.left && X0 < f.right;
            ax = Axis{X0, 1, 0, step, H};
            ay = Axis{Y0, 1, W - step, -step, W};
            turned = true;
            break;
        case Turn::None:
            break;
        }
    }
    if (!visible) return;
    const Run rx = Place(ax, f.left, f.right), ry = Place(ay, f.top, f.bottom);
    // The loop over source rows: destination rows, or columns when turned.
    const int64_t rows = turned ? rx.count : ry.count;
    if (countEveryRow || s.multiplies()) st.scaleSteps += uint32_t(rows);
    DrawAxes(s, f, rx, ry, turned, op);
}

void Plain(int x, int y, HClass<Bitmap> bitmap, unsigned char s, Turn turn, Anchor anchor) {
    Scale(x, y, bitmap, s, turn, anchor, PixelOp{}, false);
}

void Shaded(int x, int y, HClass<Bitmap> bitmap, unsigned char s, Turn turn, signed char shade) {
    const uint8_t* column = ShadeBase(shade);
    if (!column) return;
    uint8_t lut[256];
    for (unsigned v = 0; v < 256; ++v)
        lut[v] = column[v * 64];
    PixelOp op;
    op.kind = PixelOp::ShadeSource;
    op.lut = lut;
    Scale(x, y, bitmap, s, turn, Anchor::HotSpot, op, true);
}

} // namespace

void bmpZoomImageScale(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    if (s == 16) {
        putImage(x, y, bitmap, 0);
        return;
    }
    Plain(x, y, bitmap, s, Turn::None, Anchor::HotSpot);
}
void bmpZoomImageScaleRot90(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    Plain(x, y, bitmap, s, Turn::Quarter, Anchor::HotSpot);
}
void bmpZoomImageScaleRot180(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    Plain(x, y, bitmap, s, Turn::Half, Anchor::HotSpot);
}
void bmpZoomImageScaleRot270(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    Plain(x, y, bitmap, s, Turn::ThreeQuarters, Anchor::HotSpot);
}

void bmpZoomImageScaleMap(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    bmpZoomImageScale(x, y, bitmap, s);
}
void bmpZoomImageScaleMapRot90(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    Plain(x, y, bitmap, s, Turn::Quarter, Anchor::TopLeft);
}
void bmpZoomImageScaleMapRot180(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    Plain(x, y, bitmap, s, Turn::Half, Anchor::TopLeft);
}
void bmpZoomImageScaleMapRot270(int x, int y, HClass<Bitmap> bitmap, unsigned char s) {
    Plain(x, y, bitmap, s, Turn::ThreeQuarters, Anchor::TopLeft);
}

void ZORVideo::bmpZoomImageShadeScale(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                      signed char shade) {
    Shaded(x, y, bitmap, s, Turn::None, shade);
}
void ZORVideo::bmpZoomImageShadeScaleRot90(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                           signed char shade) {
    Shaded(x, y, bitmap, s, Turn::Quarter, shade);
}
void ZORVideo::bmpZoomImageShadeScaleRot180(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                            signed char shade) {
    Shaded(x, y, bitmap, s, Turn::Half, shade);
}
void ZORVideo::bmpZoomImageShadeScaleRot270(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                            signed char shade) {
    Shaded(x, y, bitmap, s, Turn::ThreeQuarters, shade);
}
