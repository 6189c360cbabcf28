// The SDL2 game-controller device (JOYSKT7W.DLL, ID ZOR_DEVICE_CONTROLLER): SDL's
// GameController buttons and axes as class-3 events (<zor/keys.h>), `b` naming the
// controller's slot. Controllers plugged in or pulled out while the game runs are opened
// or closed in Poll; a controller pulled out first releases its held buttons and centres
// its axes.
#include <zor/file.h>

#include "sdl_common.h"

namespace {

using zor_sdl::TakeEvents;

// Caps the controllers open at once; with all eight slots taken, Open ignores a further one.
constexpr int Slots = 8;

// One slot, free while `controller` is null. `buttons` and `axes` mirror what was last posted to
// the engine, which lets Take drop repeats and Close undo whatever is still held.
struct Pad {
    SDL_GameController* controller;
    // SDL's instance ID, which later events carry; the device index used for opening can shift as
    // controllers come and go.
    SDL_JoystickID id;
    Uint32 buttons; // held, one bit per button
    int axes[SDL_CONTROLLER_AXIS_MAX];
};

class Controller : public IZORDevice {
  public:
    signed char Install() override {
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return ZOR_FALSE;
        installed_ = true;
        if (!claims_.Add(SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1)) {
            Deinstall();
            return ZOR_FALSE;
        }
        for (Pad& p : pads_)
            p = Pad{nullptr, -1, 0, {0, 0, 0, 0, 0, 0}};
        // Controllers already connected; their "added" events, if queued, find them open.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            Open(i);
        return ZOR_TRUE;
    }
    void Deinstall() override {
        claims_.Release();
        // A second call stops here, so each successful SDL_InitSubSystem is matched by one
        // SDL_QuitSubSystem.
        if (!installed_) return;
        for (Pad& p : pads_)
            if (p.controller) SDL_GameControllerClose(p.controller);
        for (Pad& p : pads_)
            p.controller = nullptr;
        // Comes after the closing loop, since the controller handles belong to this subsystem.
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        installed_ = false;
    }
    signed char Cmd(unsigned, unsigned, unsigned) override { return 0; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }

    void Poll() override {
        if (!installed_) return;
        // Joystick events (the raw side of the same devices) are taken and not used.
        TakeEvents(SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1, [this](const SDL_Event& e) { Take(e); });
    }
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return ZOR_DEVICE_CONTROLLER; }
    const char* GetDeviceName() override { return "SDL Game Controller"; }
    const char* GetVersion() override { return "1.0"; }
    // Connections are not state to restore.
    void StoreOn(ZORFile&) override {}
    void RestoreFrom(ZORFile&) override {}

  private:
    // Tests `controller` as well as the ID, so a free slot never matches; -1 also covers events
    // from controllers that were never opened.
    int SlotOf(SDL_JoystickID id) const {
        for (int i = 0; i < Slots; ++i)
            if (pads_[i].controller && pads_[i].id == id) return i;
        return -1;
    }
    // Takes a device index, not an instance ID. A controller that already has a slot is left
    // alone, so an "added" event for one opened in Install posts no second connect event.
    void Open(int deviceIndex) {
        if (!SDL_IsGameController(deviceIndex)) return;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
        if (id < 0 || SlotOf(id) >= 0) return;
        // The lowest free slot wins: with 0 and 2 in use, the next controller gets 1.
        int slot = 0;
        while (slot < Slots && pads_[slot].controller)
            ++slot;
        if (slot == Slots) return;
        SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
        if (!c) return;
        pads_[slot] = Pad{c, id, 0, {0, 0, 0, 0, 0, 0}};
        ZOREvent::Trigger(ZOR_PAD_CONNECTED, 0, unsigned(slot));
    }
    void Close(SDL_JoystickID id) {
        const int slot = SlotOf(id);
        if (slot < 0) return;
        Pad& p = pads_[slot];
        // The releases go out before the disconnect event, so the engine isn't left with a button
        // down on an empty slot.
        for (unsigned b = 0; b < ZOR_PAD_BUTTONS; ++b)
            if (p.buttons & (1u << b)) ZOREvent::Trigger(ZOR_PAD_UP(b), 0, unsigned(slot));
        for (unsigned a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
            if (p.axes[a] != 0) ZOREvent::Trigger(ZOR_PAD_AXIS(a), 0, unsigned(slot));
        SDL_GameControllerClose(p.controller);
        p = Pad{nullptr, -1, 0, {0, 0, 0, 0, 0, 0}};
        ZOREvent::Trigger(ZOR_PAD_DISCONNECTED, 0, unsigned(slot));
    }
    void Take(const SDL_Event& e) {
        switch (e.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // For "added" events `which` is a device index; for "removed" and the input events it
            // is an instance ID.
            Open(e.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            Close(e.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const int slot = SlotOf(e.cbutton.which);
            const unsigned b = e.cbutton.button;
            if (slot < 0 || b >= ZOR_PAD_BUTTONS) break;
            const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
            Pad& p = pads_[slot];
            // Posts only real changes: a second down for a held button has its bit set already and
            // ends here.
            if (down == ((p.buttons & (1u << b)) != 0)) break; // no change
            p.buttons = down ? p.buttons | 1u << b : p.buttons & ~(1u << b);
            ZOREvent::Trigger(down ? ZOR_PAD_DOWN(b) : ZOR_PAD_UP(b), 0, unsigned(slot));
            break;
        }
        case SDL_CONTROLLERAXISMOTION: {
            const int slot = SlotOf(e.caxis.which);
            const unsigned a = e.caxis.axis;
            if (slot < 0 || a >= SDL_CONTROLLER_AXIS_MAX) break;
            int v = e.caxis.value;
            const bool stick = a < SDL_CONTROLLER_AXIS_TRIGGERLEFT;
            // Only sticks get the dead zone, as SDL numbers their axes before the triggers. Values
            // at or beyond its edge pass unscaled.
            if (stick && v > -ZOR_PAD_DEADZONE && v < ZOR_PAD_DEADZONE) v = 0;
            Pad& p = pads_[slot];
            // Drift inside the dead zone keeps giving 0, so only the first return to centre is
            // posted.
            if (v == p.axes[a]) break;
            p.axes[a] = v;
            // A negative position travels as its unsigned bit pattern, -1 as 0xFFFFFFFF, so the
            // receiver must convert it back to int.
            ZOREvent::Trigger(ZOR_PAD_AXIS(a), unsigned(v), unsigned(slot));
            break;
        }
        default:
            break;
        }
    }

    bool installed_ = false;
    zor_sdl::Claims claims_;
    Pad pads_[Slots];
};

} // namespace

ZOR_DEVICE_MODULE(Controller)
