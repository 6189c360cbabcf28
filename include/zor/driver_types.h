// The types of the display-driver services (see <zor/display_driver.h>), as the graphics
// library binds them, and the table of services a driver may export instead of the names.
#pragma once
#include <cstdint>
#include <zor/frame.h>

namespace zor_driver {
using HookDeviceFn = void (*)(ZORClipRgn*, uint8_t**);
using RefreshFn = void (*)();
using SetVideoModeFn = signed char (*)(uintptr_t);
using SetTextModeFn = signed char (*)(uint32_t);
using SetPaletteFn = void (*)(uint16_t, uint16_t, const uint8_t*);
using WinEventFn = signed char (*)(uint32_t, uint32_t, uint16_t, uint32_t);
using BarFn = void (*)();
using ShakeFn = void (*)(int32_t);

// A driver's services in one table, exported through displayDriverTable(); a null member
// is a service the driver leaves out. A driver without the table is bound by the names.
constexpr uint32_t TableVersion = 1;
struct Table {
    uint32_t version; // TableVersion
    HookDeviceFn hookDevice;
    RefreshFn refresh;
    SetVideoModeFn setVideoMode;
    SetTextModeFn setTextMode;
    SetPaletteFn setPalette;
    WinEventFn winEvent;
    BarFn enableLowerBar;
    BarFn disableLowerBar;
    ShakeFn shake;
};

// A palette component as drivers receive it (6 bits, VGA) widened to 8 bits as they show
// it: 63 becomes 255.
constexpr uint8_t WidenVga(uint8_t c) {
    return uint8_t(((c & 63) << 2) | ((c & 63) >> 4));
}
} // namespace zor_driver
