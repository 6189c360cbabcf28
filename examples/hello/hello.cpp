// HELLO: the smallest whole game on the engine. It opens the window (or the headless
// display), draws a sprite made in memory and a line of text, plays a song from the
// archive and an effect made in memory when Space is pressed, reads the keys and quits on
// Escape. `hello --headless N` runs without a window and presses the keys itself (Space at
// frame 10, Escape at frame N), so a test can run it.
#include <zor/zor.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Keys {
    bool left = false, right = false, up = false, down = false;
    bool space = false;  // pressed since the last frame
    bool escape = false; // Escape pressed: the game asks the engine to quit
} keys;

// The game's event handler (the one on top gets every event): the keyboard class; -1
// (true) lets the frame go on.
signed char OnEvent(unsigned type, unsigned a, unsigned b) {
    (void)a, (void)b;
    if (ZOR_EVENT_CLASS(type) != ZOR_CLASS_KEYBOARD) return -1;
    const bool down = !ZOR_KEY_IS_UP(type);
    switch (ZOR_KEY_OF(type)) {
    case ZOR_KEY_ARROW_LEFT:
        keys.left = down;
        break;
    case ZOR_KEY_ARROW_RIGHT:
        keys.right = down;
        break;
    case ZOR_KEY_ARROW_UP:
        keys.up = down;
        break;
    case ZOR_KEY_ARROW_DOWN:
        keys.down = down;
        break;
    case ZOR_KEY_SPACE:
        keys.space |= down;
        break;
    case ZOR_KEY_QUIT: // the handler on top answers it, so it posts the quit event
        if (down) keys.escape = true, ZOREvent::Trigger(ZOR_EVENT_QUIT, 0, 0);
        break;
    default:
        break;
    }
    return -1;
}

// A 16 x 16 diamond in colours 32 ... 47 of the palette, colour 0 transparent, hot spot
// in its centre.
HClass<ZORBitmap> MakeSprite() {
    HClass<ZORBitmap> sprite = ZORBitmap::Create(16, 16, HClass<ZORBitmap>());
    ZORBitmap* b = sprite.getPtr();
    if (!b) return sprite;
    b->hotX = b->hotY = 8;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int d = std::abs(x - 8) + std::abs(y - 8);
            b->pixels()[y * 16 + x] = d < 8 ? uint8_t(32 + 15 - 2 * d) : 0;
        }
    return sprite;
}

// A short falling tone: 8-bit unsigned samples at 11025 Hz, in a block that stays put
// while it plays.
HSimple<unsigned char> MakeBeep(unsigned size) {
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, size);
    HSimple<unsigned char> beep(h);
    if (unsigned char* p = beep.getPtr()) {
        ZORMemHandles::SetPinned(h, true);
        for (unsigned i = 0; i < size; ++i) {
            const double t = double(i) / 11025.0, fade = 1.0 - double(i) / size;
            p[i] = (unsigned char)(128 + 100 * fade * std::sin(6.2832 * (880 - 400 * t) * t));
        }
    }
    return beep;
}

} // namespace

int main(int argc, char** argv) {
    int frames = -1; // -1: until Escape
    if (argc == 3 && std::strcmp(argv[1], "--headless") == 0)
        frames = std::atoi(argv[2]);
    else if (argc != 1) {
        std::printf("usage: hello [--headless FRAMES]\n");
        return 2;
    }

    // Start-up, in the engine's order: system (tyr.ini), archive, video, sound, music,
    // events.
    ZORSystem::SetApplicationName("HELLO");
    ZORSystem::InitSystem(nullptr);
    if (!ZORUFSLib::Init()) {
        std::printf("hello: cannot open the archive named by UFSMain in tyr.ini\n");
        ZORSystem::DeinitSystem();
        return 1;
    }
    if (!ZORVideo::init(frames >= 0 ? "head.drv" : "mcga.drv", nullptr, nullptr)) {
        std::printf("hello: no display (ZOR_DEBUG_OUTPUT=1 says why)\n");
        ZORSystem::DeinitSystem();
        return 1;
    }
    if (!ZORSound::Init()) std::printf("hello: no sound\n");
    if (!ZORMusic::Init()) std::printf("hello: no music\n");
    ZOREvent::Init();
    ZOREvent::AddHandler(OnEvent);

    HClass<ZORBitmap> sprite = MakeSprite();
    const unsigned beepSize = 4000;
    HSimple<unsigned char> beep = MakeBeep(beepSize);
    ZORMusicJukeBox::Play("HELLO.MID", 2); // repeats
    std::printf("hello: music %s\n", ZORMusic::IsOn() ? "on" : "off");

    int x = scrWidth / 2, y = scrHeight / 2, frame = 0, beeps = 0;
    for (;; ++frame) {
        if (frames >= 0) { // the headless run presses the keys itself
            if (frame == 10) ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_SPACE), ' ', 0);
            if (frame == frames) ZOREvent::Trigger(ZOR_EVENT_QUIT_KEY, ZOR_NO_CHAR, 0);
        }
        ZORDevice::Poll();
        if (!ZOREvent::Process()) break; // Escape or the window closed
        x += (keys.right - keys.left) * 2;
        y += (keys.down - keys.up) * 2;
        if (keys.space && ZORSound::Play(beep, beepSize, 1, 32767, 0, 65536) == 1) ++beeps;
        keys.space = false;

        putBar(0, 0, scrWidth, scrHeight, 1);
        ZORFont::put(8, 8, "Hello! Arrows move, Space beeps, Escape quits.", 15);
        putImage(x, y, sprite, 0);
        ZORSound::Process(17);
        ZORMusicJukeBox::Process();
        refresh();
    }
    std::printf("hello: %d frames, %d effect(s) played, %s\n", frame, beeps,
                keys.escape ? "quit by Escape" : "window closed");

    // Shut-down, in the reverse order.
    ZOREvent::RemoveHandler(OnEvent);
    ZORMusicJukeBox::Drop();
    ZORSound::StopAll();
    ZOREvent::Deinit();
    ZORMusic::Deinit();
    ZORSound::Deinit();
    sprite.destroy();
    ZORMemHandles::FreePtr(beep.h);
    ZORMemHandles::RemoveHandle(beep.h);
    ZORVideo::deinit();
    ZORSystem::DeinitSystem();
    return 0;
}
