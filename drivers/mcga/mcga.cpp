// The SDL2 window driver MCGAKT7W.DRV ("mcga.drv"): the frame in a window through the
// 6-bit palette, scaled by the renderer with the frame as its logical size (so mouse
// coordinates arrive in frame pixels), window events watched without taking them off
// SDL's queue, Alt+Enter filtered off it, and fullscreen with or without a window manager
// (see <zor/mcga_driver.h>).
#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include <zor/display_driver.h>
#include <zor/input_host.h>
#include <zor/mcga_driver.h>
#include <zor/system.h>

#include "convert.h"
#include "driver_settings.h"
#include "zor_platform.h"

namespace {

struct Driver {
    zor_drivers::DriverSettings settings;
    uint8_t** videoMemory = nullptr;
    int width = 320;
    int height = 200;
    int shownHeight = 200; // height on screen: 4:3 of the width with aspect correction

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool videoInit = false;
    uint32_t windowId = 0;
    zor_mcga::ConvertFn convert = zor_mcga::ConvertScalar;

    zor_mcga::Palette palette;
    bool paletteDirty = true;
    bool refreshed = false; // a frame was refreshed in this video mode
    bool bars = true;       // the picture does not cover the whole window
    int shake = 0;
    bool fullscreen = false;
    bool ownFullscreen = false;     // fullscreen as a borderless desktop-sized window (no WM)
    SDL_Rect windowed{0, 0, 0, 0};  // where the window was before that
    std::atomic<bool> focus{false}; // written by the event watch
    bool watching = false;
    bool filtering = false;
    SDL_EventFilter oldFilter = nullptr; // the filter set before ours, called after it
    void* oldFilterData = nullptr;
    std::atomic<bool> swallowReturnUp{false}; // the Return of an Alt+Enter is still down
    bool presentWaits = false;                // the renderer presents on the vertical blank

    // Set by the event watch (any thread that pushes events), applied in refresh.
    std::mutex lock;
    std::deque<signed char> events;
    bool toggleFullscreen = false;
    bool layoutDirty = true;
};

Driver d;

void Debug(const std::string& text) {
    zor_platform::DebugOutput(("mcga.drv: " + text + "\n").c_str());
}

void Post(signed char code) {
    std::lock_guard<std::mutex> g(d.lock);
    if (d.events.size() < 64) d.events.push_back(code);
}

// Mouse y in shown pixels back to frame rows when the picture is stretched to 4:3.
void UnstretchY(int32_t& y) {
    y = int32_t(int64_t(y) * d.height / d.shownHeight);
}

int Watch(void*, SDL_Event* e) {
    switch (e->type) {
    case SDL_WINDOWEVENT:
        if (e->window.windowID != d.windowId) break;
        switch (e->window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            Post(ZOR_WIN_EVENT_CLOSE);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            d.focus = false;
            Post(ZOR_WIN_EVENT_FOCUS_LOST);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            d.focus = true;
            Post(ZOR_WIN_EVENT_FOCUS_GAINED);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            std::lock_guard<std::mutex> g(d.lock);
            d.layoutDirty = true;
            if (d.events.size() < 64) d.events.push_back(ZOR_WIN_EVENT_RESIZED);
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
            Post(ZOR_WIN_EVENT_MINIMIZED);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            Post(ZOR_WIN_EVENT_RESTORED);
            break;
        default:
            break;
        }
        break;
    // The renderer's own watch (added before this one) has put the mouse into logical
    // pixels; with aspect correction those are 4:3 rows.
    case SDL_MOUSEMOTION:
        if (d.shownHeight != d.height && e->motion.windowID == d.windowId) {
            UnstretchY(e->motion.y);
            UnstretchY(e->motion.yrel);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (d.shownHeight != d.height && e->button.windowID == d.windowId) UnstretchY(e->button.y);
        break;
    default:
        break;
    }
    return 1;
}

// Alt+Enter toggles fullscreen and is taken off SDL's queue, its repeats and the Return's
// release with it: the game never sees that Return.
int Filter(void*, SDL_Event* e) {
    if ((e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) && e->key.windowID == d.windowId &&
        e->key.keysym.sym == SDLK_RETURN) {
        if (e->type == SDL_KEYDOWN && (e->key.keysym.mod & KMOD_ALT)) {
            if (!e->key.repeat) {
                std::lock_guard<std::mutex> g(d.lock);
                d.toggleFullscreen = true;
            }
            d.swallowReturnUp = true;
            return 0;
        }
        if (e->type == SDL_KEYUP && d.swallowReturnUp) {
            d.swallowReturnUp = false;
            return 0;
        }
    }
    return d.oldFilter ? d.oldFilter(d.oldFilterData, e) : 1;
}

// Integer multiples of the frame while the window holds one, else the largest fit;
// always the frame's aspect, with black bars (the renderer's logical size).
void Layout() {
    if (!d.renderer) return;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(d.renderer, &w, &h);
    const bool integer = !d.settings.fill && w >= d.width && h >= d.shownHeight;
    SDL_RenderSetLogicalSize(d.renderer, d.width, d.shownHeight);
    SDL_RenderSetIntegerScale(d.renderer, integer ? SDL_TRUE : SDL_FALSE);
    // Whether the picture leaves bars to clear.
    SDL_Rect vp;
    float sx = 1, sy = 1;
    SDL_RenderGetViewport(d.renderer, &vp);
    SDL_RenderGetScale(d.renderer, &sx, &sy);
    d.bars = vp.x != 0 || vp.y != 0 || std::lround(float(vp.w) * sx) < w ||
             std::lround(float(vp.h) * sy) < h;
}

// Whether a window manager runs on the X display (one that keeps the EWMH check window on
// the root); true off X11, where SDL's own fullscreen is used.
bool WindowManagerRuns() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return true;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    // The check window of the root, which names itself too while its manager runs (a
    // manager that is gone leaves a stale property, or a window that no longer exists).
    auto checkWindow = [&](Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window found = None;
        if (XGetWindowProperty(display, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data)
            found = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return found;
    };
    bool runs = false;
    if (check != None) {
        XSync(display, False);
        auto* old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Window child = checkWindow(DefaultRootWindow(display));
        runs = child != None && checkWindow(child) == child;
        XSync(display, False);
        XSetErrorHandler(old);
    }
    XCloseDisplay(display);
    return runs;
}

// Without a window manager nobody answers SDL's fullscreen request (SDL waits for the
// answer, then lays the picture out for a size the window never gets): the window itself
// becomes borderless and as large as its display, and goes back afterwards.
bool SetOwnFullscreen(bool on) {
    if (on) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(d.window)), &bounds) != 0)
            return false;
        SDL_GetWindowPosition(d.window, &d.windowed.x, &d.windowed.y);
        SDL_GetWindowSize(d.window, &d.windowed.w, &d.windowed.h);
        SDL_SetWindowBordered(d.window, SDL_FALSE);
        SDL_SetWindowPosition(d.window, bounds.x, bounds.y);
        SDL_SetWindowSize(d.window, bounds.w, bounds.h);
        SDL_RaiseWindow(d.window);
    } else {
        SDL_SetWindowSize(d.window, d.windowed.w, d.windowed.h);
        SDL_SetWindowPosition(d.window, d.windowed.x, d.windowed.y);
        SDL_SetWindowBordered(d.window, SDL_TRUE);
    }
    d.ownFullscreen = on;
    return true;
}

bool SetFullscreen(bool on) {
    if (!d.window) return false;
    if (d.ownFullscreen || (on && !WindowManagerRuns())) {
        if (!SetOwnFullscreen(on)) return false;
    } else if (SDL_SetWindowFullscreen(d.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        Debug(std::string("fullscreen: ") + SDL_GetError());
        return false;
    }
    d.fullscreen = on;
    Post(ZOR_WIN_EVENT_FULLSCREEN);
    return true;
}

void Close() {
    if (d.watching) {
        SDL_DelEventWatch(Watch, nullptr);
        d.watching = false;
    }
    if (d.filtering) {
        SDL_SetEventFilter(d.oldFilter, d.oldFilterData);
        d.oldFilter = nullptr;
        d.oldFilterData = nullptr;
        d.filtering = false;
    }
    d.ownFullscreen = false;
    d.swallowReturnUp = false;
    if (d.texture) SDL_DestroyTexture(d.texture);
    if (d.renderer) SDL_DestroyRenderer(d.renderer);
    if (d.window) SDL_DestroyWindow(d.window);
    d.texture = nullptr;
    d.renderer = nullptr;
    d.window = nullptr;
    d.windowId = 0;
    if (d.videoInit) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    d.videoInit = false;
}

// The largest whole multiple of the shown frame that fits the first display's usable area
// (the desktop less the panels a window manager keeps), at least 1.
int FittingScale() {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return 1;
    return std::clamp(std::min(r.w / d.width, r.h / d.shownHeight), 1, 16);
}

bool Open() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Debug(std::string("SDL video: ") + SDL_GetError());
        return false;
    }
    d.videoInit = true;
    const auto& s = d.settings;
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
    if (s.resizable) flags |= SDL_WINDOW_RESIZABLE;
    const char* title = ZORSystem::AppName[0] ? ZORSystem::AppName : "ZOR";
    const int scale = s.scale ? s.scale : FittingScale();
    // Where the window goes back to from fullscreen without a window manager.
    d.windowed = SDL_Rect{int(SDL_WINDOWPOS_CENTERED), int(SDL_WINDOWPOS_CENTERED), d.width * scale,
                          d.shownHeight * scale};
    SDL_Rect at = d.windowed;
    SDL_Rect bounds;
    d.ownFullscreen = s.fullscreen && !WindowManagerRuns() && SDL_GetDisplayBounds(0, &bounds) == 0;
    if (d.ownFullscreen) {
        at = bounds;
        flags |= SDL_WINDOW_BORDERLESS;
    } else if (s.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    d.window = SDL_CreateWindow(title, at.x, at.y, at.w, at.h, flags);
    if (!d.window) {
        Debug(std::string("window: ") + SDL_GetError());
        return false;
    }
    d.windowId = SDL_GetWindowID(d.window);
    d.fullscreen = s.fullscreen;
    // Sharp pixels when scaling.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_SCALE_QUALITY, "nearest", SDL_HINT_DEFAULT);
    const Uint32 vsync = s.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    d.renderer = SDL_CreateRenderer(d.window, -1, SDL_RENDERER_ACCELERATED | vsync);
    if (!d.renderer) d.renderer = SDL_CreateRenderer(d.window, -1, vsync);
    if (!d.renderer) {
        Debug(std::string("renderer: ") + SDL_GetError());
        return false;
    }
    d.texture = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  d.width, d.height);
    if (!d.texture) {
        Debug(std::string("texture: ") + SDL_GetError());
        return false;
    }
    // The mouse is never grabbed unless asked for.
    SDL_SetWindowGrab(d.window, s.grabMouse ? SDL_TRUE : SDL_FALSE);
    d.convert = zor_mcga::BestConvert();
    // Added after the renderer's own watch, so mouse positions are logical already.
    SDL_AddEventWatch(Watch, nullptr);
    d.watching = true;
    SDL_GetEventFilter(&d.oldFilter, &d.oldFilterData);
    SDL_SetEventFilter(Filter, nullptr);
    d.filtering = true;
    d.presentWaits = s.vsync;
    d.layoutDirty = true;
    Layout();
    d.layoutDirty = false;
    d.refreshed = false;
    d.focus = (SDL_GetWindowFlags(d.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return true;
}

// Presents the frame; `onBlank` waits for the display's vertical blank when the settings ask
// for it. Palette changes do not wait: a fade's 64 steps would each take a whole refresh
// period, and a 500 ms fade a second.
void Present(bool onBlank) {
    const bool wait = onBlank && d.settings.vsync;
    if (wait != d.presentWaits && SDL_RenderSetVSync(d.renderer, wait ? 1 : 0) == 0)
        d.presentWaits = wait;
    if (d.paletteDirty) {
        zor_mcga::BuildPairs(d.palette);
        d.paletteDirty = false;
    }
    const uint8_t* frame = d.videoMemory ? *d.videoMemory : nullptr;
    if (frame) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(d.texture, nullptr, &pixels, &pitch) == 0) {
            if (pitch == d.width * 4) {
                d.convert(static_cast<uint32_t*>(pixels), frame, size_t(d.width) * size_t(d.height),
                          d.palette);
            } else {
                for (int y = 0; y < d.height; ++y)
                    d.convert(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) +
                                                          size_t(y) * size_t(pitch)),
                              frame + size_t(y) * size_t(d.width), size_t(d.width), d.palette);
            }
            SDL_UnlockTexture(d.texture);
        }
    }
    if (d.bars || d.shake) {
        SDL_SetRenderDrawColor(d.renderer, 0, 0, 0, 255);
        SDL_RenderClear(d.renderer);
    }
    // The shake moves the picture down (or up) by whole shown rows.
    SDL_Rect dst{0, d.shake, d.width, d.shownHeight};
    SDL_RenderCopy(d.renderer, d.texture, nullptr, &dst);
    SDL_RenderPresent(d.renderer);
}

} // namespace

ZOR_DRIVER_API void hookDevice(ZORClipRgn* screen, uint8_t** videoMemory) {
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

ZOR_DRIVER_API signed char setVideoMode(uintptr_t) {
    Close();
    if (!Open()) {
        Close();
        return 0;
    }
    return -1;
}

ZOR_DRIVER_API signed char setTextMode(uint32_t) {
    Close();
    return -1;
}

ZOR_DRIVER_API void refresh() {
    if (!d.renderer) return;
    // Let the system's window events in when no input device has the input host pump
    // SDL's queue at the start of the frame.
    if (ZORInputHost::Claims() == 0) SDL_PumpEvents();
    bool toggle, dirty;
    {
        std::lock_guard<std::mutex> g(d.lock);
        toggle = d.toggleFullscreen;
        d.toggleFullscreen = false;
        dirty = d.layoutDirty;
        d.layoutDirty = false;
    }
    if (toggle) SetFullscreen(!d.fullscreen);
    if (dirty || toggle) Layout();
    d.refreshed = true;
    Present(true);
}

ZOR_DRIVER_API void setPalette(uint16_t first, uint16_t count, const uint8_t* rgb) {
    if (!rgb) return;
    for (unsigned i = 0; i < count && first + i < 256u; ++i) {
        // VGA palettes have 6 bits per component: widened so 63 becomes 255.
        const uint8_t* p = rgb + i * 3;
        d.palette.lut[first + i] = 0xFF000000u | uint32_t(zor_driver::WidenVga(p[0])) << 16 |
                                   uint32_t(zor_driver::WidenVga(p[1])) << 8 |
                                   zor_driver::WidenVga(p[2]);
    }
    d.paletteDirty = true;
    // A VGA palette change shows at once, also on a frame the game does not refresh (the
    // fades change only the palette): the picture is presented again with it, once the
    // game has shown a frame in this mode.
    if (d.renderer && d.refreshed) Present(false);
}

ZOR_DRIVER_API signed char winEvent(uint32_t command, uint32_t a, uint16_t, uint32_t c) {
    switch (command) {
    case ZOR_WIN_NEXT_EVENT: {
        std::lock_guard<std::mutex> g(d.lock);
        if (d.events.empty()) return ZOR_WIN_EVENT_NONE;
        signed char e = d.events.front();
        d.events.pop_front();
        return e;
    }
    case ZOR_WIN_SET_FULLSCREEN: {
        const bool on = a == 2 ? !d.fullscreen : a != 0;
        if (on == d.fullscreen) return -1;
        if (!SetFullscreen(on)) return 0;
        Layout();
        return -1;
    }
    case ZOR_WIN_SET_MOUSE_GRAB:
        if (!d.window) return 0;
        SDL_SetWindowGrab(d.window, a ? SDL_TRUE : SDL_FALSE);
        return -1;
    case ZOR_WIN_HAS_FOCUS:
        return d.focus ? 1 : 0;
    case ZOR_WIN_IS_FULLSCREEN:
        return d.fullscreen ? 1 : 0;
    case ZOR_WIN_SET_SIZE:
        if (!d.window || a == 0 || c == 0 || a > 16384 || c > 16384) return 0;
        SDL_SetWindowSize(d.window, int(a), int(c));
        {
            std::lock_guard<std::mutex> g(d.lock);
            d.layoutDirty = true;
        }
        return -1;
    default:
        return 0;
    }
}

ZOR_DRIVER_API void shake(int32_t amount) {
    d.shake = amount;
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
extern "C" signed char Local_winEvent(uint32_t, uint32_t, uint16_t, uint32_t)
    __attribute__((alias("winEvent")));
extern "C" void Local_shake(int32_t) __attribute__((alias("shake")));
} // namespace

ZOR_DRIVER_API const zor_driver::Table* displayDriverTable() {
    static const zor_driver::Table table = {zor_driver::TableVersion,
                                            Local_hookDevice,
                                            Local_refresh,
                                            Local_setVideoMode,
                                            Local_setTextMode,
                                            Local_setPalette,
                                            Local_winEvent,
                                            nullptr,
                                            nullptr,
                                            Local_shake};
    return &table;
}
