// The browser's keyboard device (KEYBKT7W.DLL, ID ZOR_DEVICE_KEYBOARD), built into the web
// program: the page's key events as class-1 events in the engine's key numbering
// (<zor/keys.h>), keys named by their place (KeyboardEvent.code, as SDL's scancode), the
// typed character of KeyboardEvent.key (layout and shift applied) in `a` of down events.
// The keys it numbers do not reach the page (no scrolling, no browser action), except
// letters with Control or Meta held, which stay the browser's shortcuts. When the page
// loses the focus, the keys still held are released.
#include <emscripten/html5.h>

#include <cstring>

#include <zor/file.h>

#include "web_common.h"

namespace {

// The engine key of KeyboardEvent.code; 0 for keys the engine does not number.
unsigned KeyOf(const char* code) {
    const size_t n = std::strlen(code);
    if (n == 4 && std::strncmp(code, "Key", 3) == 0 && code[3] >= 'A' && code[3] <= 'Z')
        return ZOR_KEY_A + unsigned(code[3] - 'A');
    if (n == 6 && std::strncmp(code, "Digit", 5) == 0 && code[5] >= '0' && code[5] <= '9')
        return ZOR_KEY_0 + unsigned(code[5] - '0');
    if (n == 7 && std::strncmp(code, "Numpad", 6) == 0 && code[6] >= '0' && code[6] <= '9')
        return ZOR_KEY_KP_0 + unsigned(code[6] - '0');
    if ((n == 2 || n == 3) && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') {
        const unsigned f = n == 2 ? unsigned(code[1] - '0')
                                  : (code[2] >= '0' && code[2] <= '9'
                                         ? unsigned(code[1] - '0') * 10 + unsigned(code[2] - '0')
                                         : 0);
        if (f >= 1 && f <= 11) return ZOR_KEY_F1 + (f - 1);
        if (f == 12) return ZOR_KEY_STOPSCRIPT;
        return 0;
    }
    struct Named {
        const char* code;
        unsigned key;
    };
    static const Named kNamed[] = {
        {"Enter", ZOR_KEY_RETURN},
        {"Escape", ZOR_KEY_QUIT},
        {"Backspace", ZOR_KEY_BACKSPACE},
        {"Tab", ZOR_KEY_TAB},
        {"Space", ZOR_KEY_SPACE},
        {"Minus", ZOR_KEY_MINUS},
        {"Equal", ZOR_KEY_EQUALS},
        {"BracketLeft", ZOR_KEY_LEFTBRACKET},
        {"BracketRight", ZOR_KEY_RIGHTBRACKET},
        {"Backslash", ZOR_KEY_BACKSLASH}, // also the ISO keyboard's key left of Return
        {"Semicolon", ZOR_KEY_SEMICOLON},
        {"Quote", ZOR_KEY_APOSTROPHE},
        {"Backquote", ZOR_KEY_GRAVE},
        {"Comma", ZOR_KEY_COMMA},
        {"Period", ZOR_KEY_PERIOD},
        {"Slash", ZOR_KEY_SLASH},
        {"IntlBackslash", ZOR_KEY_NONUSBACKSLASH},
        {"CapsLock", ZOR_KEY_CAPSLOCK},
        {"PrintScreen", ZOR_KEY_PRINTSCREEN},
        {"ScrollLock", ZOR_KEY_SCROLLLOCK},
        {"Pause", ZOR_KEY_PAUSE},
        {"Insert", ZOR_KEY_INSERT},
        {"Home", ZOR_KEY_HOME},
        {"PageUp", ZOR_KEY_PAGEUP},
        {"Delete", ZOR_KEY_DELETE},
        {"End", ZOR_KEY_END},
        {"PageDown", ZOR_KEY_PAGEDOWN},
        {"ArrowRight", ZOR_KEY_ARROW_RIGHT},
        {"ArrowLeft", ZOR_KEY_ARROW_LEFT},
        {"ArrowDown", ZOR_KEY_ARROW_DOWN},
        {"ArrowUp", ZOR_KEY_ARROW_UP},
        {"NumLock", ZOR_KEY_NUMLOCK},
        {"NumpadDivide", ZOR_KEY_KP_DIVIDE},
        {"NumpadMultiply", ZOR_KEY_KP_MULTIPLY},
        {"NumpadSubtract", ZOR_KEY_KP_MINUS},
        {"NumpadAdd", ZOR_KEY_KP_PLUS},
        {"NumpadEnter", ZOR_KEY_KP_ENTER},
        {"NumpadDecimal", ZOR_KEY_KP_PERIOD},
        {"ContextMenu", ZOR_KEY_MENU},
        {"ControlLeft", ZOR_KEY_CONTROL},
        {"ControlRight", ZOR_KEY_CONTROL},
        {"ShiftLeft", ZOR_KEY_SHIFT},
        {"ShiftRight", ZOR_KEY_SHIFT},
        {"AltLeft", ZOR_KEY_ALT},
        {"AltRight", ZOR_KEY_ALT},
        {"MetaLeft", ZOR_KEY_GUI},
        {"MetaRight", ZOR_KEY_GUI},
        {"OSLeft", ZOR_KEY_GUI}, // older names of the same keys
        {"OSRight", ZOR_KEY_GUI},
    };
    for (const Named& k : kNamed)
        if (std::strcmp(code, k.code) == 0) return k.key;
    return 0;
}

// The character KeyboardEvent.key types: a single Latin-1 character as it is, the control
// keys' own codes (Return, keypad Enter, Tab, Backspace, Escape, Delete); -1 for anything
// else (a named key, a dead key, a character beyond Latin-1).
int KeyChar(const char* key) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
    if (p[0] >= 0x20 && p[0] < 0x7F && p[1] == 0) return p[0];
    if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80 && p[2] == 0) {
        const int c = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        return c <= 0xFF ? c : -1;
    }
    struct Control {
        const char* key;
        int c;
    };
    static const Control kControl[] = {
        {"Backspace", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D}, {"Escape", 0x1B}, {"Delete", 0x7F},
    };
    for (const Control& k : kControl)
        if (std::strcmp(key, k.key) == 0) return k.c;
    return -1;
}

// The bit of a modifier's place (left and right apart), 0 for other places.
unsigned ModifierBit(const char* code) {
    static const char* const kPlaces[] = {"ShiftLeft",    "ShiftRight", "ControlLeft",
                                          "ControlRight", "AltLeft",    "AltRight"};
    for (unsigned i = 0; i < 6; ++i)
        if (std::strcmp(code, kPlaces[i]) == 0) return 1u << i;
    return 0;
}

// A DOM event as the keyboard keeps it until the next poll.
struct KeyRecord {
    enum Kind : unsigned char { Down, Up, Blur } kind;
    unsigned key;
    unsigned modifier; // ModifierBit of the place
    int c;             // the typed character of a down event, -1 for none
};

class Keyboard : public IZORDevice {
  public:
    signed char Install() override {
        queue_.Clear();
        held_ = 0;
        std::memset(down_, 0, sizeof down_);
        const auto doc = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
        if (emscripten_set_keydown_callback(doc, this, EM_FALSE, OnKey) !=
                EMSCRIPTEN_RESULT_SUCCESS ||
            emscripten_set_keyup_callback(doc, this, EM_FALSE, OnKey) !=
                EMSCRIPTEN_RESULT_SUCCESS) {
            Deinstall();
            return ZOR_FALSE;
        }
        emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_FALSE, OnBlur);
        installed_ = true;
        return ZOR_TRUE;
    }
    void Deinstall() override {
        const auto doc = EMSCRIPTEN_EVENT_TARGET_DOCUMENT;
        emscripten_set_keydown_callback(doc, nullptr, EM_FALSE, nullptr);
        emscripten_set_keyup_callback(doc, nullptr, EM_FALSE, nullptr);
        emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, nullptr);
        queue_.Clear();
        installed_ = false;
    }
    signed char Cmd(unsigned, unsigned, unsigned) override { return 0; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }

    void Poll() override {
        if (!installed_) return;
        queue_.Drain([this](const KeyRecord& r) { Take(r); });
    }
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return ZOR_DEVICE_KEYBOARD; }
    const char* GetDeviceName() override { return "Web Keyboard"; }
    const char* GetVersion() override { return "1.0"; }
    // The keyboard keeps no state worth saving.
    void StoreOn(ZORFile&) override {}
    void RestoreFrom(ZORFile&) override {}

  private:
    static EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void* self) {
        const unsigned key = KeyOf(e->code);
        if (!key) return EM_FALSE;
        const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
        static_cast<Keyboard*>(self)->queue_.Push(KeyRecord{down ? KeyRecord::Down : KeyRecord::Up,
                                                            key, ModifierBit(e->code),
                                                            down ? KeyChar(e->key) : -1});
        // Letters with Control or Meta stay the browser's (reload, new tab, copy, ...).
        const bool letter = key >= ZOR_KEY_A && key < ZOR_KEY_A + 26;
        return (letter && (e->ctrlKey || e->metaKey)) ? EM_FALSE : EM_TRUE;
    }
    static EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void* self) {
        static_cast<Keyboard*>(self)->queue_.Push(KeyRecord{KeyRecord::Blur, 0, 0, -1});
        return EM_FALSE;
    }

    bool Held(unsigned key) const { return (down_[key >> 5] >> (key & 31)) & 1u; }
    void SetHeld(unsigned key, bool on) {
        if (on)
            down_[key >> 5] |= 1u << (key & 31);
        else
            down_[key >> 5] &= ~(1u << (key & 31));
    }

    void Take(const KeyRecord& r) {
        if (r.kind == KeyRecord::Blur) {
            // The page lost the focus: the keys held will not report their release.
            for (unsigned key = 0; key < 256; ++key)
                if (Held(key)) {
                    SetHeld(key, false);
                    ZOREvent::Trigger(ZOR_KEY_UP(key), ZOR_NO_CHAR, 0);
                }
            return;
        }
        const bool down = r.kind == KeyRecord::Down;
        if (r.modifier) {
            // Left and right count as one key: down with the first, up with the last.
            const unsigned bit = r.modifier;
            const unsigned pair = (bit & 0x15) ? bit | bit << 1 : bit | bit >> 1;
            const bool before = (held_ & pair) != 0;
            held_ = down ? held_ | bit : held_ & ~bit;
            const bool after = (held_ & pair) != 0;
            SetHeld(r.key, after);
            if (before != after)
                ZOREvent::Trigger(after ? ZOR_KEY_DOWN(r.key) : ZOR_KEY_UP(r.key), ZOR_NO_CHAR, 0);
            return;
        }
        if (!down) {
            // A release only for a key seen going down.
            if (!Held(r.key)) return;
            SetHeld(r.key, false);
            ZOREvent::Trigger(ZOR_KEY_UP(r.key), ZOR_NO_CHAR, 0);
            return;
        }
        SetHeld(r.key, true);
        ZOREvent::Trigger(ZOR_KEY_DOWN(r.key), r.c < 0 ? ZOR_NO_CHAR : unsigned(r.c), 0);
    }

    bool installed_ = false;
    zor_web::EventRing<KeyRecord, 256> queue_;
    unsigned held_ = 0;     // modifier keys held, left and right apart
    uint32_t down_[8] = {}; // the engine keys held
};

} // namespace

ZOR_WEB_DEVICE_MODULE(Keyboard, "KEYBKT7W.DLL")
