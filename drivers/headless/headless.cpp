// The headless display driver: frame and palette in memory, PNG files of the frames and
// the frames handed to the game on request (see headless_driver.h).
#include "headless_driver.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <zor/display_driver.h>
#include <zor/frame_png.h>
#include <zor/headless.h>

#include "driver_settings.h"
#include "zor_platform.h"

namespace {

HeadlessState state = {};
std::string pngFolder;
bool pngFailed = false; // a PNG could not be written: said once on standard error
ZORHeadlessFrameFn sink = nullptr;
void* sinkUser = nullptr;

// With a frame rate the frames follow the engine's clock: `shown` is the picture of the
// last refresh; frame k falls due at start + k / rate seconds (rounded up to a whole
// nanosecond) and is put out at the first service call after that moment, with the
// palette in force until then.
uint32_t frameRate = 0;
uint64_t start = 0;
uint64_t framesOut = 0;
std::vector<uint8_t> shown;

// One frame out: to the game's sink, and as the next PNG file.
void PutFrame(const uint8_t* frame) {
    if (sink) sink(sinkUser, frame, state.width, state.height, state.palette);
    if (pngFolder.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06u.png", unsigned(state.framesWritten));
    std::vector<uint8_t> bytes;
    std::string error;
    if (zor_png::EncodeFramePng(frame, state.width, state.height, state.width, state.palette, bytes,
                                1) &&
        zor_platform::WriteWholeFile(pngFolder + name, bytes.data(), bytes.size(), error)) {
        ++state.framesWritten;
        return;
    }
    if (!pngFailed)
        std::fprintf(stderr, "HEADKT7W.DRV: cannot write the frame %s%s%s\n",
                     (pngFolder + name).c_str(), error.empty() ? "" : ": ", error.c_str());
    pngFailed = true;
}

// Puts out the frames that fell due before the present reading of the clock, before a
// service changes what is shown.
void CatchUp() {
    if (!frameRate || !state.videoModeOn) return;
    const uint64_t now = zor_platform::Counter();
    if (now <= start) return;
    // Frames whose moments lie strictly before `now`.
    const uint64_t due = (now - start - 1) * frameRate / 1000000000ull + 1;
    for (; framesOut < due; ++framesOut)
        PutFrame(shown.data());
}

// The PNG folder is made when it is missing; when that fails the run goes on without
// PNG files and standard error says why.
void PrepareFolder() {
    if (pngFolder.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_directory(pngFolder, ec)) return;
    std::filesystem::create_directories(pngFolder, ec);
    if (std::filesystem::is_directory(pngFolder)) return;
    std::fprintf(stderr, "HEADKT7W.DRV: cannot make the PNG folder %s: %s; no frames written\n",
                 pngFolder.c_str(), ec ? ec.message().c_str() : "not a folder");
    pngFolder.clear();
}

} // namespace

ZOR_DRIVER_API HeadlessState* headlessState() {
    return &state;
}

ZOR_DRIVER_API void headlessSetFrameSink(ZORHeadlessFrameFn fn, void* user) {
    sink = fn;
    sinkUser = user;
}

ZOR_DRIVER_API void hookDevice(ZORClipRgn* screen, uint8_t** videoMemory) {
    const zor_drivers::DriverSettings s = zor_drivers::ReadSettings();
    state.width = s.width;
    state.height = s.height;
    state.videoMemory = videoMemory;
    pngFolder = s.pngFolder;
    pngFailed = false;
    sink = nullptr; // each link of the driver starts without one
    sinkUser = nullptr;
    frameRate = uint32_t(s.frameRate);
    PrepareFolder();
    if (screen) {
        screen->right = s.width;
        screen->bottom = s.height;
    }
}

ZOR_DRIVER_API signed char setVideoMode(uintptr_t) {
    state.videoModeOn = 1;
    state.framesWritten = 0;
    start = zor_platform::Counter();
    framesOut = 0;
    shown.assign(size_t(state.width) * size_t(state.height), 0);
    return -1;
}

ZOR_DRIVER_API signed char setTextMode(uint32_t) {
    CatchUp();
    state.videoModeOn = 0;
    return -1;
}

ZOR_DRIVER_API void refresh() {
    ++state.refreshes;
    const uint8_t* frame = state.videoMemory ? *state.videoMemory : nullptr;
    if (!frame || !state.videoModeOn) return;
    if (!frameRate) {
        PutFrame(frame);
        return;
    }
    CatchUp();
    std::memcpy(shown.data(), frame, shown.size());
}

ZOR_DRIVER_API void setPalette(uint16_t first, uint16_t count, const uint8_t* rgb) {
    ++state.paletteCalls;
    if (!rgb || first >= 256) return;
    CatchUp();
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
// library's own variables, which the dynamic linker would bind them to. Linked into the
// program the services are internal already and the table takes them as they are.
#ifdef ZOR_BUILTIN_DRIVER
#define Local_hookDevice hookDevice
#define Local_refresh refresh
#define Local_setVideoMode setVideoMode
#define Local_setTextMode setTextMode
#define Local_setPalette setPalette
#define Local_enableLowerBar enableLowerBar
#define Local_disableLowerBar disableLowerBar
#define Local_shake shake
#else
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
#endif

ZOR_DRIVER_API const zor_driver::Table* displayDriverTable() {
    static const zor_driver::Table table = {
        zor_driver::TableVersion, Local_hookDevice, Local_refresh, Local_setVideoMode,
        Local_setTextMode,        Local_setPalette, nullptr,       Local_enableLowerBar,
        Local_disableLowerBar,    Local_shake};
    return &table;
}

#ifdef ZOR_BUILTIN_DRIVER
// Found as "HEADKT7W.DRV" ("head.drv") by the names the graphics library looks up.
namespace {
const zor_platform::BuiltinSymbol kSymbols[] = {
    {"displayDriverTable", reinterpret_cast<void*>(&displayDriverTable)},
    {"headlessState", reinterpret_cast<void*>(&headlessState)},
    {"headlessSetFrameSink", reinterpret_cast<void*>(&headlessSetFrameSink)},
};
const zor_platform::BuiltinPlugin kRegistered("HEADKT7W.DRV", kSymbols, 3);
} // namespace
#endif
