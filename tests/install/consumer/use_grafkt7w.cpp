// The graphics library from outside the tree: the frame on the installed headless
// driver, a bitmap with a clip region, the font table, palettes and statistics.
#include <zor/zor.h>

#include <cstdio>
#include <cstring>

int use_grafkt7w() {
    if (!initGraphicsData()) return 10;
    if (!setGraphicsDriver("head.drv")) return 11;
    if (!videoMemory || scrWidth <= 0 || scrHeight <= 0) return 12;
    std::memset(videoMemory, 5, size_t(scrWidth) * size_t(scrHeight));
    unsigned char rgb[3] = {63, 0, 0};
    setPalette(5, 1, rgb);
    unsigned char shown[768];
    getPalette(shown);
    if (shown[15] != 63) return 13;
    refresh();
    ZORVideo::Shake(0);

    HClass<ZORBitmap> b = ZORBitmap::Create(8, 8, HClass<ZORBitmap>());
    if (!b.getPtr() || b->getWidthShift() != 3) return 14;
    pushClipRgn(b, ZORClipRgn{0, 0, 8, 8, 0, 0, 0xFFFF});
    if (!b->clipRgn()) return 15;
    popClipRgn(b);
    b->releaseAttachment();
    HAny<void>(b.h).release();

    if (ZORFont::findFree() != 0) return 16;
    ZORFont::unloadAll();
    if (ZORVideo::loadPalette("no such.pal", 1)) return 17;

    ZORVideoStatistics stats;
    ZORVideo::initStat();
    ZORVideo::getStat(&stats);
    VideoSettings& settings = ZORVideo::Settings;
    std::printf("video %dx%d, settings %u, zoom calls %u\n", scrWidth, scrHeight,
                unsigned(settings.mode), unsigned(stats.zoomCalls));
    deinitGraphics();
    return videoMemory == nullptr ? 0 : 18;
}
