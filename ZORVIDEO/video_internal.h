// State of the graphics library that only its own sources see: the linked driver and its
// raw services, the preloaded drivers, the screen block's capacity, the palettes, the
// gamma offset and the blitter counters. One object with one reset.
#pragma once
#include <cstdint>
#include <zor/driver_types.h>
#include <zor/handles.h>
#include <zor/video.h>

namespace zor_video {

struct PreloadedDriver {
    char* name = nullptr; // heap copy of the device file name (tag "string")
    void* module = nullptr;
    const zor_driver::Table* table = nullptr; // its table, null when bound by name
};

struct Services {
    zor_driver::RefreshFn refresh = nullptr;
    zor_driver::SetVideoModeFn setVideoMode = nullptr;
    zor_driver::SetTextModeFn setTextMode = nullptr;
    zor_driver::SetPaletteFn setPalette = nullptr;
    zor_driver::WinEventFn winEvent = nullptr;
    zor_driver::BarFn enableLowerBar = nullptr;
    zor_driver::BarFn disableLowerBar = nullptr;
    zor_driver::ShakeFn shake = nullptr;
};

struct State {
    void* driverModule = nullptr;
    const zor_driver::Table* driverTable = nullptr; // null: bound by name
    PreloadedDriver preloaded[4];
    unsigned screenCapacity = 0;
    Services driver; // the driver's own services (optional ones with empty defaults)

    uint8_t palettes[16][768] = {};
    char paletteName[32] = {};
    uint8_t shownPalette[768] = {};
    float gammaOffset = 0.0f;

    ZORVideoStatistics stats = {};

    void reset() { *this = State(); }
};

State& Video();
inline ZORVideoStatistics& Stats() {
    return Video().stats;
}

} // namespace zor_video
