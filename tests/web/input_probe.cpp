// The browser program of the input page test (input.mjs): the engine with the canvas
// driver ("mcga.drv") and the three web devices built in, installed from the probe's
// tyr.ini. Every event the devices give goes to globalThis.probe.events as [type, a, b],
// every window event of the driver to globalThis.probe.window. The frame is a fixed
// pattern under a fixed palette; the page steps the rest through the probe_* functions.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zor/driver_types.h>
#include <zor/events.h>
#include <zor/frame.h>
#include <zor/keys.h>
#include <zor/mcga_driver.h>
#include <zor/system.h>

#include "zor_platform.h"

namespace {

const zor_driver::Table* driver = nullptr;
ZORClipRgn screen{};
std::vector<uint8_t> frame;
uint8_t* frameMemory = nullptr;
bool paused = false;

signed char Record(unsigned type, unsigned a, unsigned b) {
    if (type != ZOR_EVENT_FRAME_START && type != ZOR_EVENT_FRAME_END)
        EM_ASM(globalThis.probe.events.push([ $0 >>> 0, $1 >>> 0, $2 >>> 0 ]), type, a, b);
    return -1;
}

void Frame() {
    ZORDevice::Poll();
    ZOREvent::Process();
    for (signed char e; (e = driver->winEvent(ZOR_WIN_NEXT_EVENT, 0, 0, 0)) != 0;)
        EM_ASM(globalThis.probe.window.push($0), e);
    if (!paused) driver->refresh();
}

} // namespace

extern "C" {
// Palette entry i from 6-bit components, shown at once.
EMSCRIPTEN_KEEPALIVE void probe_palette(int i, int r, int g, int b) {
    const uint8_t rgb[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
    driver->setPalette(uint16_t(i), 1, rgb);
}
// 1: the frame loop stops refreshing (it still polls), 0: refreshes again.
EMSCRIPTEN_KEEPALIVE void probe_pause(int on) {
    paused = on != 0;
}
// The whole frame in one colour, not refreshed.
EMSCRIPTEN_KEEPALIVE void probe_fill(int index) {
    std::memset(frame.data(), index, frame.size());
}
EMSCRIPTEN_KEEPALIVE void probe_refresh() {
    driver->refresh();
}
EMSCRIPTEN_KEEPALIVE void probe_shake(int amount) {
    driver->shake(amount);
}
// The driver hooked again with VideoWidth = width (the frame stays as it is): the width
// the driver reports.
EMSCRIPTEN_KEEPALIVE int probe_rehook(int width) {
    ZORSystem::WriteRegistryString("VideoWidth", std::to_string(width).c_str());
    driver->hookDevice(&screen, &frameMemory);
    return screen.right;
}
// The time of one refresh in milliseconds, over n of them.
EMSCRIPTEN_KEEPALIVE double probe_refresh_ms(int n) {
    const double start = emscripten_get_now();
    for (int i = 0; i < n; ++i)
        driver->refresh();
    return (emscripten_get_now() - start) / n;
}
}

int main() {
    ZORSystem::SetApplicationName("PROBE");
    ZORSystem::InitSystem(nullptr);
    zor_platform::BoundPlugin plugin;
    std::string why;
    if (zor_platform::BindPlugin("MCGAKT7W.DRV", "displayDriverTable", zor_driver::TableVersion,
                                 plugin, why) != zor_platform::PluginBinding::Table) {
        std::printf("no display driver: %s\n", why.c_str());
        return 1;
    }
    driver = static_cast<const zor_driver::Table*>(plugin.table);
    driver->hookDevice(&screen, &frameMemory);
    const int w = screen.right, h = screen.bottom;
    frame.resize(size_t(w) * size_t(h));
    frameMemory = frame.data();
    // Colour (x + 2y) mod 256 at (x, y); colour i is (i mod 64, i / 4, 63 - i mod 64).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame[size_t(y) * size_t(w) + size_t(x)] = uint8_t(x + 2 * y);
    if (!driver->setVideoMode(0)) {
        std::printf("no video mode\n");
        return 1;
    }
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[size_t(i) * 3] = uint8_t(i & 63);
        palette[size_t(i) * 3 + 1] = uint8_t(i >> 2);
        palette[size_t(i) * 3 + 2] = uint8_t(63 - (i & 63));
    }
    driver->setPalette(0, 256, palette.data());
    if (!ZOREvent::Init()) std::printf("devices: not all installed\n");
    ZOREvent::AddHandler(Record);
    std::printf("probe: %d x %d\n", w, h);
    EM_ASM(globalThis.probe.ready = true);
    emscripten_set_main_loop(Frame, 0, 0);
    return 0;
}
