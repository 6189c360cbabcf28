// The browser keyboard's names of keys and characters in the engine's terms: the engine
// key of a place (KeyboardEvent.code, which names places as USB usages and SDL's scancodes
// do), the character of a key's value (KeyboardEvent.key) and the modifier places. Plain
// C++, so that the native tests compare it with the SDL keyboard key for key.
#pragma once
#include <cstddef>
#include <cstring>

#include <zor/keys.h>

namespace zor_web {

// The engine key of KeyboardEvent.code; 0 for keys the engine does not number.
inline unsigned KeyOf(const char* code) {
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
inline int KeyChar(const char* key) {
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
inline unsigned ModifierBit(const char* code) {
    static const char* const kPlaces[] = {"ShiftLeft",    "ShiftRight", "ControlLeft",
                                          "ControlRight", "AltLeft",    "AltRight"};
    for (unsigned i = 0; i < 6; ++i)
        if (std::strcmp(code, kPlaces[i]) == 0) return 1u << i;
    return 0;
}

} // namespace zor_web
