// The SDL2 pointer device (MOUSKT7W.DLL, ID ZOR_DEVICE_POINTER = 0x10001): SDL's mouse
// events as class-2 events in frame pixels (the display driver sets the renderer's logical
// size, so SDL reports frame coordinates; positions outside the frame, over the black
// bars, are clamped to it),
// Cmd(0x101, x, y) moving the pointer, Show/Hide for the system cursor, and the position
// as the device's state record (x, y: 4 bytes each).
#include <dlfcn.h>
#include <zor/file.h>

#include "sdl_common.h"

namespace {

using zor_sdl::TakeEvents;

void WriteWord(ZORFile& f, uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    f.write(b, 1, 4);
}

bool ReadWord(ZORFile& f, uint32_t& v) {
    unsigned char b[4];
    if (f.read(b, 1, 4) != 4) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// The renderer's logical size (what SDL scales mouse positions to); false without one.
bool LogicalSize(SDL_Window* window, int& w, int& h) {
    SDL_Renderer* r = window ? SDL_GetRenderer(window) : nullptr;
    if (!r) return false;
    SDL_RenderGetLogicalSize(r, &w, &h);
    return w > 0 && h > 0;
}

// The frame's size: the graphics library's frame variables when the game has it loaded
// (looked up at run time; the device does not link it), else the logical size. They
// differ when the display driver shows the frame with 4:3 aspect correction and turns
// the logical rows back into frame rows.
bool FrameSize(SDL_Window* window, int& w, int& h) {
    static const int32_t* width = static_cast<const int32_t*>(dlsym(RTLD_DEFAULT, "scrWidth"));
    static const int32_t* height = static_cast<const int32_t*>(dlsym(RTLD_DEFAULT, "scrHeight"));
    if (width && height && *width > 0 && *height > 0) {
        w = *width;
        h = *height;
        return true;
    }
    return LogicalSize(window, w, h);
}

// Moves the system pointer to frame position (x, y) of the game's window; false without
// a window.
bool WarpTo(Uint32 windowId, int x, int y) {
    SDL_Window* window = zor_sdl::GameWindow(windowId);
    if (!window) return false;
    int wx = x, wy = y;
    int lw, lh, fw, fh;
    if (LogicalSize(window, lw, lh) && FrameSize(window, fw, fh)) {
        const float lx = float(x) * float(lw) / float(fw);
        const float ly = float(y) * float(lh) / float(fh);
        SDL_RenderLogicalToWindow(SDL_GetRenderer(window), lx, ly, &wx, &wy);
    }
    SDL_WarpMouseInWindow(window, wx, wy);
    return true;
}

class Pointer : public IZORDevice {
  public:
    signed char Install() override {
        if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return ZOR_FALSE;
        installed_ = true;
        if (!claims_.Add(SDL_MOUSEMOTION, SDL_JOYAXISMOTION - 1)) {
            Deinstall();
            return ZOR_FALSE;
        }
        return ZOR_TRUE;
    }
    void Deinstall() override {
        claims_.Release();
        if (installed_) SDL_QuitSubSystem(SDL_INIT_EVENTS);
        installed_ = false;
    }
    signed char Cmd(unsigned a, unsigned b, unsigned c) override {
        if (a != ZOR_PTR_CMD_MOVE) return 0;
        const int x = int(b), y = int(c);
        if (!WarpTo(window_, x, y)) return 0;
        x_ = x;
        y_ = y;
        return ZOR_TRUE;
    }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }

    void Poll() override {
        if (!installed_) return;
        TakeEvents(SDL_MOUSEMOTION, SDL_JOYAXISMOTION - 1, [this](const SDL_Event& e) { Take(e); });
    }
    void Show() override { SDL_ShowCursor(SDL_ENABLE); }
    void Hide() override { SDL_ShowCursor(SDL_DISABLE); }
    unsigned GetDeviceID() override { return ZOR_DEVICE_POINTER; }
    const char* GetDeviceName() override { return "SDL Pointer"; }
    const char* GetVersion() override { return "1.0"; }
    void StoreOn(ZORFile& file) override {
        WriteWord(file, uint32_t(x_));
        WriteWord(file, uint32_t(y_));
    }
    // Puts the pointer back where the record says.
    void RestoreFrom(ZORFile& file) override {
        uint32_t x, y;
        if (!ReadWord(file, x) || !ReadWord(file, y)) return;
        x_ = int(x);
        y_ = int(y);
        WarpTo(0, x_, y_);
    }

  private:
    // The event's position in frame pixels, clamped to the frame.
    void Place(Uint32 windowId, int x, int y) {
        window_ = windowId;
        int w, h;
        if (FrameSize(SDL_GetWindowFromID(windowId), w, h)) {
            x = x < 0 ? 0 : x >= w ? w - 1 : x;
            y = y < 0 ? 0 : y >= h ? h - 1 : y;
        }
        x_ = x;
        y_ = y;
    }
    void Take(const SDL_Event& e) {
        switch (e.type) {
        case SDL_MOUSEMOTION:
            Place(e.motion.windowID, e.motion.x, e.motion.y);
            ZOREvent::Trigger(ZOR_PTR_MOVE, ZOR_PTR_XY(x_, y_), buttons_);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            unsigned bit, type;
            switch (e.button.button) {
            case SDL_BUTTON_LEFT:
                bit = ZOR_PTR_BUTTON_LEFT;
                type = ZOR_PTR_LEFT_DOWN;
                break;
            case SDL_BUTTON_RIGHT:
                bit = ZOR_PTR_BUTTON_RIGHT;
                type = ZOR_PTR_RIGHT_DOWN;
                break;
            case SDL_BUTTON_MIDDLE:
                bit = ZOR_PTR_BUTTON_MIDDLE;
                type = ZOR_PTR_MIDDLE_DOWN;
                break;
            default:
                return;
            }
            Place(e.button.windowID, e.button.x, e.button.y);
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            buttons_ = down ? buttons_ | bit : buttons_ & ~bit;
            ZOREvent::Trigger(down ? type : type + 1, ZOR_PTR_XY(x_, y_), buttons_);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int dy = e.wheel.y, dx = e.wheel.x;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dy = -dy;
                dx = -dx;
            }
            if (dx || dy) ZOREvent::Trigger(ZOR_PTR_WHEEL, unsigned(dy), unsigned(dx));
            break;
        }
        default:
            break;
        }
    }

    bool installed_ = false;
    zor_sdl::Claims claims_;
    Uint32 window_ = 0;
    int x_ = 0, y_ = 0;
    unsigned buttons_ = 0;
};

} // namespace

ZOR_DEVICE_MODULE(Pointer)
