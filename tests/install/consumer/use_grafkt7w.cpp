// The graphics library from outside: the frame on the installed headless driver, the
// driver services, a bitmap with a clip region, the font table, palettes and statistics.
#include <zor/zor.h>

#include <cstdio>
#include <cstring>

#include "consumer.h"

// Brings up the graphics library on the headless driver, then works on the shared global frame and
// palette before turning to a bitmap, fonts and statistics. The order matters: the frame checks
// need the driver to be set, and deinitGraphics comes last because it leaves videoMemory null. The
// two early returns guard the code that writes through videoMemory.
void UseGraphics() {
    CONSUMER_CHECK(initGraphicsData() != 0);
    CONSUMER_CHECK(polyBuffer.getPtr() != nullptr);
    if (!CONSUMER_CHECK(setGraphicsDriver("head.drv") != 0)) return;
    if (!CONSUMER_CHECK(videoMemory && scrWidth > 0 && scrHeight > 0)) return;
    std::memset(videoMemory, 5, size_t(scrWidth) * size_t(scrHeight));
    const unsigned char rgb[3] = {63, 0, 0};
    setPalette(5, 1, rgb);
    unsigned char shown[768];
    getPalette(shown);
    // Palette entries take three bytes each, so entry 5 starts at byte 5 * 3 = 15, which is its
    // first component, set to 63 above.
    CONSUMER_CHECK(shown[15] == 63);
    refresh();
    ZORVideo::Shake(0);
    CONSUMER_CHECK(ZORVideoWinEvent(0, 0, 0, 0) == 0);
    CONSUMER_CHECK(ZORBitmap::Screen->pixels() == videoMemory);

    HClass<ZORBitmap> b = ZORBitmap::Create(8, 8, HClass<ZORBitmap>());
    if (CONSUMER_CHECK(b.getPtr() != nullptr)) {
        CONSUMER_CHECK(b->getWidthShift() == 3 && widthShift(8) == 3);
        pushClipRgn(b, ZORClipRgn{0, 0, 8, 8, 0, 0, 0xFFFF});
        CONSUMER_CHECK(b->clipRgn() != nullptr);
        popClipRgn(b);
        // The clip region is popped and the attachment released while the bitmap can still be
        // reached through b; the handle itself goes last.
        b->releaseAttachment();
        HAny<void>(b.h).release();
    }

    CONSUMER_CHECK(ZORFont::findFree() == 0);
    CONSUMER_CHECK(ZORFont::load(HClass<ZORFile>()) == -1);
    ZORFont::unloadAll();
    CONSUMER_CHECK(ZORFont::nFonts == 0 && !ZORFont::currentFont.isValid());
    CONSUMER_CHECK(ZORVideo::loadPalette("no such.pal", 1) == 0);

    ZORVideoStatistics stats;
    ZORVideo::initStat();
    ZORVideo::getStat(&stats);
    CONSUMER_CHECK(stats.zoomCalls == 0);
    VideoSettings& settings = ZORVideo::Settings;
    CONSUMER_CHECK(settings.mode == 0);
    std::printf("video %dx%d on the headless driver\n", scrWidth, scrHeight);
    deinitGraphics();
    CONSUMER_CHECK(videoMemory == nullptr);
}
