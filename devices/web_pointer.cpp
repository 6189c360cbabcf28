// The browser's pointer device (MOUSKT7W.DLL, ID ZOR_DEVICE_POINTER = 0x10001), built into
// the web program: the mouse over the page's canvas (<canvas id="screen">) as class-2
// events in frame pixels. A position is read off the canvas's content box (its CSS box
// less the padding the display driver letterboxes with), scaled to the canvas's own size,
// which is the frame's, and clamped to the frame. Moves count over the canvas, and
// anywhere while a button is held; presses count on the canvas, releases anywhere. The
// canvas keeps the page's context menu and scrolling to itself. Show and Hide set the
// cursor over the canvas; Cmd(0x101, x, y) sets the device's position (a page cannot move
// the system pointer); the position is the device's state record (x, y: 4 bytes each).
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <zor/file.h>

#include "web_common.h"

// clang-format off
// The frame position of client point (cx, cy) into out[0], out[1], clamped to the frame;
// 1 when the point lies on the picture, 0 beside it, -1 without a canvas.
EM_JS(int, zor_web_pointer_place, (double cx, double cy, int* out), {
    const c = document.getElementById("screen");
    if (!c || !c.width || !c.height) return -1;
    const r = c.getBoundingClientRect();
    const s = getComputedStyle(c);
    const px = (name) => parseFloat(s.getPropertyValue(name)) || 0;
    const left = r.left + px("padding-left") + px("border-left-width");
    const top = r.top + px("padding-top") + px("border-top-width");
    const w = r.width - px("padding-left") - px("padding-right") - px("border-left-width") -
              px("border-right-width");
    const h = r.height - px("padding-top") - px("padding-bottom") - px("border-top-width") -
              px("border-bottom-width");
    if (w <= 0 || h <= 0) return -1;
    const fx = Math.floor((cx - left) * c.width / w);
    const fy = Math.floor((cy - top) * c.height / h);
    HEAP32[out >> 2] = Math.min(Math.max(fx, 0), c.width - 1);
    HEAP32[(out >> 2) + 1] = Math.min(Math.max(fy, 0), c.height - 1);
    return (fx >= 0 && fy >= 0 && fx < c.width && fy < c.height) ? 1 : 0;
});

// The canvas's cursor: 1 the system's, 0 none.
EM_JS(void, zor_web_pointer_cursor, (int shown), {
    const c = document.getElementById("screen");
    if (c) c.style.cursor = shown ? "" : "none";
});

// 1: the canvas keeps its context menu from the page (the right button is the game's);
// 0: gives it back.
EM_JS(void, zor_web_pointer_menu, (int keep), {
    const c = document.getElementById("screen");
    if (Module.zorWebNoMenu) {
        if (Module.zorWebNoMenuOn)
            Module.zorWebNoMenuOn.removeEventListener("contextmenu", Module.zorWebNoMenu);
        Module.zorWebNoMenu = null;
        Module.zorWebNoMenuOn = null;
    }
    if (keep && c) {
        Module.zorWebNoMenu = (e) => e.preventDefault();
        Module.zorWebNoMenuOn = c;
        c.addEventListener("contextmenu", Module.zorWebNoMenu);
    }
});
// clang-format on

namespace {

constexpr const char* kCanvas = "#screen";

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

// A DOM event as the pointer keeps it until the next poll: a move, a button going down or
// up at frame position (x, y), or wheel steps.
struct PointerRecord {
    enum Kind : unsigned char { Move, Down, Up, Wheel } kind;
    unsigned bit; // the button's ZOR_PTR_BUTTON_... bit
    int x, y;     // frame pixels; the wheel's steps away from the user and to the right
};

// The ZOR_PTR_BUTTON_... bit of a DOM button (0 left, 1 middle, 2 right); 0 for others.
unsigned ButtonBit(unsigned short button) {
    switch (button) {
    case 0:
        return ZOR_PTR_BUTTON_LEFT;
    case 1:
        return ZOR_PTR_BUTTON_MIDDLE;
    case 2:
        return ZOR_PTR_BUTTON_RIGHT;
    default:
        return 0;
    }
}

// Wheel distance per step in each DOM delta mode (pixels, lines, pages): a notch of a
// mouse wheel is one step whatever the browser scrolls for it, a touchpad's glide a step
// every 50 pixels.
constexpr double kStep[3] = {50.0, 1.0, 1.0};

class Pointer : public IZORDevice {
  public:
    signed char Install() override {
        queue_.Clear();
        buttons_ = pressed_ = 0;
        wheelX_ = wheelY_ = 0;
        const auto doc = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
        if (emscripten_set_mousedown_callback(kCanvas, this, EM_FALSE, OnMouse) !=
                EMSCRIPTEN_RESULT_SUCCESS ||
            emscripten_set_mouseup_callback(doc, this, EM_FALSE, OnMouse) !=
                EMSCRIPTEN_RESULT_SUCCESS ||
            emscripten_set_mousemove_callback(doc, this, EM_FALSE, OnMouse) !=
                EMSCRIPTEN_RESULT_SUCCESS ||
            emscripten_set_wheel_callback(kCanvas, this, EM_FALSE, OnWheel) !=
                EMSCRIPTEN_RESULT_SUCCESS) {
            Deinstall();
            return ZOR_FALSE;
        }
        zor_web_pointer_menu(1);
        installed_ = true;
        return ZOR_TRUE;
    }
    void Deinstall() override {
        const auto doc = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
        emscripten_set_mousedown_callback(kCanvas, nullptr, EM_FALSE, nullptr);
        emscripten_set_mouseup_callback(doc, nullptr, EM_FALSE, nullptr);
        emscripten_set_mousemove_callback(doc, nullptr, EM_FALSE, nullptr);
        emscripten_set_wheel_callback(kCanvas, nullptr, EM_FALSE, nullptr);
        zor_web_pointer_menu(0);
        queue_.Clear();
        installed_ = false;
    }
    signed char Cmd(unsigned a, unsigned b, unsigned c) override {
        if (a != ZOR_PTR_CMD_MOVE) return 0;
        int at[2];
        if (zor_web_pointer_place(0, 0, at) < 0) return 0;
        x_ = int(b);
        y_ = int(c);
        return ZOR_TRUE;
    }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }

    void Poll() override {
        if (!installed_) return;
        queue_.Drain([this](const PointerRecord& r) { Take(r); });
    }
    void Show() override { zor_web_pointer_cursor(1); }
    void Hide() override { zor_web_pointer_cursor(0); }
    unsigned GetDeviceID() override { return ZOR_DEVICE_POINTER; }
    const char* GetDeviceName() override { return "Web Pointer"; }
    const char* GetVersion() override { return "1.0"; }
    void StoreOn(ZORFile& file) override {
        WriteWord(file, uint32_t(x_));
        WriteWord(file, uint32_t(y_));
    }
    void RestoreFrom(ZORFile& file) override {
        uint32_t x, y;
        if (!ReadWord(file, x) || !ReadWord(file, y)) return;
        x_ = int(x);
        y_ = int(y);
    }

  private:
    static EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* e, void* data) {
        Pointer& self = *static_cast<Pointer*>(data);
        int at[2];
        const int on = zor_web_pointer_place(double(e->clientX), double(e->clientY), at);
        if (on < 0) return EM_FALSE;
        switch (type) {
        case EMSCRIPTEN_EVENT_MOUSEMOVE:
            // Over the picture, or dragging from it.
            if (on == 0 && self.pressed_ == 0) return EM_FALSE;
            self.queue_.Push(PointerRecord{PointerRecord::Move, 0, at[0], at[1]});
            return EM_FALSE;
        case EMSCRIPTEN_EVENT_MOUSEDOWN: {
            const unsigned bit = ButtonBit(e->button);
            if (!bit) return EM_FALSE;
            self.pressed_ |= bit;
            self.queue_.Push(PointerRecord{PointerRecord::Down, bit, at[0], at[1]});
            return EM_TRUE; // no text selection, no dragging of the canvas
        }
        case EMSCRIPTEN_EVENT_MOUSEUP: {
            const unsigned bit = ButtonBit(e->button);
            // Only a button pressed on the canvas.
            if (!(self.pressed_ & bit)) return EM_FALSE;
            self.pressed_ &= ~bit;
            self.queue_.Push(PointerRecord{PointerRecord::Up, bit, at[0], at[1]});
            return EM_FALSE;
        }
        default:
            return EM_FALSE;
        }
    }
    // Whole steps out of a distance gathered in `sum`: a step at once for a distance of
    // one step or more, small ones added up until they make one.
    static int Steps(double delta, double step, double& sum) {
        if (delta >= step || delta <= -step) {
            sum = 0;
            return delta > 0 ? 1 : -1;
        }
        sum += delta;
        if (sum >= step || sum <= -step) {
            const int s = sum > 0 ? 1 : -1;
            sum = 0;
            return s;
        }
        return 0;
    }
    static EM_BOOL OnWheel(int, const EmscriptenWheelEvent* e, void* data) {
        Pointer& self = *static_cast<Pointer*>(data);
        const double step = kStep[e->deltaMode < 3 ? e->deltaMode : 2];
        // DOM deltas grow downwards; the engine's steps count away from the user.
        const int dy = -Steps(e->deltaY, step, self.wheelY_);
        const int dx = Steps(e->deltaX, step, self.wheelX_);
        if (dx || dy) self.queue_.Push(PointerRecord{PointerRecord::Wheel, 0, dx, dy});
        return EM_TRUE; // the page does not scroll under the game
    }

    void Take(const PointerRecord& r) {
        switch (r.kind) {
        case PointerRecord::Move:
            x_ = r.x;
            y_ = r.y;
            ZOREvent::Trigger(ZOR_PTR_MOVE, ZOR_PTR_XY(x_, y_), buttons_);
            break;
        case PointerRecord::Down:
        case PointerRecord::Up: {
            x_ = r.x;
            y_ = r.y;
            const bool down = r.kind == PointerRecord::Down;
            const unsigned type = r.bit == ZOR_PTR_BUTTON_LEFT    ? ZOR_PTR_LEFT_DOWN
                                  : r.bit == ZOR_PTR_BUTTON_RIGHT ? ZOR_PTR_RIGHT_DOWN
                                                                  : ZOR_PTR_MIDDLE_DOWN;
            buttons_ = down ? buttons_ | r.bit : buttons_ & ~r.bit;
            ZOREvent::Trigger(down ? type : type + 1, ZOR_PTR_XY(x_, y_), buttons_);
            break;
        }
        case PointerRecord::Wheel:
            ZOREvent::Trigger(ZOR_PTR_WHEEL, unsigned(r.y), unsigned(r.x));
            break;
        }
    }

    bool installed_ = false;
    zor_web::EventRing<PointerRecord, 256> queue_;
    int x_ = 0, y_ = 0;
    unsigned buttons_ = 0; // held, as the game has been told
    unsigned pressed_ = 0; // held, as the queued events say
    double wheelX_ = 0, wheelY_ = 0;
};

} // namespace

ZOR_WEB_DEVICE_MODULE(Pointer, "MOUSKT7W.DLL")
