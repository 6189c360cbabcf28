// The browser's game-controller device (JOYSKT7W.DLL, ID ZOR_DEVICE_CONTROLLER), built into
// the web program: the page's gamepads of the standard mapping as class-3 events
// (<zor/keys.h>), `b` naming the controller's slot. The Gamepad API has no events to
// queue: every Poll samples the pads and reports what changed since the last one. A pad
// that appears takes the first free slot; a pad that is gone first releases its held
// buttons and centres its axes. Pads of another mapping have no known layout and are left
// alone (as SDL leaves joysticks that are not game controllers). Browsers show a pad only
// once one of its buttons has been pressed on the page.
#include <emscripten/html5.h>

#include <cmath>
#include <cstring>

#include <zor/file.h>

#include "web_common.h"

namespace {

constexpr int Slots = 8;
constexpr unsigned Axes = 6;
constexpr unsigned None = ~0u;

// The engine button of each button of the standard mapping; the triggers (6 and 7) are
// axes. Buttons past the 17 known ones are the extra buttons 15 to 20.
constexpr unsigned kButtons[17] = {
    ZOR_PAD_A,
    ZOR_PAD_B,
    ZOR_PAD_X,
    ZOR_PAD_Y,
    ZOR_PAD_LEFTSHOULDER,
    ZOR_PAD_RIGHTSHOULDER,
    None,
    None,
    ZOR_PAD_BACK,
    ZOR_PAD_START,
    ZOR_PAD_LEFTSTICK,
    ZOR_PAD_RIGHTSTICK,
    ZOR_PAD_DPAD_UP,
    ZOR_PAD_DPAD_DOWN,
    ZOR_PAD_DPAD_LEFT,
    ZOR_PAD_DPAD_RIGHT,
    ZOR_PAD_GUIDE,
};

unsigned EngineButton(int i) {
    if (i < 17) return kButtons[i];
    const unsigned extra = 15 + unsigned(i - 17);
    return extra < ZOR_PAD_BUTTONS ? extra : None;
}

// -1 ... 1 as -32768 ... 32767.
int AxisValue(double v) {
    if (!(v == v)) return 0; // NaN
    const double scaled = v < 0 ? v * 32768.0 : v * 32767.0;
    const long r = std::lround(scaled);
    return int(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

// The engine's axis values of a sampled pad: sticks (down and right positive, as the
// standard mapping has them) and the triggers' analog buttons, 0 ... 32767.
void ReadAxes(const EmscriptenGamepadEvent& g, int (&out)[Axes]) {
    for (unsigned a = 0; a < 4; ++a) {
        int v = int(a) < g.numAxes ? AxisValue(g.axis[a]) : 0;
        if (v > -ZOR_PAD_DEADZONE && v < ZOR_PAD_DEADZONE) v = 0;
        out[a] = v;
    }
    for (unsigned t = 0; t < 2; ++t) {
        const int b = 6 + int(t);
        const int v = b < g.numButtons ? AxisValue(g.analogButton[b]) : 0;
        out[ZOR_PAD_TRIGGERLEFT + t] = v < 0 ? 0 : v;
    }
}

// The pad's name folded into a number, to tell a pad from another one put in its place.
uint32_t NameHash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s)
        h = (h ^ uint8_t(*s)) * 16777619u;
    return h;
}

struct Pad {
    bool open;
    long index;    // the browser's index of the pad
    uint32_t name; // NameHash of its id
    uint32_t buttons;
    int axes[Axes];
};

class Gamepad : public IZORDevice {
  public:
    signed char Install() override {
        if (emscripten_sample_gamepad_data() == EMSCRIPTEN_RESULT_NOT_SUPPORTED) return ZOR_FALSE;
        for (Pad& p : pads_)
            p = Pad{false, -1, 0, 0, {0, 0, 0, 0, 0, 0}};
        installed_ = true;
        return ZOR_TRUE;
    }
    void Deinstall() override {
        for (Pad& p : pads_)
            p.open = false;
        installed_ = false;
    }
    signed char Cmd(unsigned, unsigned, unsigned) override { return 0; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }

    void Poll() override {
        if (!installed_) return;
        bool seen[Slots] = {};
        if (emscripten_sample_gamepad_data() == EMSCRIPTEN_RESULT_SUCCESS) {
            const int n = emscripten_get_num_gamepads();
            for (int i = 0; i < n; ++i) {
                EmscriptenGamepadEvent g;
                if (emscripten_get_gamepad_status(i, &g) != EMSCRIPTEN_RESULT_SUCCESS) continue;
                if (!g.connected || std::strcmp(g.mapping, "standard") != 0) continue;
                const int slot = SlotOf(g.index, NameHash(g.id));
                const int at = slot >= 0 ? slot : Open(g);
                if (at < 0) continue;
                seen[at] = true;
                Update(at, g);
            }
        }
        for (int s = 0; s < Slots; ++s)
            if (pads_[s].open && !seen[s]) Close(s);
    }
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return ZOR_DEVICE_CONTROLLER; }
    const char* GetDeviceName() override { return "Web Gamepad"; }
    const char* GetVersion() override { return "1.0"; }
    // Connections are not state to restore.
    void StoreOn(ZORFile&) override {}
    void RestoreFrom(ZORFile&) override {}

  private:
    int SlotOf(long index, uint32_t name) const {
        for (int i = 0; i < Slots; ++i)
            if (pads_[i].open && pads_[i].index == index && pads_[i].name == name) return i;
        return -1;
    }
    int Open(const EmscriptenGamepadEvent& g) {
        int slot = 0;
        while (slot < Slots && pads_[slot].open)
            ++slot;
        if (slot == Slots) return -1;
        pads_[slot] = Pad{true, g.index, NameHash(g.id), 0, {0, 0, 0, 0, 0, 0}};
        ZOREvent::Trigger(ZOR_PAD_CONNECTED, 0, unsigned(slot));
        return slot;
    }
    void Close(int slot) {
        Pad& p = pads_[slot];
        for (unsigned b = 0; b < ZOR_PAD_BUTTONS; ++b)
            if (p.buttons & (1u << b)) ZOREvent::Trigger(ZOR_PAD_UP(b), 0, unsigned(slot));
        for (unsigned a = 0; a < Axes; ++a)
            if (p.axes[a] != 0) ZOREvent::Trigger(ZOR_PAD_AXIS(a), 0, unsigned(slot));
        p = Pad{false, -1, 0, 0, {0, 0, 0, 0, 0, 0}};
        ZOREvent::Trigger(ZOR_PAD_DISCONNECTED, 0, unsigned(slot));
    }
    void Update(int slot, const EmscriptenGamepadEvent& g) {
        Pad& p = pads_[slot];
        const int buttons = g.numButtons < 64 ? g.numButtons : 64;
        for (int i = 0; i < buttons; ++i) {
            const unsigned b = EngineButton(i);
            if (b == None) continue;
            const bool down = g.digitalButton[i] != 0;
            if (down == ((p.buttons & (1u << b)) != 0)) continue; // no change
            p.buttons = down ? p.buttons | 1u << b : p.buttons & ~(1u << b);
            ZOREvent::Trigger(down ? ZOR_PAD_DOWN(b) : ZOR_PAD_UP(b), 0, unsigned(slot));
        }
        int axes[Axes];
        ReadAxes(g, axes);
        for (unsigned a = 0; a < Axes; ++a) {
            if (axes[a] == p.axes[a]) continue;
            p.axes[a] = axes[a];
            ZOREvent::Trigger(ZOR_PAD_AXIS(a), unsigned(axes[a]), unsigned(slot));
        }
    }

    bool installed_ = false;
    Pad pads_[Slots];
};

} // namespace

ZOR_WEB_DEVICE_MODULE(Gamepad, "JOYSKT7W.DLL")
