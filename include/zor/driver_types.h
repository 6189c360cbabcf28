// The types of the display-driver services (see <zor/display_driver.h>), as the graphics
// library binds them.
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
} // namespace zor_driver
