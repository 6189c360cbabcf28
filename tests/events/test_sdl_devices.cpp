// The SDL2 keyboard, pointer and controller modules, installed from tyr.ini and driven by
// synthetic SDL events under SDL's dummy video driver, in a window of the test's own with
// a 320 x 200 logical size (as the display driver sets it); controller hot-plug through
// SDL's virtual joysticks.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "events_fixture.h"
#include "web_keys.h"

// The graphics library's frame variables, as it exports them: the pointer looks them up
// at run time. 0 while a test does not play the graphics library.
ZOR_VISIBLE int32_t scrWidth = 0;
ZOR_VISIBLE int32_t scrHeight = 0;

// Every call of SDL_PumpEvents from the modules (and this test) lands here first and is
// counted, then passed on to SDL.
int pumps = 0;
void SDL_PumpEvents() {
    static const auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "SDL_PumpEvents"));
    ++pumps;
    real();
}

namespace {

using namespace evt_test;

std::vector<Ev> Sorted(std::vector<Ev> v) {
    std::sort(v.begin(), v.end(), [](const Ev& x, const Ev& y) { return x.type < y.type; });
    return v;
}

class SdlDevices : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        MakeWindow(640, 400, 320, 200);
    }
    void TearDown() override {
        EventTest::TearDown();
        CloseWindow();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        scrWidth = scrHeight = 0;
    }
    // A window of w x h with a renderer of logical size lw x lh, as the display driver
    // makes it.
    void MakeWindow(int w, int h, int lw, int lh) {
        CloseWindow();
        window_ = SDL_CreateWindow("test", 0, 0, w, h, 0);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        SDL_RenderSetLogicalSize(renderer_, lw, lh);
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void CloseWindow() {
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        renderer_ = nullptr;
        window_ = nullptr;
    }
    void Install(const char* inputs) {
        Ini(std::string("[System]\n") + inputs);
        zor_test::StdoutCapture capture;
        ASSERT_EQ(ZOREvent::Init(), ZOR_TRUE) << capture.text();
        ZOREvent::AddHandler(Recorder);
    }
    void InstallAll() {
        Install("inputs=3\ninput1=keyboard.dll\ninput2=mouse.dll\ninput3=joystick.dll\n");
    }
    // One frame as a game runs it: poll the devices, then process.
    signed char Frame() {
        received.clear();
        ZORDevice::Poll();
        return ZOREvent::Process();
    }
    void Key(bool down, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = 0,
             const char* text = nullptr) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(window_);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        if (text) {
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            t.text.windowID = e.key.windowID;
            std::strncpy(t.text.text, text, sizeof t.text.text - 1);
            ASSERT_EQ(SDL_PushEvent(&t), 1);
        }
    }
    void Motion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window_);
        e.motion.x = x;
        e.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void Button(bool down, Uint8 button, int x, int y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(window_);
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    int Queued() {
        return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
};

TEST_F(SdlDevices, InstallationLines) {
    Ini("[System]\ninputs=3\ninput1=keyboard.dll\ninput2=mouse.dll\ninput3=joystick.dll\n");
    zor_test::StdoutCapture capture;
    ASSERT_EQ(ZOREvent::Init(), ZOR_TRUE);
    EXPECT_EQ(capture.text(), "Installing 'SDL Keyboard' Ver. 1.0 : OK\n"
                              "Installing 'SDL Pointer' Ver. 1.0 : OK\n"
                              "Installing 'SDL Game Controller' Ver. 1.0 : OK\n");
    EXPECT_EQ(ZORDevice::GetDeviceID("SDL Pointer"), ZOR_DEVICE_POINTER);
    EXPECT_EQ(ZORDevice::GetDeviceID("SDL Keyboard"), ZOR_DEVICE_KEYBOARD);
    EXPECT_EQ(ZORDevice::GetDeviceID("SDL Game Controller"), ZOR_DEVICE_CONTROLLER);
}

TEST_F(SdlDevices, KeysAndTypedCharacters) {
    InstallAll();
    const unsigned A = ZOR_KEY_A, Q = ZOR_KEY_A + ('q' - 'a');
    Key(true, SDL_SCANCODE_A, 'a', 0, "a");
    Key(false, SDL_SCANCODE_A, 'a');
    // Shift, then a key whose text says what the layout typed.
    Key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);
    Key(true, SDL_SCANCODE_1, '1', KMOD_LSHIFT, "!");
    Key(true, SDL_SCANCODE_A, 'a', KMOD_LSHIFT); // no text event: shift applied to letters
    Key(true, SDL_SCANCODE_2, '2', KMOD_LSHIFT); // no text event: shifted character unknown
    Key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    // A layout with other letters: the key's place names it, the text its character.
    Key(true, SDL_SCANCODE_Q, 'a', 0, "a");
    Key(true, SDL_SCANCODE_APOSTROPHE, 0xE4, 0, "\xC3\xA4"); // a-umlaut
    Key(true, SDL_SCANCODE_F1, SDLK_F1);
    Key(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_KEY_DOWN(A), 'a', 0},
                                        {ZOR_KEY_UP(A), ZOR_NO_CHAR, 0},
                                        {0x101A8, ZOR_NO_CHAR, ZOR_MOD_SHIFT},
                                        {ZOR_KEY_DOWN(ZOR_KEY_0 + 1), '!', ZOR_MOD_SHIFT},
                                        {ZOR_KEY_DOWN(A), 'A', ZOR_MOD_SHIFT},
                                        {ZOR_KEY_DOWN(ZOR_KEY_0 + 2), ZOR_NO_CHAR, ZOR_MOD_SHIFT},
                                        {0x101A9, ZOR_NO_CHAR, 0},
                                        {ZOR_KEY_DOWN(Q), 'a', 0},
                                        {ZOR_KEY_DOWN(ZOR_KEY_APOSTROPHE), 0xE4, 0},
                                        {ZOR_KEY_DOWN(ZOR_KEY_F1), ZOR_NO_CHAR, 0},
                                        {ZOR_KEY_DOWN(ZOR_KEY_RETURN), '\r', 0}}));
}

TEST_F(SdlDevices, ModifierKeys) {
    InstallAll();
    // Left and right shift count as one key.
    Key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    Key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT);
    Key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    Key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    Key(true, SDL_SCANCODE_RALT, SDLK_RALT);
    Key(false, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT);
    Key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    Key(false, SDL_SCANCODE_RALT, SDLK_RALT);
    Frame();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x101A8, ZOR_NO_CHAR, 2},
                                        {0x101AA, ZOR_NO_CHAR, 3},
                                        {0x101AC, ZOR_NO_CHAR, 7},
                                        {0x101A9, ZOR_NO_CHAR, 5},
                                        {0x101AB, ZOR_NO_CHAR, 4},
                                        {0x101AD, ZOR_NO_CHAR, 0}}));
}

TEST_F(SdlDevices, QuitKeyStopScriptKeyAndWindowClose) {
    InstallAll();
    Key(true, SDL_SCANCODE_F12, SDLK_F12);
    Key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_EVENT_STOP_SCRIPT, ZOR_NO_CHAR, 0},
                                        {ZOR_EVENT_QUIT_KEY, 0x1B, 0}}));
    // With the built-in handler on top, the quit key ends the game a frame later.
    ZOREvent::RemoveHandler(Recorder);
    Key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_EQ(Frame(), 1);
    EXPECT_EQ(Frame(), 0);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(Frame(), 0);
}

// The browser's keyboard names a place (KeyboardEvent.code) as the SDL keyboard names the
// same place (its USB usage, which is SDL's scancode), and takes a key's value
// (KeyboardEvent.key) to the character the SDL keyboard gives for the same typing.
TEST_F(SdlDevices, WebKeyboardMatchesTheSdlKeyboard) {
    InstallAll();
    struct Place {
        std::string code;
        int usage;
    };
    std::vector<Place> places = {
        {"Enter", 0x28},
        {"Escape", 0x29},
        {"Backspace", 0x2A},
        {"Tab", 0x2B},
        {"Space", 0x2C},
        {"Minus", 0x2D},
        {"Equal", 0x2E},
        {"BracketLeft", 0x2F},
        {"BracketRight", 0x30},
        {"Backslash", 0x31},
        {"Semicolon", 0x33},
        {"Quote", 0x34},
        {"Backquote", 0x35},
        {"Comma", 0x36},
        {"Period", 0x37},
        {"Slash", 0x38},
        {"CapsLock", 0x39},
        {"PrintScreen", 0x46},
        {"ScrollLock", 0x47},
        {"Pause", 0x48},
        {"Insert", 0x49},
        {"Home", 0x4A},
        {"PageUp", 0x4B},
        {"Delete", 0x4C},
        {"End", 0x4D},
        {"PageDown", 0x4E},
        {"ArrowRight", 0x4F},
        {"ArrowLeft", 0x50},
        {"ArrowDown", 0x51},
        {"ArrowUp", 0x52},
        {"NumLock", 0x53},
        {"NumpadDivide", 0x54},
        {"NumpadMultiply", 0x55},
        {"NumpadSubtract", 0x56},
        {"NumpadAdd", 0x57},
        {"NumpadEnter", 0x58},
        {"Numpad0", 0x62},
        {"NumpadDecimal", 0x63},
        {"IntlBackslash", 0x64},
        {"ContextMenu", 0x65},
        {"ControlLeft", 0xE0},
        {"ShiftLeft", 0xE1},
        {"AltLeft", 0xE2},
        {"MetaLeft", 0xE3},
        {"ControlRight", 0xE4},
        {"ShiftRight", 0xE5},
        {"AltRight", 0xE6},
        {"MetaRight", 0xE7},
        // Places the engine does not number.
        {"NumpadEqual", 0x67},
        {"F13", 0x68},
        {"IntlRo", 0x87},
        {"IntlYen", 0x89},
        {"Lang1", 0x90},
    };
    for (int i = 0; i < 26; ++i)
        places.push_back({std::string("Key") + char('A' + i), 0x04 + i});
    for (int i = 1; i <= 9; ++i) {
        places.push_back({"Digit" + std::to_string(i), 0x1E + i - 1});
        places.push_back({"Numpad" + std::to_string(i), 0x59 + i - 1});
    }
    places.push_back({"Digit0", 0x27});
    for (int i = 1; i <= 12; ++i)
        places.push_back({"F" + std::to_string(i), 0x3A + i - 1});
    for (const Place& p : places) {
        Key(true, SDL_Scancode(p.usage), 0);
        Key(false, SDL_Scancode(p.usage), 0);
        Frame();
        const std::vector<Ev> sdl = Inner();
        const unsigned key = zor_web::KeyOf(p.code.c_str());
        if (key == 0) {
            EXPECT_TRUE(sdl.empty()) << p.code;
            continue;
        }
        ASSERT_EQ(sdl.size(), 2u) << p.code;
        EXPECT_EQ(sdl[0].type, ZOR_KEY_DOWN(key)) << p.code;
        EXPECT_EQ(sdl[1].type, ZOR_KEY_UP(key)) << p.code;
    }
    struct Typed {
        const char* value; // KeyboardEvent.key
        SDL_Scancode place;
        SDL_Keycode sym;
        Uint16 mod;
        const char* text; // SDL's text event, if any
    };
    const Typed typed[] = {
        {"a", SDL_SCANCODE_A, 'a', 0, "a"},
        {"A", SDL_SCANCODE_A, 'a', KMOD_LSHIFT, "A"},
        {"!", SDL_SCANCODE_1, '1', KMOD_LSHIFT, "!"},
        {"a", SDL_SCANCODE_Q, 'a', 0, "a"},
        {"\xC3\xA4", SDL_SCANCODE_APOSTROPHE, 0xE4, 0, "\xC3\xA4"},
        {" ", SDL_SCANCODE_SPACE, ' ', 0, " "},
        {"\xE2\x82\xAC", SDL_SCANCODE_E, 'e', KMOD_RALT, "\xE2\x82\xAC"}, // beyond Latin-1
        {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, nullptr},
        {"Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, nullptr},
        {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, nullptr},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, nullptr},
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, nullptr},
        {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, nullptr},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, nullptr},
        {"ArrowLeft", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, nullptr},
    };
    for (const Typed& t : typed) {
        Key(true, t.place, t.sym, t.mod, t.text);
        Key(false, t.place, t.sym, t.mod);
        Frame();
        const std::vector<Ev> sdl = Inner();
        ASSERT_EQ(sdl.size(), 2u) << t.value;
        const int c = zor_web::KeyChar(t.value);
        EXPECT_EQ(sdl[0].a, c < 0 ? ZOR_NO_CHAR : unsigned(c)) << t.value;
    }
}

TEST_F(SdlDevices, CheatTypedOnTheKeyboard) {
    InstallAll();
    ZOREvent::AddCheat("iddqd", 0x80000400, 1, 2);
    const char* word = "IdDqD";
    for (const char* p = word; *p; ++p) {
        const char lower = char(std::tolower(*p));
        const Uint16 mod = std::isupper(*p) ? KMOD_LSHIFT : 0;
        const char text[2] = {*p, 0};
        Key(true, SDL_Scancode(SDL_SCANCODE_A + (lower - 'a')), lower, mod, text);
        Key(false, SDL_Scancode(SDL_SCANCODE_A + (lower - 'a')), lower, mod);
    }
    Frame();
    Frame();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x80000400, 1, 2}}));
}

TEST_F(SdlDevices, PointerInFramePixels) {
    InstallAll();
    Motion(200, 100); // window pixels: the renderer reports (100, 50)
    Button(true, SDL_BUTTON_LEFT, 40, 40);
    Button(true, SDL_BUTTON_RIGHT, 40, 40);
    Button(false, SDL_BUTTON_LEFT, 40, 40);
    Button(false, SDL_BUTTON_RIGHT, 40, 40);
    Motion(639, 399);
    Motion(-20, 1000); // outside the frame: clamped
    Frame();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_PTR_MOVE, ZOR_PTR_XY(100, 50), 0},
                                        {ZOR_PTR_LEFT_DOWN, ZOR_PTR_XY(20, 20), 1},
                                        {ZOR_PTR_RIGHT_DOWN, ZOR_PTR_XY(20, 20), 3},
                                        {ZOR_PTR_LEFT_UP, ZOR_PTR_XY(20, 20), 2},
                                        {ZOR_PTR_RIGHT_UP, ZOR_PTR_XY(20, 20), 0},
                                        {ZOR_PTR_MOVE, ZOR_PTR_XY(319, 199), 0},
                                        {ZOR_PTR_MOVE, ZOR_PTR_XY(0, 199), 0}}));
    EXPECT_EQ(0x20001u, ZOR_PTR_MOVE);
}

// With 4:3 aspect correction the driver shows a 320 x 200 frame as 320 x 240 logical rows
// and its event watch turns them back into frame rows.
int Unstretch(void*, SDL_Event* e) {
    if (e->type == SDL_MOUSEMOTION) e->motion.y = e->motion.y * 200 / 240;
    return 1;
}

TEST_F(SdlDevices, PointerWithAspectCorrection) {
    MakeWindow(640, 480, 320, 240);
    SDL_AddEventWatch(Unstretch, nullptr);
    scrWidth = 320;
    scrHeight = 200;
    InstallAll();
    Motion(100, 470);  // logical row 235, frame row 195
    Motion(100, 1000); // below the frame: the last frame row, not the last logical one
    Frame();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_PTR_MOVE, ZOR_PTR_XY(50, 195), 0},
                                        {ZOR_PTR_MOVE, ZOR_PTR_XY(50, 199), 0}}));
    // Frame row 100 is logical row 120, window row 240.
    EXPECT_EQ(ZORDevice::Cmd(ZOR_DEVICE_POINTER, ZOR_PTR_CMD_MOVE, 10, 100), ZOR_TRUE);
    int x = -1, y = -1;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 240);
    SDL_DelEventWatch(Unstretch, nullptr);
}

TEST_F(SdlDevices, PointerCommandMovesThePointer) {
    InstallAll();
    EXPECT_EQ(ZORDevice::Cmd(ZOR_DEVICE_POINTER, ZOR_PTR_CMD_MOVE, 10, 20), ZOR_TRUE);
    int x = -1, y = -1;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 20); // window pixels
    EXPECT_EQ(y, 40);
    // The move comes back as an event. (Under the dummy driver no window has the mouse
    // focus, so SDL sends it without a window and the renderer does not scale it.)
    Frame();
    ASSERT_EQ(Inner().size(), 1u);
    EXPECT_EQ(Inner()[0].type, ZOR_PTR_MOVE);
    EXPECT_EQ(ZORDevice::Cmd(ZOR_DEVICE_POINTER, 0x999, 0, 0), 0);
}

TEST_F(SdlDevices, ShowAndHideTheSystemPointer) {
    InstallAll();
    ZORDevice::Hide();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    ZORDevice::Show();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(ZORDevice::WinEvent(1, 2, 3, 4), ZOR_FALSE); // SDL devices read the queue instead
}

TEST_F(SdlDevices, PointerStateRecord) {
    InstallAll();
    ZORDevice::Cmd(ZOR_DEVICE_POINTER, ZOR_PTR_CMD_MOVE, 30, 40);
    ZORMemFile f;
    ASSERT_TRUE(f.open("state.bin", 5));
    ZORDevice::StoreOn(f);
    EXPECT_EQ(f.length(), 4 + 8 + 0 + 8 + 8 + 8 + 0);
    ZORDevice::Cmd(ZOR_DEVICE_POINTER, ZOR_PTR_CMD_MOVE, 1, 1);
    f.pos = 0;
    ZORDevice::RestoreFrom(f);
    int x = -1, y = -1;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 60);
    EXPECT_EQ(y, 80);
    f.close();
}

TEST_F(SdlDevices, QueueStaysEmpty) {
    InstallAll();
    for (int i = 0; i < 500; ++i) {
        SDL_Event e{};
        e.type = i % 2 ? SDL_CLIPBOARDUPDATE : SDL_USEREVENT;
        SDL_PushEvent(&e);
    }
    Key(true, SDL_SCANCODE_A, 'a');
    Motion(2, 2);
    Frame();
    EXPECT_EQ(Queued(), 0);
    EXPECT_EQ(Inner().size(), 2u);
}

TEST_F(SdlDevices, OnePumpPerFrameWithThreeDevices) {
    InstallAll();
    pumps = 0;
    for (int frame = 1; frame <= 5; ++frame) {
        Key(true, SDL_SCANCODE_A, 'a');
        Motion(frame, frame);
        Frame();
        EXPECT_EQ(pumps, frame);
        EXPECT_EQ(Inner().size(), 2u) << "frame " << frame;
    }
}

// Whichever device is installed alone, the types of the others are dropped for it.
TEST_F(SdlDevices, EachDeviceAloneLeavesTheQueueEmpty) {
    const struct {
        const char* inputs;
        std::vector<unsigned> types;
    } cases[] = {
        {"inputs=1\ninput1=keyboard.dll\n", {ZOR_KEY_DOWN(ZOR_KEY_A)}},
        {"inputs=1\ninput1=mouse.dll\n", {ZOR_PTR_MOVE}},
        {"inputs=1\ninput1=joystick.dll\n", {}},
    };
    for (const auto& c : cases) {
        Install(c.inputs);
        Key(true, SDL_SCANCODE_A, 'a');
        Motion(3, 4);
        SDL_Event user{};
        user.type = SDL_USEREVENT;
        SDL_PushEvent(&user);
        Frame();
        EXPECT_EQ(Queued(), 0) << c.inputs;
        std::vector<unsigned> types;
        for (const Ev& e : Inner())
            types.push_back(e.type);
        EXPECT_EQ(types, c.types) << c.inputs;
        ZOREvent::RemoveHandler(Recorder);
        ZOREvent::Deinit();
        ZORDevice::Deinit();
    }
}

TEST_F(SdlDevices, KeyboardAloneDropsPointerEvents) {
    Install("inputs=1\ninput1=keyboard.dll\n");
    for (int i = 0; i < 100; ++i)
        Motion(i, i);
    Frame();
    EXPECT_EQ(Queued(), 0);
    EXPECT_TRUE(Inner().empty());
}

TEST_F(SdlDevices, ControllerHotPlug) {
    InstallAll();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Test Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    Frame();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_PAD_CONNECTED, 0, 0}}));

    SDL_Joystick* joy = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(joy, nullptr);
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, 1000); // inside the dead zone
    Frame();
    EXPECT_EQ(Sorted(Inner()), (std::vector<Ev>{{ZOR_PAD_DOWN(ZOR_PAD_A), 0, 0},
                                                {ZOR_PAD_AXIS(ZOR_PAD_LEFTX), 20000, 0}}));

    // Pulled out: held buttons go up, axes back to the centre, then the notice.
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
    Frame();
    std::vector<Ev> out = Inner();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.back(), (Ev{ZOR_PAD_DISCONNECTED, 0, 0}));
    out.pop_back();
    EXPECT_EQ(Sorted(out), (std::vector<Ev>{{ZOR_PAD_UP(ZOR_PAD_A), 0, 0},
                                            {ZOR_PAD_AXIS(ZOR_PAD_LEFTX), 0, 0}}));

    // Plugged in again while the game runs.
    const int again = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(again, 0);
    Frame();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_PAD_CONNECTED, 0, 0}}));
    SDL_JoystickSetVirtualButton(SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(again)),
                                 SDL_CONTROLLER_BUTTON_START, 1);
    Frame();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_PAD_DOWN(ZOR_PAD_START), 0, 0}}));
    SDL_JoystickDetachVirtual(again);
    Frame();
}

} // namespace
