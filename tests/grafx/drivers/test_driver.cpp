// A display driver for the tests, built several times with services left out
// (DRV_NO_HOOK, DRV_NO_REFRESH, DRV_NO_TEXTMODE, DRV_NO_PALETTE, DRV_NO_SHAKE), with a
// refused video mode (DRV_BAD_MODE), or with its services exported only through its table
// of version DRV_TABLE_VERSION. Each counts its loads and unloads in the
// environment, which outlives it: ZOR_TESTDRV_LOADS_<DRV_ID>, ZOR_TESTDRV_UNLOADS_<DRV_ID>.
// Its frame is 64 x 32 unless ZOR_TESTDRV_SIZE ("WxH") says otherwise; setTextMode
// appends a line to the file ZOR_TESTDRV_TEXTMODE_FILE names, if any.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef DRV_TABLE_VERSION
// Only the table is exported: the services are this file's own functions.
#include <zor/driver_types.h>
#define ZOR_DRIVER_API extern "C" __attribute__((visibility("default")))
#define SERVICE static
#else
#include <zor/display_driver.h>
#define SERVICE ZOR_DRIVER_API
#endif

namespace {
void Bump(const char* what) {
    const std::string name = std::string("ZOR_TESTDRV_") + what + "_" + DRV_ID;
    const char* v = std::getenv(name.c_str());
    setenv(name.c_str(), std::to_string((v ? std::atoi(v) : 0) + 1).c_str(), 1);
}
__attribute__((constructor)) void Loaded() {
    Bump("LOADS");
}
__attribute__((destructor)) void Unloaded() {
    Bump("UNLOADS");
}
} // namespace

// What the driver saw, for the tests: calls per service and the last palette.
struct TestDriverState {
    int refreshes;
    int paletteCalls;
    int textModes;
    int videoModes;
    int shakes;
    uint8_t palette[768];
};
static TestDriverState state;

ZOR_DRIVER_API TestDriverState* testDriverState() {
    return &state;
}

#ifndef DRV_NO_HOOK
SERVICE void hookDevice(ZORClipRgn* screen, uint8_t**) {
    int w = 64, h = 32;
    if (const char* size = std::getenv("ZOR_TESTDRV_SIZE")) std::sscanf(size, "%dx%d", &w, &h);
    screen->right = w;
    screen->bottom = h;
}
#endif

#ifndef DRV_NO_REFRESH
SERVICE void refresh() {
    ++state.refreshes;
}
#endif

SERVICE signed char setVideoMode(uintptr_t) {
    ++state.videoModes;
#ifdef DRV_BAD_MODE
    return 0;
#else
    return -1;
#endif
}

#ifndef DRV_NO_TEXTMODE
SERVICE signed char setTextMode(uint32_t mode) {
    ++state.textModes;
    if (const char* file = std::getenv("ZOR_TESTDRV_TEXTMODE_FILE")) {
        if (std::FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "text mode %u\n", unsigned(mode));
            std::fclose(f);
        }
    }
    return -1;
}
#endif

#ifndef DRV_NO_PALETTE
SERVICE void setPalette(uint16_t first, uint16_t count, const uint8_t* rgb) {
    ++state.paletteCalls;
    for (unsigned i = 0; i < unsigned(count) * 3 && first * 3u + i < 768; ++i)
        state.palette[first * 3 + i] = rgb[i];
}
#endif

#ifndef DRV_NO_SHAKE
SERVICE void shake(int32_t) {
    ++state.shakes;
}
#endif

#ifdef DRV_TABLE_VERSION
ZOR_DRIVER_API const zor_driver::Table* displayDriverTable() {
    static const zor_driver::Table table = {DRV_TABLE_VERSION, hookDevice, refresh, setVideoMode,
                                            setTextMode,       setPalette, nullptr, nullptr,
                                            nullptr,           shake};
    return &table;
}
#endif
