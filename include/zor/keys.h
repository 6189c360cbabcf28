// Event numbers: the system's own events, the engine's key numbering (class 1), the
// pointer (class 2) and the game controller (class 3), and the IDs of the shipped input
// devices. An event is {type, a, b}; the top 16 bits of the type are its class.
//
// Keyboard: a key's down event is ZOR_KEY_DOWN(key) (even), its up event ZOR_KEY_UP(key)
// (odd); keys are named by their place on a US keyboard, whatever the layout. `a` of a
// down event carries the typed character in its low byte, with the layout and shift
// applied (so that cheat words typed on any keyboard match), or 0xFFFFFFFF for a key that
// types nothing; ZOREvent::Process writes the modifier mask into `b`. A key held down
// repeats its down event; left and right modifier keys count as one key. Closing the
// game's window posts ZOR_EVENT_QUIT.
//
// Main loop: call ZORDevice::Poll() once per frame, then ZOREvent::Process().
#pragma once

// --- the system's own events (class 0x8000) ---
#define ZOR_EVENT_QUIT 0x80000002u        // ends the frame; Process returns 0
#define ZOR_EVENT_FRAME_START 0x80000026u // a = b = 0
#define ZOR_EVENT_FRAME_END 0x80000027u   // a = b = 0

// The class of an event type: its top 16 bits.
#define ZOR_EVENT_CLASS(type) ((unsigned)(type) >> 16)
// The event classes (ZOR_EVENT_CLASS of a type). A game's own events use a class of its
// own from ZOR_CLASS_GAME up.
#define ZOR_CLASS_KEYBOARD 1u    // keys (ZOR_KEY_DOWN, ZOR_KEY_UP)
#define ZOR_CLASS_POINTER 2u     // the pointer (ZOR_PTR_...)
#define ZOR_CLASS_CONTROLLER 3u  // game controllers (ZOR_PAD_...)
#define ZOR_CLASS_GAME 4u        // the first class free for a game's own events
#define ZOR_CLASS_SYSTEM 0x8000u // the system's own events (ZOR_EVENT_...)
#define ZOR_NO_CHAR 0xFFFFFFFFu  // `a` of a key's down event when the key types nothing

// --- keyboard (class 1) ---
#define ZOR_KEY_DOWN(key) (0x10000u | ((unsigned)(key) << 1)) // the down event of a key
#define ZOR_KEY_UP(key) (0x10001u | ((unsigned)(key) << 1))   // the up event of a key
#define ZOR_KEY_OF(type) (((unsigned)(type) >> 1) & 0x7FFFu)  // the key of a keyboard event
#define ZOR_KEY_IS_UP(type) (((unsigned)(type)&1u) != 0)      // true for an up event

// Key numbers. Letters, digits and the punctuation keys use the ASCII code of what they
// type unshifted on a US keyboard.
enum ZORKey : unsigned {
    ZOR_KEY_BACKSPACE = 0x08,
    ZOR_KEY_TAB = 0x09,
    ZOR_KEY_RETURN = 0x0D,
    ZOR_KEY_SPACE = 0x20,
    ZOR_KEY_APOSTROPHE = 0x27,
    ZOR_KEY_COMMA = 0x2C,
    ZOR_KEY_MINUS = 0x2D,
    ZOR_KEY_PERIOD = 0x2E,
    ZOR_KEY_SLASH = 0x2F,
    ZOR_KEY_0 = 0x30, // ... ZOR_KEY_0 + 9
    ZOR_KEY_SEMICOLON = 0x3B,
    ZOR_KEY_EQUALS = 0x3D,
    ZOR_KEY_A = 0x41, // ... ZOR_KEY_A + 25 = Z
    ZOR_KEY_LEFTBRACKET = 0x5B,
    ZOR_KEY_BACKSLASH = 0x5C,
    ZOR_KEY_RIGHTBRACKET = 0x5D,
    ZOR_KEY_GRAVE = 0x60,
    ZOR_KEY_NONUSBACKSLASH = 0x61, // the extra key beside left shift on ISO keyboards
    ZOR_KEY_DELETE = 0x7F,
    ZOR_KEY_F1 = 0x81,
    ZOR_KEY_F2 = 0x82,
    ZOR_KEY_F3 = 0x83,
    ZOR_KEY_F4 = 0x84,
    ZOR_KEY_F5 = 0x85,
    ZOR_KEY_F6 = 0x86,
    ZOR_KEY_F7 = 0x87,
    ZOR_KEY_F8 = 0x88,
    ZOR_KEY_F9 = 0x89,
    ZOR_KEY_F10 = 0x8A,
    ZOR_KEY_F11 = 0x8B, // F12 is the stop-script key, ZOR_KEY_F12 below
    ZOR_KEY_ARROW_UP = 0x90,
    ZOR_KEY_ARROW_DOWN = 0x91,
    ZOR_KEY_ARROW_LEFT = 0x92,
    ZOR_KEY_ARROW_RIGHT = 0x93,
    ZOR_KEY_INSERT = 0x94,
    ZOR_KEY_HOME = 0x96,
    ZOR_KEY_END = 0x97,
    ZOR_KEY_PAGEUP = 0x98,
    ZOR_KEY_PAGEDOWN = 0x99,
    ZOR_KEY_KP_0 = 0xA0, // ... ZOR_KEY_KP_0 + 9
    ZOR_KEY_KP_DIVIDE = 0xAA,
    ZOR_KEY_KP_MULTIPLY = 0xAB,
    ZOR_KEY_KP_MINUS = 0xAC,
    ZOR_KEY_KP_PLUS = 0xAD,
    ZOR_KEY_KP_ENTER = 0xAE,
    ZOR_KEY_KP_PERIOD = 0xAF,
    ZOR_KEY_CAPSLOCK = 0xC0,
    ZOR_KEY_NUMLOCK = 0xC1,
    ZOR_KEY_SCROLLLOCK = 0xC2,
    ZOR_KEY_PAUSE = 0xC3,
    ZOR_KEY_PRINTSCREEN = 0xC4,
    ZOR_KEY_MENU = 0xC5,
    ZOR_KEY_GUI = 0xC6, // either "Windows" key
    // The modifier keys (left and right alike); their events change the modifier mask.
    ZOR_KEY_SHIFT = 0xD4,   // 0x101A8 / 0x101A9
    ZOR_KEY_CONTROL = 0xD5, // 0x101AA / 0x101AB
    ZOR_KEY_ALT = 0xD6,     // 0x101AC / 0x101AD
    // F12: ends recording or playback of a script (an ordinary key otherwise).
    ZOR_KEY_STOPSCRIPT = 0xD9, // 0x101B2
    ZOR_KEY_F12 = ZOR_KEY_STOPSCRIPT,
    // Escape: the built-in handler answers it with a quit event.
    ZOR_KEY_QUIT = 0xDB, // 0x101B6
};

// The modifier mask that Process writes into `b` of keyboard events.
#define ZOR_MOD_SHIFT 2u   // either shift key held
#define ZOR_MOD_CONTROL 1u // either control key held
#define ZOR_MOD_ALT 4u     // either alt key held

#define ZOR_EVENT_STOP_SCRIPT ZOR_KEY_DOWN(ZOR_KEY_STOPSCRIPT) // 0x101B2
#define ZOR_EVENT_QUIT_KEY ZOR_KEY_DOWN(ZOR_KEY_QUIT)          // 0x101B6

// --- pointer (class 2): a = (x & 0xFFFF) | y << 16 in frame pixels, b = buttons held ---
#define ZOR_PTR_MOVE 0x20001u        // the pointer moved
#define ZOR_PTR_LEFT_DOWN 0x20002u   // left button pressed
#define ZOR_PTR_LEFT_UP 0x20003u     // left button released
#define ZOR_PTR_RIGHT_DOWN 0x20004u  // right button pressed
#define ZOR_PTR_RIGHT_UP 0x20005u    // right button released
#define ZOR_PTR_MIDDLE_DOWN 0x20006u // middle button pressed
#define ZOR_PTR_MIDDLE_UP 0x20007u   // middle button released
// The wheel: a = steps away from the user (negative towards), b = steps to the right.
#define ZOR_PTR_WHEEL 0x20008u
// `a` of a pointer event at (x, y).
#define ZOR_PTR_XY(x, y) (((unsigned)(x)&0xFFFFu) | ((unsigned)(y) << 16))
#define ZOR_PTR_X(a) ((int)(short)((unsigned)(a)&0xFFFFu)) // x of a pointer event's `a`
#define ZOR_PTR_Y(a) ((int)(short)((unsigned)(a) >> 16))   // y of a pointer event's `a`
// The buttons-held bits in `b`.
#define ZOR_PTR_BUTTON_LEFT 1u   // left button held
#define ZOR_PTR_BUTTON_RIGHT 2u  // right button held
#define ZOR_PTR_BUTTON_MIDDLE 4u // middle button held
// Pointer commands (ZORDevice::Cmd(ZOR_DEVICE_POINTER, ...)).
#define ZOR_PTR_CMD_MOVE 0x101u // b = x, c = y in frame pixels: moves the pointer there

// --- game controller (class 3); b = the controller's slot (0 = first connected) ---
// A button's down event is ZOR_PAD_DOWN(button), its up event ZOR_PAD_UP(button); a = 0.
#define ZOR_PAD_DOWN(button) (0x30000u | (((unsigned)(button) + 1u) << 1)) // a button's down event
#define ZOR_PAD_UP(button) (ZOR_PAD_DOWN(button) | 1u)                     // a button's up event
// The buttons of a game controller.
enum ZORPadButton : unsigned {
    ZOR_PAD_A = 0,
    ZOR_PAD_B = 1,
    ZOR_PAD_X = 2,
    ZOR_PAD_Y = 3,
    ZOR_PAD_BACK = 4,
    ZOR_PAD_GUIDE = 5,
    ZOR_PAD_START = 6,
    ZOR_PAD_LEFTSTICK = 7,
    ZOR_PAD_RIGHTSTICK = 8,
    ZOR_PAD_LEFTSHOULDER = 9,
    ZOR_PAD_RIGHTSHOULDER = 10,
    ZOR_PAD_DPAD_UP = 11,
    ZOR_PAD_DPAD_DOWN = 12,
    ZOR_PAD_DPAD_LEFT = 13,
    ZOR_PAD_DPAD_RIGHT = 14,
    ZOR_PAD_BUTTONS = 21, // buttons 15 to 20: extra buttons and paddles
};
// An axis moved: a = the value, -32768 ... 32767 (triggers 0 ... 32767), as a signed
// number; sticks report 0 inside the dead zone (ZOR_PAD_DEADZONE).
#define ZOR_PAD_AXIS(axis) (0x30080u | ((unsigned)(axis) << 1)) // an axis' event
// The axes of a game controller.
enum ZORPadAxis : unsigned {
    ZOR_PAD_LEFTX = 0,
    ZOR_PAD_LEFTY = 1,
    ZOR_PAD_RIGHTX = 2,
    ZOR_PAD_RIGHTY = 3,
    ZOR_PAD_TRIGGERLEFT = 4,
    ZOR_PAD_TRIGGERRIGHT = 5,
};
#define ZOR_PAD_DEADZONE 4000 // stick values within +-4000 report 0
// Controllers plugged in and pulled out: a = 0, b = the slot.
#define ZOR_PAD_CONNECTED 0x300C0u    // a controller was plugged in
#define ZOR_PAD_DISCONNECTED 0x300C2u // a controller was pulled out

// --- IDs of the shipped devices (GetDeviceID) ---
#define ZOR_DEVICE_KEYBOARD 0x10000u   // KEYBKT7W.DLL (keyboard.dll)
#define ZOR_DEVICE_POINTER 0x10001u    // MOUSKT7W.DLL (mouse.dll)
#define ZOR_DEVICE_CONTROLLER 0x10002u // JOYSKT7W.DLL (joystick.dll)
