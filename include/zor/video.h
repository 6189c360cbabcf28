// Video start-up and the display driver: the frame (videoMemory, scrWidth, scrHeight,
// ZORVideo::lineOff, ZORVideo::maxVideoMemory, ZORBitmap::Screen), the clip-region stack
// operations, the bound driver services, and the ZORVideo facade with its start-up,
// shut-down, palettes, shade tables, fades and the shading blitters.
#pragma once
#include <cstdint>
#include <zor/export.h>
#include <zor/frame.h>
#include <zor/handles.h>

// --- the frame ---
// First pixel of the frame (row 0, column 0); null while there is no frame.
extern ZOR_GRAF_API uint8_t* videoMemory;
// Frame width in pixels (also the distance between rows) and height in rows.
extern ZOR_GRAF_API int32_t scrWidth;
extern ZOR_GRAF_API int32_t scrHeight;

// Span table and Gouraud shade table of the polygon scanner (6144 bytes each).
extern ZOR_GRAF_API HClass<Point> polyBuffer;
extern ZOR_GRAF_API HClass<Point> gouraudBuffer;

// --- clip-region stack of a bitmap ---
// Puts a copy of the rectangle and origin of `region` on top of the bitmap's stack (an
// attachment of another kind is released first).
ZOR_GRAF_API void pushClipRgn(HClass<Bitmap> bitmap, const ZORClipRgn& region);
// Removes the top region; the attachment kind becomes 0 when the stack is empty.
ZOR_GRAF_API void popClipRgn(HClass<Bitmap> bitmap);

// --- the driver services, bound at every link; null at load ---
extern ZOR_GRAF_API void (*refresh)();
extern ZOR_GRAF_API signed char (*setVideoMode)(uintptr_t settings);
extern ZOR_GRAF_API signed char (*setTextMode)(uint32_t mode);
// Not the driver's own service: a wrapper that records what it sends (getPalette).
extern ZOR_GRAF_API void (*setPalette)(uint16_t first, uint16_t count, const uint8_t* rgb);
extern ZOR_GRAF_API void (*enableLowerBar)();
extern ZOR_GRAF_API void (*disableLowerBar)();
// Window events of the driver (see the driver's header for the codes).
extern ZOR_GRAF_API signed char (*ZORVideoWinEvent)(uint32_t, uint32_t, uint16_t, uint32_t);

// --- drivers ---
ZOR_GRAF_API signed char setGraphicsDriver(const char* name);
ZOR_GRAF_API signed char preloadGraphicsDriver(const char* name);
// 1 when a driver is linked afterwards, else 0.
ZOR_GRAF_API signed char switchGraphicsDriver(const char* name);
// The polygon buffers, without a driver or frame; always true.
ZOR_GRAF_API signed char initGraphicsData();
// Drivers unloaded, frame and polygon buffers freed; fonts, shades and lineOff kept.
ZOR_GRAF_API void deinitGraphics();

// Copies the 768 bytes last sent through setPalette; always true.
ZOR_GRAF_API signed char getPalette(unsigned char* out);

// Exported for the game; the library never reads or writes them after load.
extern ZOR_GRAF_API unsigned char hazeLevel;
extern ZOR_GRAF_API unsigned char nightLevel;

class ZOR_GRAF_API ZORVideo {
  public:
    // Row table: scrHeight + 1 entries, entry i = i * scrWidth.
    static int32_t* lineOff;
    // Address of the last pixel of the frame.
    static uint8_t* maxVideoMemory;
    // 0xFF after a successful init, 0 at load and after deinit.
    static signed char graphOn;
    // Handed to the driver's setVideoMode.
    static VideoSettings Settings;
    // Shade tables: 256 rows of 64 palette indices each (16384 bytes).
    static uint8_t* shadeDark;
    static uint8_t* shadeLight;

    // Start-up and shut-down. A null name means the configured one ("graphics",
    // "palette", "font"); for change, (const char*)-1 leaves that item unchanged.
    static signed char init(const char* driver, const char* palette, const char* font);
    static signed char change(const char* driver, const char* palette, const char* font);
    static void deinit();
    // preloadGraphicsDriver; null means the configured "graphics" (default "MCGA.DRV").
    static signed char preload(const char* name);

    // Statistics; initStat also re-reads "GammaCorr".
    static void initStat();
    static void getStat(ZORVideoStatistics* out);

    // Palettes and shade tables.
    static signed char loadPalette(const char* name, unsigned slot);
    static signed char loadPaletteShades(const char* name);
    static void setPalette(unsigned slot);
    static void SetGammaCorrection(float gamma);

    // Effects.
    static void FadeOut(int milliseconds, HSimple<unsigned char> palette, int (*callback)(int));
    static void FadeIn(int milliseconds, HSimple<unsigned char> palette, int (*callback)(int));
    static void Shake(int amount);
    static void putShadedBar(int x, int y, int w, int h, signed char shade);
    static void putShadedImage(int x, int y, HClass<Bitmap> shades);

    // Shading blitters (built with the zoom and scale blitters).
    static void bmpZoomShadedImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom);
    static void bmpZoomShadedImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom, unsigned k);
    static void bmpZoomImageShadeScale(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                       signed char shade);
    static void bmpZoomImageShadeScaleRot90(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                            signed char shade);
    static void bmpZoomImageShadeScaleRot180(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                             signed char shade);
    static void bmpZoomImageShadeScaleRot270(int x, int y, HClass<Bitmap> bitmap, unsigned char s,
                                             signed char shade);
};

// The shade rule: colour c darkened (s >= 1) or lightened (s <= 0) by the shade tables.
// The tables hold the shades -63 .. 64; shades beyond take the end entries, so no shade
// reads past a table.
inline uint8_t shadeColor(uint8_t c, signed char s) {
    const int level = s > 64 ? 64 : s < -63 ? -63 : s;
    return level >= 1 ? ZORVideo::shadeDark[unsigned(c) * 64 + unsigned(level) - 1]
                      : ZORVideo::shadeLight[unsigned(c) * 64 + unsigned(-level)];
}
