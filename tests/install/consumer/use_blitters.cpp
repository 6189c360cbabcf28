// The zoom, scale, rotation and fill blitters from outside the tree, on the headless driver:
// every member once, the zoomed sprite checked in the frame.
#include <zor/zor.h>

#include "consumer.h"

#include <cstring>

void UseBlitters() {
    if (!CONSUMER_CHECK(initGraphicsData() && setGraphicsDriver("head.drv"))) return;
    // A 64 x 64 texture and sprite: colour 5 everywhere.
    HClass<ZORBitmap> b = ZORBitmap::Create(64, 64, HClass<ZORBitmap>());
    if (!CONSUMER_CHECK(b.getPtr() != nullptr)) return;
    std::memset(b->pixels(), 5, 64 * 64);
    HClass<Bitmap> s(b.h);
    std::memset(videoMemory, 1, size_t(scrWidth) * size_t(scrHeight));
    bmpZoomImage(10, 10, s, 0x20000);
    CONSUMER_CHECK(videoMemory[10 * scrWidth + 10] == 5 && videoMemory[42 * scrWidth + 42] == 1);
    bmpZoomFlipImage(100, 10, s, 0x18000);
    bmpZoomInvImage(100, 10, s, 0x18000);
    bmpZoomInvFlipImage(100, 10, s, 0x18000);
    bmpZoomImageScale(0, 100, s, 17);
    bmpZoomImageScaleRot90(0, 100, s, 17);
    bmpZoomImageScaleRot180(0, 100, s, 17);
    bmpZoomImageScaleRot270(0, 100, s, 17);
    bmpZoomImageScaleMap(0, 100, s, 18);
    bmpZoomImageScaleMapRot90(0, 100, s, 18);
    bmpZoomImageScaleMapRot180(0, 100, s, 18);
    bmpZoomImageScaleMapRot270(0, 100, s, 18);
    bmpRotImage(160, 100, s, 0x2000, 0x10000);
    int v[3] = {-300, 20, 500};
    zoomFactor = 8;
    bmpSideFill(160, 100, v, s, 0x2000, 64);
    bmpFloorFill(160, 100, v, s, 0x2000);
    ZORBitmap::PutAggregateScale(50, 50, 0, 32, s, 0x8000);
    bmpBlitUseVector(-1);
    HAny<void>(b.h).release();
    deinitGraphics();
}
