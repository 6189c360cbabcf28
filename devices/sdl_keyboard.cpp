// The SDL2 keyboard device (KEYBKT7W.DLL, ID ZOR_DEVICE_KEYBOARD): SDL's key events as
// class-1 events in the engine's key numbering (<zor/keys.h>), keys named by their place,
// the typed character (layout and shift applied) in `a` of down events; the window's close
// request as a quit event. It also throws away the SDL event types no device takes.
#include <zor/file.h>

#include <cstring>

#include "sdl_common.h"

namespace {

using zor_sdl::TakeEvents;

// The engine key of a place on the keyboard; 0 for keys the engine does not number.
unsigned KeyOf(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return ZOR_KEY_A + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return ZOR_KEY_0 + 1 + (sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F11) return ZOR_KEY_F1 + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return ZOR_KEY_KP_0 + 1 + (sc - SDL_SCANCODE_KP_1);
    switch (sc) {
    case SDL_SCANCODE_0:
        return ZOR_KEY_0;
    case SDL_SCANCODE_RETURN:
        return ZOR_KEY_RETURN;
    case SDL_SCANCODE_ESCAPE:
        return ZOR_KEY_QUIT;
    case SDL_SCANCODE_BACKSPACE:
        return ZOR_KEY_BACKSPACE;
    case SDL_SCANCODE_TAB:
        return ZOR_KEY_TAB;
    case SDL_SCANCODE_SPACE:
        return ZOR_KEY_SPACE;
    case SDL_SCANCODE_MINUS:
        return ZOR_KEY_MINUS;
    case SDL_SCANCODE_EQUALS:
        return ZOR_KEY_EQUALS;
    case SDL_SCANCODE_LEFTBRACKET:
        return ZOR_KEY_LEFTBRACKET;
    case SDL_SCANCODE_RIGHTBRACKET:
        return ZOR_KEY_RIGHTBRACKET;
    case SDL_SCANCODE_BACKSLASH:
        return ZOR_KEY_BACKSLASH;
    case SDL_SCANCODE_NONUSHASH:
        return ZOR_KEY_BACKSLASH;
    case SDL_SCANCODE_SEMICOLON:
        return ZOR_KEY_SEMICOLON;
    case SDL_SCANCODE_APOSTROPHE:
        return ZOR_KEY_APOSTROPHE;
    case SDL_SCANCODE_GRAVE:
        return ZOR_KEY_GRAVE;
    case SDL_SCANCODE_COMMA:
        return ZOR_KEY_COMMA;
    case SDL_SCANCODE_PERIOD:
        return ZOR_KEY_PERIOD;
    case SDL_SCANCODE_SLASH:
        return ZOR_KEY_SLASH;
    case SDL_SCANCODE_NONUSBACKSLASH:
        return ZOR_KEY_NONUSBACKSLASH;
    case SDL_SCANCODE_CAPSLOCK:
        return ZOR_KEY_CAPSLOCK;
    case SDL_SCANCODE_F12:
        return ZOR_KEY_STOPSCRIPT;
    case SDL_SCANCODE_PRINTSCREEN:
        return ZOR_KEY_PRINTSCREEN;
    case SDL_SCANCODE_SCROLLLOCK:
        return ZOR_KEY_SCROLLLOCK;
    case SDL_SCANCODE_PAUSE:
        return ZOR_KEY_PAUSE;
    case SDL_SCANCODE_INSERT:
        return ZOR_KEY_INSERT;
    case SDL_SCANCODE_HOME:
        return ZOR_KEY_HOME;
    case SDL_SCANCODE_PAGEUP:
        return ZOR_KEY_PAGEUP;
    case SDL_SCANCODE_DELETE:
        return ZOR_KEY_DELETE;
    case SDL_SCANCODE_END:
        return ZOR_KEY_END;
    case SDL_SCANCODE_PAGEDOWN:
        return ZOR_KEY_PAGEDOWN;
    case SDL_SCANCODE_RIGHT:
        return ZOR_KEY_ARROW_RIGHT;
    case SDL_SCANCODE_LEFT:
        return ZOR_KEY_ARROW_LEFT;
    case SDL_SCANCODE_DOWN:
        return ZOR_KEY_ARROW_DOWN;
    case SDL_SCANCODE_UP:
        return ZOR_KEY_ARROW_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return ZOR_KEY_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE:
        return ZOR_KEY_KP_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY:
        return ZOR_KEY_KP_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS:
        return ZOR_KEY_KP_MINUS;
    case SDL_SCANCODE_KP_PLUS:
        return ZOR_KEY_KP_PLUS;
    case SDL_SCANCODE_KP_ENTER:
        return ZOR_KEY_KP_ENTER;
    case SDL_SCANCODE_KP_0:
        return ZOR_KEY_KP_0;
    case SDL_SCANCODE_KP_PERIOD:
        return ZOR_KEY_KP_PERIOD;
    case SDL_SCANCODE_APPLICATION:
        return ZOR_KEY_MENU;
    case SDL_SCANCODE_MENU:
        return ZOR_KEY_MENU;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
        return ZOR_KEY_CONTROL;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
        return ZOR_KEY_SHIFT;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        return ZOR_KEY_ALT;
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
        return ZOR_KEY_GUI;
    default:
        return 0;
    }
}

// The single Latin-1 character a text event holds, or -1 (several characters, or one
// beyond Latin-1).
int Latin1(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int c = -1;
    if (p[0] < 0x80 && p[0] != 0) {
        c = p[0];
        p += 1;
    } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
        c = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        p += 2;
    } else {
        return -1;
    }
    return (c <= 0xFF && *p == 0) ? c : -1;
}

// The character a key types when no text event says: the control keys' own codes, and
// for the layout's printable keys the unshifted character (letters follow shift and caps
// lock); -1 where shift would change a character only the layout knows.
int KeyChar(const SDL_Keysym& k) {
    const SDL_Keycode sym = k.sym;
    switch (sym) {
    case SDLK_BACKSPACE:
    case SDLK_TAB:
    case SDLK_RETURN:
    case SDLK_ESCAPE:
    case SDLK_DELETE:
        return int(sym);
    case SDLK_KP_ENTER:
        return '\r';
    default:
        break;
    }
    const bool shift = (k.mod & KMOD_SHIFT) != 0;
    if (sym >= 'a' && sym <= 'z') {
        bool upper = shift != ((k.mod & KMOD_CAPS) != 0);
        return upper ? int(sym - 'a' + 'A') : int(sym);
    }
    if (shift) return -1;
    if ((sym >= 0x20 && sym < 0x7F) || (sym >= 0xA0 && sym <= 0xFF)) return int(sym);
    return -1;
}

unsigned ModifierBit(SDL_Scancode sc) {
    switch (sc) {
    case SDL_SCANCODE_LSHIFT:
        return 1;
    case SDL_SCANCODE_RSHIFT:
        return 2;
    case SDL_SCANCODE_LCTRL:
        return 4;
    case SDL_SCANCODE_RCTRL:
        return 8;
    case SDL_SCANCODE_LALT:
        return 16;
    case SDL_SCANCODE_RALT:
        return 32;
    default:
        return 0;
    }
}

class Keyboard : public IZORDevice {
  public:
    signed char Install() override {
        if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return ZOR_FALSE;
        installed_ = true;
        if (!claims_.Add(SDL_KEYDOWN, SDL_MOUSEMOTION - 1) || !claims_.Add(SDL_QUIT, SDL_QUIT)) {
            Deinstall();
            return ZOR_FALSE;
        }
        held_ = 0;
        pending_ = false;
        return ZOR_TRUE;
    }
    void Deinstall() override {
        claims_.Release();
        if (installed_) SDL_QuitSubSystem(SDL_INIT_EVENTS);
        installed_ = false;
    }
    signed char Cmd(unsigned, unsigned, unsigned) override { return 0; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }

    void Poll() override {
        if (!installed_) return;
        TakeEvents(SDL_KEYDOWN, SDL_MOUSEMOTION - 1, [this](const SDL_Event& e) { Take(e); });
        FlushPending();
        TakeEvents(SDL_QUIT, SDL_QUIT,
                   [](const SDL_Event&) { ZOREvent::Trigger(ZOR_EVENT_QUIT, 0, 0); });
    }
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return ZOR_DEVICE_KEYBOARD; }
    const char* GetDeviceName() override { return "SDL Keyboard"; }
    const char* GetVersion() override { return "1.0"; }
    // The keyboard keeps no state worth saving.
    void StoreOn(ZORFile&) override {}
    void RestoreFrom(ZORFile&) override {}

  private:
    void Take(const SDL_Event& e) {
        if (e.type == SDL_TEXTINPUT) {
            // The character of the key that went down just before it.
            if (pending_) {
                pending_ = false;
                Post(pendingKey_, Latin1(e.text.text));
            }
            return;
        }
        FlushPending();
        if (e.type == SDL_TEXTEDITING_EXT) SDL_free(e.editExt.text);
        if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return;
        const SDL_Keysym& k = e.key.keysym;
        const unsigned key = KeyOf(k.scancode);
        if (!key) return;
        const bool down = e.type == SDL_KEYDOWN;
        if (unsigned bit = ModifierBit(k.scancode)) {
            // Left and right count as one key: down with the first, up with the last.
            const unsigned pair = (bit & 0x15) ? bit | bit << 1 : bit | bit >> 1;
            const bool before = (held_ & pair) != 0;
            held_ = down ? held_ | bit : held_ & ~bit;
            const bool after = (held_ & pair) != 0;
            if (before != after)
                ZOREvent::Trigger(after ? ZOR_KEY_DOWN(key) : ZOR_KEY_UP(key), ZOR_NO_CHAR, 0);
            return;
        }
        if (!down) {
            ZOREvent::Trigger(ZOR_KEY_UP(key), ZOR_NO_CHAR, 0);
            return;
        }
        // Wait for a text event that may follow with the typed character.
        pending_ = true;
        pendingKey_ = key;
        pendingChar_ = KeyChar(k);
    }
    void FlushPending() {
        if (!pending_) return;
        pending_ = false;
        Post(pendingKey_, pendingChar_);
    }
    void Post(unsigned key, int c) {
        ZOREvent::Trigger(ZOR_KEY_DOWN(key), c < 0 ? ZOR_NO_CHAR : unsigned(c), 0);
    }

    bool installed_ = false;
    zor_sdl::Claims claims_;
    bool pending_ = false;
    unsigned pendingKey_ = 0;
    int pendingChar_ = -1;
    unsigned held_ = 0; // modifier keys held, left and right apart
};

} // namespace

ZOR_DEVICE_MODULE(Keyboard)
