// The browser's display driver, built into the web program as MCGAKT7W.DRV ("mcga.drv"):
// the frame shown in the page's <canvas id="screen">. The canvas has the frame's size;
// each refresh converts the frame through the 6-bit palette (widened as the window driver
// does) into RGBA pixels in the program's memory and puts them into the canvas. CSS scales
// the canvas, sharp (image-rendering: pixelated) and at the picture's aspect (4:3 with
// VideoAspect=1): by VideoScale, else by the largest whole multiple that fits the page's
// window; fullscreen, the picture is letterboxed in the screen by the canvas's padding,
// whole multiples of the frame unless VideoFill=1. A palette change is shown at once on
// the last refreshed frame. Alt+Enter toggles fullscreen (the game never sees that
// Return), and so does Module.zorFullscreen(on) from the page (on: true, false, or none to
// toggle); browsers switch only while the user's input is fresh, so VideoFullscreen=1
// switches at the first key or click. Window events reach the game through winEvent:
// focus from the page's window, resizing, fullscreen, and the page hidden or shown as
// minimized and restored.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <zor/driver_types.h>
#include <zor/frame.h>
#include <zor/mcga_driver.h>

#include "driver_settings.h"
#include "zor_platform.h"

// clang-format off
// Sets up the canvas for frames of w x h shown w x sh: its size, its style, its listeners
// and the page's fullscreen function. 0 without a canvas.
EM_JS(int, zor_web_display_open, (int w, int h, int sh, int scale, int fill, int fullscreen), {
    const c = document.getElementById("screen");
    const ctx = c && c.getContext("2d", {alpha : false});
    if (!ctx) return 0;
    const z = {
        canvas : c,
        ctx : ctx,
        w : w,
        h : h,
        sh : sh,
        scale : scale,
        fill : fill,
        boxW : 0,
        boxH : 0,
        events : [],
        swallowUp : false,
        wantFullscreen : !!fullscreen,
        img : null,
        at : 0,
        timing : {frames : 0, convertMs : 0, putMs : 0}
    };
    const post = (code) => {
        if (z.events.length < 64) z.events.push(code);
    };
    z.isFullscreen = () => document.fullscreenElement === c;
    z.setFullscreen = (on) => {
        if (on === undefined) on = !z.isFullscreen();
        if (on === z.isFullscreen()) return Promise.resolve();
        const p = on ? c.requestFullscreen() : document.exitFullscreen();
        return p.catch(() => {});
    };
    z.layout = () => {
        const fs = z.isFullscreen();
        let bw, bh;
        if (fs) {
            bw = window.innerWidth;
            bh = window.innerHeight;
        } else if (z.boxW) {
            bw = z.boxW;
            bh = z.boxH;
        } else {
            const k = z.scale || Math.max(1, Math.min(Math.floor(window.innerWidth / w),
                                                      Math.floor(window.innerHeight / sh)));
            bw = k * w;
            bh = k * sh;
        }
        let pw, ph;
        if (!z.fill && bw >= w && bh >= sh) {
            const k = Math.min(Math.floor(bw / w), Math.floor(bh / sh));
            pw = k * w;
            ph = k * sh;
        } else {
            const s = Math.min(bw / w, bh / sh);
            pw = w * s;
            ph = sh * s;
        }
        const st = c.style;
        st.boxSizing = "border-box";
        st.width = bw + "px";
        st.height = bh + "px";
        st.padding = ((bh - ph) / 2) + "px " + ((bw - pw) / 2) + "px";
        st.border = "0";
        st.objectFit = "fill";
        st.background = "#000";
        st.imageRendering = "crisp-edges";
        st.imageRendering = "pixelated";
    };
    // Alt+Enter, seen before anyone else on the page: fullscreen on or off, and neither
    // its press, its repeats nor the Return's release go further.
    z.onKeyDown = (e) => {
        if (z.wantFullscreen) {
            z.wantFullscreen = false;
            z.setFullscreen(true);
        }
        if (e.code !== "Enter" || !e.altKey) return;
        if (!e.repeat) z.setFullscreen();
        z.swallowUp = true;
        e.preventDefault();
        e.stopImmediatePropagation();
    };
    z.onKeyUp = (e) => {
        if (e.code !== "Enter" || !z.swallowUp) return;
        z.swallowUp = false;
        e.preventDefault();
        e.stopImmediatePropagation();
    };
    z.onMouseDown = () => {
        if (!z.wantFullscreen) return;
        z.wantFullscreen = false;
        z.setFullscreen(true);
    };
    z.onResize = () => {
        z.layout();
        post(4);
    };
    z.onFocus = () => post(3);
    z.onBlur = () => post(2);
    z.onVisibility = () => post(document.hidden ? 6 : 7);
    z.onFullscreen = () => {
        z.layout();
        post(5);
    };
    z.listeners = [
        [ window, "keydown", z.onKeyDown, true ], [ window, "keyup", z.onKeyUp, true ],
        [ window, "mousedown", z.onMouseDown, true ], [ window, "resize", z.onResize, false ],
        [ window, "focus", z.onFocus, false ], [ window, "blur", z.onBlur, false ],
        [ document, "visibilitychange", z.onVisibility, false ],
        [ document, "fullscreenchange", z.onFullscreen, false ]
    ];
    for (const l of z.listeners) l[0].addEventListener(l[1], l[2], l[3]);
    c.width = w;
    c.height = h;
    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, w, h);
    z.layout();
    Module.zorDisplay = z;
    Module.zorFullscreen = (on) => z.setFullscreen(on);
    return 1;
});

// Takes the listeners off the page and leaves fullscreen.
EM_JS(void, zor_web_display_close, (), {
    const z = Module.zorDisplay;
    if (!z) return;
    for (const l of z.listeners) l[0].removeEventListener(l[1], l[2], l[3]);
    if (z.isFullscreen()) document.exitFullscreen().catch(() => {});
    Module.zorDisplay = null;
    Module.zorFullscreen = () => Promise.resolve();
});

// Puts the w x h RGBA pixels at `pixels` into the canvas, dy rows down (black above or
// below). The page can read what the frames cost in Module.zorDisplay.timing: frames
// shown, and the milliseconds spent converting them (convertMs, measured by the caller)
// and putting them into the canvas (putMs).
EM_JS(void, zor_web_display_put, (const void* pixels, int w, int h, int dy, double convertMs), {
    const z = Module.zorDisplay;
    if (!z) return;
    const t0 = performance.now();
    // A view of the program's memory, made again when the memory has grown.
    if (!z.img || z.at !== pixels || z.img.data.buffer !== HEAPU8.buffer) {
        z.img = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, w * h * 4), w, h);
        z.at = pixels;
    }
    if (dy) z.ctx.fillRect(0, 0, w, h);
    z.ctx.putImageData(z.img, 0, dy);
    z.timing.frames += 1;
    z.timing.convertMs += convertMs;
    z.timing.putMs += performance.now() - t0;
});

// The oldest window event not yet fetched (ZORWinEventCode), 0 when none.
EM_JS(int, zor_web_display_next_event, (), {
    const z = Module.zorDisplay;
    return z && z.events.length ? z.events.shift() : 0;
});

// 0 windowed, 1 fullscreen, 2 toggle: 1 when asked of the browser, 0 when it would refuse
// (no fresh input from the user).
EM_JS(int, zor_web_display_fullscreen, (int on), {
    const z = Module.zorDisplay;
    if (!z) return 0;
    const active = navigator.userActivation ? navigator.userActivation.isActive : true;
    const want = on === 2 ? !z.isFullscreen() : on !== 0;
    if (want && !z.isFullscreen() && !active) return 0;
    z.setFullscreen(want);
    return 1;
});

EM_JS(int, zor_web_display_is_fullscreen, (), {
    const z = Module.zorDisplay;
    return z && z.isFullscreen() ? 1 : 0;
});

EM_JS(int, zor_web_display_has_focus, (), { return document.hasFocus() ? 1 : 0; });

// The canvas's box outside fullscreen, w x h CSS pixels, the picture laid out inside.
EM_JS(void, zor_web_display_set_size, (int w, int h), {
    const z = Module.zorDisplay;
    if (!z) return;
    z.boxW = w;
    z.boxH = h;
    z.layout();
});
// clang-format on

namespace {

struct Driver {
    zor_drivers::DriverSettings settings;
    uint8_t** videoMemory = nullptr;
    int width = 320;
    int height = 200;
    int shownHeight = 200; // height on screen: 4:3 of the width with aspect correction
    bool open = false;
    bool refreshed = false;     // a frame was refreshed in this video mode
    uint32_t lut[256];          // each colour as RGBA bytes (a little-endian word)
    std::vector<uint8_t> shown; // the frame of the last refresh
    std::vector<uint32_t> rgba; // its pixels as the canvas takes them
    int shake = 0;
    // Opaque black until the game sets its palette.
    Driver() {
        for (uint32_t& c : lut)
            c = 0xFF000000u;
    }
};

Driver d;

// Converts the last refreshed frame and puts it into the canvas. The shake moves the
// picture down (or up) by whole shown rows, as the window driver does.
void Present() {
    const size_t n = d.shown.size();
    // A hook of another frame size waits for its video mode.
    if (n != size_t(d.width) * size_t(d.height)) return;
    const double start = emscripten_get_now();
    const uint8_t* src = d.shown.data();
    uint32_t* dst = d.rgba.data();
    for (size_t i = 0; i < n; ++i)
        dst[i] = d.lut[src[i]];
    const int dy = int(std::lround(double(d.shake) * d.height / d.shownHeight));
    zor_web_display_put(dst, d.width, d.height, dy, emscripten_get_now() - start);
}

void HookDevice(ZORClipRgn* screen, uint8_t** videoMemory) {
    d.settings = zor_drivers::ReadSettings();
    d.width = d.settings.width;
    d.height = d.settings.height;
    d.shownHeight = zor_drivers::ShownHeight(d.settings, d.width, d.height);
    d.videoMemory = videoMemory;
    if (screen) {
        screen->right = d.width;
        screen->bottom = d.height;
    }
}

void Close() {
    if (d.open) zor_web_display_close();
    d.open = false;
    d.refreshed = false;
}

signed char SetVideoMode(uintptr_t) {
    Close();
    const auto& s = d.settings;
    if (!zor_web_display_open(d.width, d.height, d.shownHeight, s.scale, s.fill ? 1 : 0,
                              s.fullscreen ? 1 : 0)) {
        zor_platform::DebugOutput("mcga.drv: the page has no <canvas id=\"screen\">\n");
        return 0;
    }
    const size_t n = size_t(d.width) * size_t(d.height);
    d.shown.assign(n, 0);
    d.rgba.assign(n, 0xFF000000u);
    d.open = true;
    return -1;
}

signed char SetTextMode(uint32_t) {
    Close();
    return -1;
}

void Refresh() {
    if (!d.open) return;
    const uint8_t* frame = d.videoMemory ? *d.videoMemory : nullptr;
    if (!frame || d.shown.size() != size_t(d.width) * size_t(d.height)) return;
    std::memcpy(d.shown.data(), frame, d.shown.size());
    d.refreshed = true;
    Present();
}

void SetPalette(uint16_t first, uint16_t count, const uint8_t* rgb) {
    if (!rgb) return;
    for (unsigned i = 0; i < count && first + i < 256u; ++i) {
        // VGA palettes have 6 bits per component: widened so 63 becomes 255.
        const uint8_t* p = rgb + i * 3;
        d.lut[first + i] = 0xFF000000u | uint32_t(zor_driver::WidenVga(p[2])) << 16 |
                           uint32_t(zor_driver::WidenVga(p[1])) << 8 | zor_driver::WidenVga(p[0]);
    }
    // A VGA palette change shows at once, also when the game refreshes no frame (the
    // fades change only the palette).
    if (d.open && d.refreshed) Present();
}

signed char WinEvent(uint32_t command, uint32_t a, uint16_t, uint32_t c) {
    switch (command) {
    case ZOR_WIN_NEXT_EVENT:
        return static_cast<signed char>(zor_web_display_next_event());
    case ZOR_WIN_SET_FULLSCREEN:
        if (!d.open) return 0;
        return zor_web_display_fullscreen(a == 2 ? 2 : a != 0 ? 1 : 0) ? -1 : 0;
    case ZOR_WIN_HAS_FOCUS:
        return static_cast<signed char>(zor_web_display_has_focus());
    case ZOR_WIN_IS_FULLSCREEN:
        return static_cast<signed char>(zor_web_display_is_fullscreen());
    case ZOR_WIN_SET_SIZE:
        if (!d.open || a == 0 || c == 0 || a > 16384 || c > 16384) return 0;
        zor_web_display_set_size(int(a), int(c));
        return -1;
    default:
        // ZOR_WIN_SET_MOUSE_GRAB among them: a page cannot keep the pointer inside.
        return 0;
    }
}

void Shake(int32_t amount) {
    d.shake = amount;
}

const zor_driver::Table* DisplayDriverTable() {
    static const zor_driver::Table table = {zor_driver::TableVersion,
                                            HookDevice,
                                            Refresh,
                                            SetVideoMode,
                                            SetTextMode,
                                            SetPalette,
                                            WinEvent,
                                            nullptr,
                                            nullptr,
                                            Shake};
    return &table;
}

const zor_platform::BuiltinSymbol kSymbols[] = {
    {"displayDriverTable", reinterpret_cast<void*>(&DisplayDriverTable)}};
const zor_platform::BuiltinPlugin kRegistered("MCGAKT7W.DRV", kSymbols, 1);

} // namespace
