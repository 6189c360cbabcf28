// The display-driver contract: a driver is a shared object exporting these services with
// C linkage, in one versioned table (displayDriverTable, see zor_driver::Table) or by
// name; a driver without the table is bound by the names. The graphics library binds
// them when it links the driver:
//   hookDevice, refresh, setVideoMode, setTextMode   required
//   setPalette, winEvent, enableLowerBar, disableLowerBar   optional (empty defaults)
//   shake   optional (ZORVideo::Shake does nothing without it)
// Effects the library relies on: after hookDevice the record's right and bottom hold the
// frame width and height; refresh shows the frame that *videoMemory designates at the
// time of the call (the library sets that variable after hookDevice, and may move the
// frame when a later link needs a larger one); setVideoMode returns non-zero when the
// display is ready; setPalette sets entries first .. first + count - 1 from 6-bit
// components (0..63). setTextMode closes the display.
//
// Include this header only in a driver: the services share their names with the
// library's bound pointers of <zor/video.h>.
#pragma once
#include <cstdint>
#include <zor/driver_types.h>
#include <zor/frame.h>

// A driver linked into the program (ZOR_BUILTIN_DRIVER, the browser build) keeps these
// services inside its own file and is found through its registered table instead.
#ifdef ZOR_BUILTIN_DRIVER
#define ZOR_DRIVER_API [[maybe_unused]] static
#else
#define ZOR_DRIVER_API extern "C" __attribute__((visibility("default")))
#endif

ZOR_DRIVER_API void hookDevice(ZORClipRgn* screen, uint8_t** videoMemory);
ZOR_DRIVER_API void refresh();
ZOR_DRIVER_API signed char setVideoMode(uintptr_t settings);
ZOR_DRIVER_API signed char setTextMode(uint32_t mode);
ZOR_DRIVER_API void setPalette(uint16_t first, uint16_t count, const uint8_t* rgb);
ZOR_DRIVER_API signed char winEvent(uint32_t a, uint32_t b, uint16_t c, uint32_t d);
ZOR_DRIVER_API void enableLowerBar();
ZOR_DRIVER_API void disableLowerBar();
ZOR_DRIVER_API void shake(int32_t amount);
// Optional: every service in one table of version zor_driver::TableVersion. Fill it with
// functions bound inside the driver (local aliases, or link with -Bsymbolic): the names
// above are also the library's variables, which a plain reference may be bound to.
ZOR_DRIVER_API const zor_driver::Table* displayDriverTable();
