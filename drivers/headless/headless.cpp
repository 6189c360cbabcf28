// The headless display driver: frame and palette in memory, PNG files of the refreshed
// frames on request (see headless_driver.h).
#include "headless_driver.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zor/display_driver.h>

#include "driver_settings.h"

namespace {

HeadlessState state = {};
std::string pngFolder;

// 6-bit VGA components widened to 8 bits, so 63 becomes 255.
uint8_t Widen(uint8_t c) {
    c &= 63;
    return uint8_t((c << 2) | (c >> 4));
}

bool WritePng(const std::string& path, const uint8_t* frame, int width, int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::remove(path.c_str());
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = Widen(state.palette[i * 3]);
        colours[i].green = Widen(state.palette[i * 3 + 1]);
        colours[i].blue = Widen(state.palette[i * 3 + 2]);
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(frame + size_t(y) * size_t(width)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

} // namespace

ZOR_DRIVER_API HeadlessState* headlessState() {
    return &state;
}

ZOR_DRIVER_API void hookDevice(ZORClipRgn* screen, uint8_t** videoMemory) {
    const zor_drivers::DriverSettings s = zor_drivers::ReadSettings();
    state.width = s.width;
    state.height = s.height;
    state.videoMemory = videoMemory;
    pngFolder = s.pngFolder;
    if (screen) {
        screen->right = s.width;
        screen->bottom = s.height;
    }
}

ZOR_DRIVER_API signed char setVideoMode(uintptr_t) {
    state.videoModeOn = 1;
    state.framesWritten = 0;
    return -1;
}

ZOR_DRIVER_API signed char setTextMode(uint32_t) {
    state.videoModeOn = 0;
    return -1;
}

ZOR_DRIVER_API void refresh() {
    ++state.refreshes;
    const uint8_t* frame = state.videoMemory ? *state.videoMemory : nullptr;
    if (pngFolder.empty() || !frame || !state.videoModeOn) return;
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06u.png", unsigned(state.framesWritten));
    if (WritePng(pngFolder + name, frame, state.width, state.height)) ++state.framesWritten;
}

ZOR_DRIVER_API void setPalette(uint16_t first, uint16_t count, const uint8_t* rgb) {
    ++state.paletteCalls;
    if (!rgb || first >= 256) return;
    unsigned n = count;
    if (n > 256u - first) n = 256u - first;
    std::memcpy(state.palette + first * 3, rgb, n * 3);
}

ZOR_DRIVER_API void enableLowerBar() {
    ++state.lowerBarEnables;
}

ZOR_DRIVER_API void disableLowerBar() {
    ++state.lowerBarDisables;
}

ZOR_DRIVER_API void shake(int32_t amount) {
    state.shakeAmount = amount;
}

// Every service in one table (the names above stay exported for whoever looks them up).
// The table points at local aliases: the exported names are shared with the graphics
// library's own variables, which the dynamic linker would bind them to.
namespace {
extern "C" void Local_hookDevice(ZORClipRgn*, uint8_t**) __attribute__((alias("hookDevice")));
extern "C" void Local_refresh() __attribute__((alias("refresh")));
extern "C" signed char Local_setVideoMode(uintptr_t) __attribute__((alias("setVideoMode")));
extern "C" signed char Local_setTextMode(uint32_t) __attribute__((alias("setTextMode")));
extern "C" void Local_setPalette(uint16_t, uint16_t, const uint8_t*)
    __attribute__((alias("setPalette")));
extern "C" void Local_enableLowerBar() __attribute__((alias("enableLowerBar")));
extern "C" void Local_disableLowerBar() __attribute__((alias("disableLowerBar")));
extern "C" void Local_shake(int32_t) __attribute__((alias("shake")));
} // namespace

ZOR_DRIVER_API const zor_driver::Table* displayDriverTable() {
    static const zor_driver::Table table = {
        zor_driver::TableVersion, Local_hookDevice, Local_refresh, Local_setVideoMode,
        Local_setTextMode,        Local_setPalette, nullptr,       Local_enableLowerBar,
        Local_disableLowerBar,    Local_shake};
    return &table;
}
