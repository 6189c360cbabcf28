// Zoom by a 16.16 step: bmpZoomImage and its three mirrored forms, the two shading forms of
// ZORVideo::bmpZoomShadedImage, and ZORBitmap::PutAggregateScale drawn through the zoom.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zor/bitmap.h>
#include <zor/blit.h>
#include <zor/video.h>

#include "blit_internal.h"
#include "video_internal.h"

using namespace zor_blit;

namespace {

// The common zoom: the anchor keeps the hot spot (of the mirrored image when mirrored) on
// (x, y); rows or columns mirrored run their source position backward from the far end.
void Zoom(int x, int y, HClass<Bitmap> bitmap, unsigned zoom, bool flipRows, bool mirrorColumns,
          const PixelOp& op) {
    if (zoom == 0) return; // no step: nothing to draw
    Source s;
    const Target f = zor_video::FrameTarget();
    if (!SourceOf(bitmap, s) || !f.visible()) return;
    const int64_t z = zoom;
    const int64_t hx = (mirrorColumns ? (s.width - 1 - s.hotX) : int64_t(s.hotX)) * 65536 / z;
    const int64_t hy = (flipRows ? (s.height - 1 - s.hotY) : int64_t(s.hotY)) * 65536 / z;
    const int64_t X = x + f.offX - hx, Y = y + f.offY - hy;
    const int64_t W = s.width << 16, H = s.height << 16;
    if (X + W / z < f.left || X >= f.right) return;
    ZORVideoStatistics& st = zor_video::Stats();
    ++st.zoomCalls;
    if (Y < f.top) ++st.zoomSteps;
    if (X < f.left) ++st.zoomSteps;
    if (flipRows || mirrorColumns) {
        // The mirroring members settle the right edge once for all rows.
        const int64_t sx0 = X < f.left ? (f.left - X) * z : 0;
        if (std::max(X, f.left) + (W - sx0) / z >= f.right) ++st.zoomSteps;
    }
    Axis ax{X, 1, mirrorColumns ? W - 1 : 0, mirrorColumns ? -z : z, W};
    Axis ay{Y, 1, flipRows ? H - 1 : 0, flipRows ? -z : z, H};
    const Run rx = Place(ax, f.left, f.right), ry = Place(ay, f.top, f.bottom);
    st.zoomSteps += uint32_t(ry.count);
    DrawAxes(s, f, rx, ry, false, op);
}

} // namespace

void bmpZoomImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom) {
    if (zoom == 0x10000) {
        putImage(x, y, bitmap, 0);
        return;
    }
    Zoom(x, y, bitmap, zoom, false, false, PixelOp{});
}

void bmpZoomFlipImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom) {
    Zoom(x, y, bitmap, zoom, true, false, PixelOp{});
}

void bmpZoomInvImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom) {
    Zoom(x, y, bitmap, zoom, false, true, PixelOp{});
}

void bmpZoomInvFlipImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom) {
    Zoom(x, y, bitmap, zoom, true, true, PixelOp{});
}

void ZORVideo::bmpZoomShadedImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom) {
    // Each source byte, read as signed, is the shade of the frame pixel under it.
    const uint8_t* rows[256];
    rows[0] = nullptr;
    for (int v = 1; v < 256; ++v)
        if (!(rows[v] = ShadeBase(int(int8_t(uint8_t(v)))))) return;
    PixelOp op;
    op.kind = PixelOp::ShadeFrame;
    op.shadeOf = rows;
    Zoom(x, y, bitmap, zoom, false, false, op);
}

void ZORVideo::bmpZoomShadedImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom, unsigned k) {
    // k = 0 would shift by -1: nothing is drawn. A shift of 8 or more leaves 0 of any byte.
    if (k == 0) return;
    const uint8_t* rows[256];
    rows[0] = nullptr;
    for (unsigned v = 1; v < 256; ++v) {
        const unsigned t = k - 1 < 8 ? v >> (k - 1) : 0;
        if (!(rows[v] = ShadeBase(int(int8_t(uint8_t(t)))))) return;
    }
    PixelOp op;
    op.kind = PixelOp::ShadeFrame;
    op.shadeOf = rows;
    Zoom(x, y, bitmap, zoom, false, false, op);
}

void ZORBitmap::PutAggregateScale(int x, int y, int offset, int rows, HClass<Bitmap> strip,
                                  int zoom) {
    const Bitmap* b = strip.getPtr();
    if (!b || offset < 0 || rows <= 0 || b->width <= 0 || b->height <= 0) return;
    // Only rows that lie within the strip are drawn.
    const int64_t area = int64_t(b->width) * b->height;
    if (offset > area) return;
    rows = int(std::min<int64_t>(rows, (area - offset) / b->width));
    if (rows <= 0) return;
    const int width = b->width, hotX = b->hotX, hotY = b->hotY;
    const unsigned char shift = b->getWidthShift();
    HClass<ZORBitmap> band = ZORBitmap::Create(width, rows, HClass<ZORBitmap>());
    ZORBitmap* t = band.getPtr();
    if (!t) return;
    // Create may move the strip: it is looked up again.
    b = strip.getPtr();
    std::memcpy(t->pixels(), b->pixels() + offset, size_t(width) * size_t(rows));
    t->hotX = hotX;
    t->hotY = hotY;
    t->setWidthShift(shift);
    bmpZoomImage(x, y, HClass<Bitmap>(band.h), unsigned(zoom));
    ZORMemHandles::FreePtr(band.h);
    ZORMemHandles::RemoveHandle(band.h);
}
