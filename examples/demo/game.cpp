// GEM RUN's scenes and rules: the intro movie, the title, the arena (collect the gems
// before the time runs out; drones cost lives) and the end screens, with the input
// handler, the cheat word, fades and heap compaction between scenes, the frame-rate
// overlay, screenshots and the autopilot that made the kept event script.
#include "gemrun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace gemrun {
namespace {

constexpr unsigned kCheatEvent = (ZOR_CLASS_GAME << 16) | 1u; // the game's own event
constexpr int kGemsToWin = 12;
constexpr int kDrones = 3;
constexpr int kSeconds = 60;
constexpr int kWorldScale = 12;   // sound world units per pixel
constexpr int kGraceFrames = 120; // after a hit: no hits for 2 s while the craft blinks
constexpr int kShakeFrames = 30;  // the screen shakes for the first half second of it

// --- input, as the handler sees it ---
struct Input {
    // Directions follow the key, set on down and cleared on up. `pressed`, `overlayKey`, `shotKey`
    // and `cheat` latch instead: they stay set until a scene or Frame clears them, so a tap that
    // begins and ends between two steps is still seen.
    bool left = false, right = false, up = false, down = false;
    bool pressed = false; // start / continue: Return, Space, a click or the A button
    bool pointerHeld = false;
    int px = 0, py = 0;
    int padX = 0, padY = 0;
    bool overlayKey = false, shotKey = false, cheat = false;
};
Input in;

void Key(unsigned key, bool down) {
    switch (key) {
    case ZOR_KEY_ARROW_LEFT:
    case ZOR_KEY_A + ('A' - 'A'):
        in.left = down;
        break;
    case ZOR_KEY_ARROW_RIGHT:
    case ZOR_KEY_A + ('D' - 'A'):
        in.right = down;
        break;
    case ZOR_KEY_ARROW_UP:
    case ZOR_KEY_A + ('W' - 'A'):
        in.up = down;
        break;
    case ZOR_KEY_ARROW_DOWN:
    case ZOR_KEY_A + ('S' - 'A'):
        in.down = down;
        break;
    case ZOR_KEY_RETURN:
    case ZOR_KEY_SPACE:
        in.pressed |= down;
        break;
    case ZOR_KEY_F1:
        in.overlayKey |= down;
        break;
    case ZOR_KEY_F2:
        in.shotKey |= down;
        break;
    case ZOR_KEY_QUIT:
        if (down) ZOREvent::Trigger(ZOR_EVENT_QUIT, 0, 0);
        break;
    default:
        break;
    }
}

signed char Handler(unsigned type, unsigned a, unsigned b) {
    (void)b;
    switch (ZOR_EVENT_CLASS(type)) {
    case ZOR_CLASS_KEYBOARD:
        Key(ZOR_KEY_OF(type), !ZOR_KEY_IS_UP(type));
        break;
    case ZOR_CLASS_POINTER:
        if (type == ZOR_PTR_MOVE) in.px = ZOR_PTR_X(a), in.py = ZOR_PTR_Y(a);
        if (type == ZOR_PTR_LEFT_DOWN) in.pointerHeld = true, in.pressed = true;
        if (type == ZOR_PTR_LEFT_UP) in.pointerHeld = false;
        break;
    case ZOR_CLASS_CONTROLLER:
        if (type == ZOR_PAD_AXIS(ZOR_PAD_LEFTX)) in.padX = int(a);
        if (type == ZOR_PAD_AXIS(ZOR_PAD_LEFTY)) in.padY = int(a);
        if (type == ZOR_PAD_DOWN(ZOR_PAD_A) || type == ZOR_PAD_DOWN(ZOR_PAD_START))
            in.pressed = true;
        if (type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_LEFT) || type == ZOR_PAD_UP(ZOR_PAD_DPAD_LEFT))
            in.left = type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_LEFT);
        if (type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_RIGHT) || type == ZOR_PAD_UP(ZOR_PAD_DPAD_RIGHT))
            in.right = type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_RIGHT);
        if (type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_UP) || type == ZOR_PAD_UP(ZOR_PAD_DPAD_UP))
            in.up = type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_UP);
        if (type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_DOWN) || type == ZOR_PAD_UP(ZOR_PAD_DPAD_DOWN))
            in.down = type == ZOR_PAD_DOWN(ZOR_PAD_DPAD_DOWN);
        break;
    default:
        if (type == kCheatEvent) in.cheat = true;
        break;
    }
    return -1;
}

// --- the fixed-seed random numbers of the game ---
uint32_t seed = 12345;
// Steps the shared seed, wrapping at 32 bits, and takes the result from its upper 16 bits, so n
// must be at least 1 and no more than 65536. From 12345 the first step leaves 54236 in the upper
// half, and Random(260) gives 156.
int Random(int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % unsigned(n));
}

// --- the scripted player that made the kept recording ---
struct Autopilot {
    bool on = false;
    unsigned held[4] = {0, 0, 0, 0}; // keys held: left, right, up, down
    int frame = 0;
    // Down and up go out back to back, so a tap suits latched flags and the cheat word; a
    // direction has to go through hold.
    void tap(unsigned key, unsigned ch) {
        ZOREvent::Trigger(ZOR_KEY_DOWN(key), ch, 0);
        ZOREvent::Trigger(ZOR_KEY_UP(key), ch, 0);
    }
    // `held` mirrors what was last sent, so steer can call this every frame and an event goes out
    // only when the wish changes.
    void hold(int i, unsigned key, bool want) {
        if (bool(held[i]) == want) return;
        held[i] = want;
        ZOREvent::Trigger(want ? ZOR_KEY_DOWN(key) : ZOR_KEY_UP(key), ZOR_NO_CHAR, 0);
    }
    void release() {
        hold(0, ZOR_KEY_ARROW_LEFT, false), hold(1, ZOR_KEY_ARROW_RIGHT, false);
        hold(2, ZOR_KEY_ARROW_UP, false), hold(3, ZOR_KEY_ARROW_DOWN, false);
    }
    // Offsets from -3 to 3 press nothing, which stops the keys flickering once the craft is lined
    // up. The axes are independent, so (10, -10) holds right and up together.
    void steer(int dx, int dy) {
        hold(0, ZOR_KEY_ARROW_LEFT, dx < -3), hold(1, ZOR_KEY_ARROW_RIGHT, dx > 3);
        hold(2, ZOR_KEY_ARROW_UP, dy < -3), hold(3, ZOR_KEY_ARROW_DOWN, dy > 3);
    }
};
Autopilot bot;

// --- frames ---
struct Loop {
    // RunGame fills the first four members by position, so their order matters. The references
    // point at objects that RunGame keeps alive for all the scenes.
    const Options& o;
    Stats& stats;
    Assets& assets;
    bool overlay;
    int shots = 0;
    uint64_t lastNs = 0;
    double fps = 0;
    std::chrono::steady_clock::time_point lastFrame = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point nextFrame = std::chrono::steady_clock::now();
};

void Text(Loop& l, int font, int x, int y, const char* text, unsigned char colour, unsigned f) {
    ZORFont::putFormatEx(x, y, text, (unsigned char)(f | 0x20), colour, 1,
                         font == 0 ? l.assets.smallFont : l.assets.bigFont);
}

// The game's palette, kept at the start: the scenes fade in to it (the movie leaves its own
// palette as the one last sent).
unsigned char gamePalette[768];

// A palette in a heap block for the fades.
HSimple<unsigned char> PaletteBlock(const unsigned char* rgb) {
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, 768);
    HSimple<unsigned char> p(h);
    if (p.isValid()) std::memcpy(&p[0], rgb, 768);
    return p;
}

// A fade out darkens the palette last sent; a fade in brightens the game's palette. After
// a fade out the display stays black: the next scene's first frame is drawn and shown
// under the black palette and only its fade in brings the colours back.
void Fade(bool out, int ms) {
    unsigned char shown[768];
    getPalette(shown);
    HSimple<unsigned char> p = PaletteBlock(out ? shown : gamePalette);
    if (!p.isValid()) return;
    WaitBegin();
    if (out)
        ZORVideo::FadeOut(ms, p, WaitStep);
    else
        ZORVideo::FadeIn(ms, p, WaitStep);
    WaitEnd();
    if (out) clrScreen(0);
    p.release();
}

// Between scenes: the work of the last one is given back and the heap compacted.
void BetweenScenes() {
    ZORSound::StopAll();
    ZORMEMTmp::Compress(0, nullptr);
}

// One round: input, the scene's step and drawing, sound, music, the overlay, refresh.
// False when the game is to end.
template <class Step> bool Frame(Loop& l, Step&& step) {
    if (bot.on) ++bot.frame;
    const auto t0 = std::chrono::steady_clock::now();
    ZORDevice::Poll();
    if (!ZOREvent::Process()) return false;
    if (in.overlayKey && !Headless()) l.overlay = !l.overlay;
    in.overlayKey = false;
    const bool keep = step();
    ZORSound::Process(17);
    ZORMusicJukeBox::Process();
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - l.lastFrame).count();
    l.lastFrame = now;
    if (dt > 0) l.fps = l.fps == 0 ? 1 / dt : l.fps * 0.9 + 0.1 / dt;
    if (l.overlay) {
        char line[64];
        std::snprintf(line, sizeof line, "%.0f fps  %.2f ms", l.fps,
                      l.stats.frameMs.empty() ? 0.0 : l.stats.frameMs.back());
        Text(l, 0, scrWidth - 4, scrHeight - 12, line, 15, 2);
    }
    refresh();
    const auto t1 = std::chrono::steady_clock::now();
    l.stats.frameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (in.shotKey) {
        char name[64];
        std::snprintf(name, sizeof name, "/gemrun_%03d.png", l.shots++);
        const std::string path = (l.o.outDir.empty() ? std::string(".") : l.o.outDir) + name;
        const bool saved = SavePng(path);
        std::printf("GEM RUN: screenshot %s%s\n", path.c_str(), saved ? "" : " failed");
#ifdef __EMSCRIPTEN__
        if (saved) OfferFile(path); // the page's file system is in memory: a download
#endif
        in.shotKey = false;
    }
    HeadlessEndFrame();
#ifdef __EMSCRIPTEN__
    // In a browser page the page steps the game, one frame per 1/60 s: the frame ends by
    // giving the page its turn.
    zor_platform::HostYield();
#else
    // A window run steps the game 60 times a second too: without vsync (or on a faster
    // display) the frame waits for its turn.
    if (!Headless()) {
        l.nextFrame += std::chrono::microseconds(16667);
        const auto late = std::chrono::steady_clock::now();
        if (l.nextFrame > late)
            std::this_thread::sleep_until(l.nextFrame);
        else if (late - l.nextFrame > std::chrono::milliseconds(100))
            l.nextFrame = late; // after a stall, no catching up
    }
#endif
    if (l.o.maxFrames > 0 && int(l.stats.frameMs.size()) >= l.o.maxFrames) return false;
    return keep;
}

// --- the intro movie ---
signed char movieState = 1; // -1 showing, 0 stopped, 1 not started
// The callback gets no context argument, so the state it reports has to live in a variable outside
// Intro.
void MovieCallback(signed char state) {
    movieState = state;
}

bool Intro(Loop& l) {
    std::string name = l.o.dataDir + "/intro.avi";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    movieState = 1;
    // The movie is decoded straight into the frame, row for row: it needs a frame of its size.
    if (scrWidth != 320 || scrHeight != 200) return true;
    if (!ZORAVI::Init(buf.data(), MovieCallback)) return true; // no movie: straight on
    ZOREvent::AddHandler(ZORAVI::Events);
    bool alive = true;
    while (alive && movieState != 0) {
        if (bot.on && bot.frame == 150) bot.tap(ZOR_KEY_SPACE, ' '); // skips the rest
        WaitBegin(); // the movie fades in and out inside its handler
        // A movie that ends or is stopped takes that round's event, so the round reports an
        // end; only a quit while it is still showing ends the game.
        alive = Frame(l, [] { return true; }) || movieState == 0;
        WaitEnd();
    }
    // The movie's handler is taken out before Deinit, so that no event can reach it once the movie
    // is closed.
    ZOREvent::RemoveHandler(ZORAVI::Events);
    ZORAVI::Deinit();
    return alive;
}

// --- the title ---
void DrawTitle(Loop& l, int t) {
    clrScreen(0);
    // The title is laid out for 320 x 200 and centred on larger screens: at 640 x 480 the offsets
    // are 160 and 140.
    const int ox = (scrWidth - 320) / 2, oy = (scrHeight - 200) / 2;
    ZORVector2 at{ox + l.assets.title->hotX, oy + l.assets.title->hotY};
    l.assets.title->put(at, 0, ZORBitmap::Screen);
    // Two spinning Gouraud stars in the title's sky.
    for (int k = 0; k < 2; ++k) {
        const int cx = ox + (k ? 270 : 50), cy = oy + 40;
        int xy[8], sh[4];
        for (int i = 0; i < 4; ++i) {
            // A full turn is 0x10000, so the corners lie a quarter turn apart and the second star
            // is an eighth ahead. With y pointing down, rising angles run clockwise, the order
            // GouraudPoly needs. At 300 units a frame a turn takes about 218 frames.
            const int a = (t * 300 + i * 0x4000 + k * 0x2000) & 0xFFFF;
            xy[2 * i] = cx + (iCos(a) * 18 >> 20);
            xy[2 * i + 1] = cy + (iSin(a) * 18 >> 20);
            sh[i] = 4 + 3 * i;
        }
        GouraudPoly(xy, sh, 4, k ? 13 * 16 : 12 * 16);
    }
    Text(l, 1, scrWidth / 2, oy + 150, "GEM RUN", 13 * 16 + 15, 1);
    if ((t / 30) % 2 == 0)
        Text(l, 0, scrWidth / 2, oy + 170, "Press RETURN, click or press A", 15, 1);
    char line[80];
    std::snprintf(line, sizeof line, "Collect %d gems in %d s - avoid the drones", kGemsToWin,
                  kSeconds);
    Text(l, 0, scrWidth / 2, oy + 186, line, 14 * 16 + 12, 1);
}

bool Title(Loop& l) {
    ZORMusicJukeBox::Play("TITLE.MID", 2);
    in.pressed = false;
    int t = 0;
    auto step = [&] {
        DrawTitle(l, ++t);
        if (bot.on && t == 90) bot.tap(ZOR_KEY_RETURN, '\r');
        return true;
    };
    bool alive = Frame(l, step);
    Fade(false, 400); // the first title frame fades in
    while (alive && !in.pressed)
        alive = Frame(l, step);
    in.pressed = false;
    if (alive) Fade(true, 300);
    return alive;
}

// --- the arena ---
struct Thing {
    // Positions are pixels and speeds pixels per second; Play moves things by speed / 60 each
    // frame.
    double x = 0, y = 0, vx = 0, vy = 0;
    bool alive = true;
    int phase = 0;
    HClass<IZORSound> hum;
};

// Turns a velocity into a 16-bit heading, 0x10000 to the turn. Straight down is 0; to the right,
// atan2(-1, 0) is a negative quarter turn, -16384, which the mask wraps to 0xC000.
unsigned short HeadingOf(double vx, double vy) {
    // Heading h moves along (-sin h, cos h).
    const double a = std::atan2(-vx, vy);
    return (unsigned short)(int(std::lround(a * 65536.0 / (2 * M_PI))) & 0xFFFF);
}

// Quit also stands for "undecided" in Play: the result starts as Quit and the round goes on while
// it stays so.
enum class Outcome { Won, Lost, Quit };

// Where a hit craft starts again: of a grid of points inside the arena, the one farthest
// from every drone now and along its course over the next two seconds.
void FreeSpawn(Thing& ship, const std::vector<Thing>& drones, int x0, int y0, int x1, int y1) {
    double best = -1;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col) {
            const double x = x0 + 30 + (x1 - x0 - 60) * col / 4.0;
            const double y = y0 + 30 + (y1 - y0 - 60) * row / 2.0;
            double nearest = 1e9;
            for (const Thing& d : drones)
                for (int k = 0; k <= 4; ++k) {
                    const double t = k * 0.5;
                    const double dx = std::clamp(d.x + d.vx * t, double(x0), double(x1));
                    const double dy = std::clamp(d.y + d.vy * t, double(y0), double(y1));
                    nearest = std::min(nearest, std::hypot(dx - x, dy - y));
                }
            if (nearest > best) best = nearest, ship.x = x, ship.y = y;
        }
    ship.vx = ship.vy = 0;
}

Outcome Play(Loop& l, int& score) {
    ZORMusicJukeBox::Play("LEVEL.MID", 2);
    const int ax0 = 14, ay0 = 28, ax1 = scrWidth - 14, ay1 = scrHeight - 14; // arena
    Thing ship;
    ship.x = (ax0 + ax1) / 2.0, ship.y = (ay0 + ay1) / 2.0;
    double shipAngle = 0;
    std::vector<Thing> gems(3), drones(kDrones);
    auto place = [&](Thing& g) {
        g.x = ax0 + 16 + Random(ax1 - ax0 - 32);
        g.y = ay0 + 16 + Random(ay1 - ay0 - 32);
        g.phase = Random(64);
    };
    for (Thing& g : gems)
        place(g);
    char droneName[] = "DRONE";
    const int humId = ZORSound::GetSoundId(droneName);
    for (int i = 0; i < kDrones; ++i) {
        Thing& d = drones[size_t(i)];
        const int slot = (ax1 - ax0 - 40) * (i + 1) / (kDrones + 1); // whole pixels
        d.x = ax0 + 20 + slot;
        d.y = ay0 + 20;
        const double a = 0.7 + i * 1.3;
        d.vx = std::cos(a) * (60 + 15 * i), d.vy = std::sin(a) * (60 + 15 * i) + 20;
        if (humId >= 0) d.hum = ZORSound::Create(humId);
        if (d.hum.isValid()) d.hum->Start();
    }
    char pickupName[] = "PICKUP", hitName[] = "HIT";
    const int pickup = ZORSound::GetSoundId(pickupName), hit = ZORSound::GetSoundId(hitName);
    int lives = 3, collected = 0, frames = 0, hurt = 0;
    const int total = kSeconds * 60;
    score = 0;
    Outcome result = Outcome::Quit;
    bool firstFrame = true;
    auto step = [&] {
        ++frames;
        const double dt = 1.0 / 60;
        // Input: keys, stick and pointer all steer the craft.
        double mx = (in.right ? 1 : 0) - (in.left ? 1 : 0) + in.padX / 32767.0;
        double my = (in.down ? 1 : 0) - (in.up ? 1 : 0) + in.padY / 32767.0;
        if (in.pointerHeld) {
            const double dx = in.px - ship.x, dy = in.py - ship.y, d = std::hypot(dx, dy);
            if (d > 4) mx = dx / d, my = dy / d;
        }
        const double len = std::hypot(mx, my);
        if (len > 1) mx /= len, my /= len;
        ship.vx = ship.vx * 0.85 + mx * 140 * 0.15;
        ship.vy = ship.vy * 0.85 + my * 140 * 0.15;
        ship.x = std::clamp(ship.x + ship.vx * dt, ax0 + 12.0, ax1 - 12.0);
        ship.y = std::clamp(ship.y + ship.vy * dt, ay0 + 12.0, ay1 - 12.0);
        if (std::hypot(ship.vx, ship.vy) > 10) shipAngle = std::atan2(ship.vx, -ship.vy);
        if (in.cheat) { // the cheat word: three more lives
            in.cheat = false;
            lives += 3;
        }
        for (Thing& g : gems) {
            ++g.phase;
            if (std::hypot(g.x - ship.x, g.y - ship.y) < 16) {
                ++collected;
                score += 100 + (total - frames) / 6;
                if (pickup >= 0) ZORSound::Play(pickup, 32767);
                place(g);
            }
        }
        const ZORVector2 ear{int(ship.x) * kWorldScale, int(ship.y) * kWorldScale};
        const int earSpeed = int(std::hypot(ship.vx, ship.vy)) * kWorldScale;
        for (Thing& d : drones) {
            d.x += d.vx * dt, d.y += d.vy * dt;
            if (d.x < ax0 + 14 || d.x > ax1 - 14)
                d.vx = -d.vx, d.x = std::clamp(d.x, ax0 + 14.0, ax1 - 14.0);
            if (d.y < ay0 + 14 || d.y > ay1 - 14)
                d.vy = -d.vy, d.y = std::clamp(d.y, ay0 + 14.0, ay1 - 14.0);
            ++d.phase;
            if (d.hum.isValid()) {
                const ZORVector2 at{int(d.x) * kWorldScale, int(d.y) * kWorldScale};
                ZORSound3D::CorrectAll(
                    *d.hum.getPtr(), at, int(std::hypot(d.vx, d.vy)) * kWorldScale,
                    HeadingOf(d.vx, d.vy), ear, earSpeed, HeadingOf(ship.vx, ship.vy), 0);
            }
            if (hurt == 0 && std::hypot(d.x - ship.x, d.y - ship.y) < 22) {
                --lives;
                hurt = kGraceFrames;
                if (hit >= 0) ZORSound::Play(hit, 32767);
                ZORVideo::Shake(4);
                if (lives > 0) FreeSpawn(ship, drones, ax0, ay0, ax1, ay1);
            }
        }
        if (hurt > 0 && --hurt == kGraceFrames - kShakeFrames) ZORVideo::Shake(0);
        // The scripted player: heads for the nearest gem and types the cheat once.
        if (bot.on) {
            const Thing* best = &gems[0];
            for (const Thing& g : gems)
                if (std::hypot(g.x - ship.x, g.y - ship.y) <
                    std::hypot(best->x - ship.x, best->y - ship.y))
                    best = &g;
            // Towards the gem, away from drones that come close.
            double gx = best->x - ship.x, gy = best->y - ship.y;
            const double gd = std::max(1.0, std::hypot(gx, gy));
            gx = gx / gd * 40, gy = gy / gd * 40;
            for (const Thing& d : drones) {
                const double rx = ship.x - d.x, ry = ship.y - d.y, rd = std::hypot(rx, ry);
                if (rd < 56 && rd > 0) gx += rx / rd * (56 - rd) * 2, gy += ry / rd * (56 - rd) * 2;
            }
            bot.steer(int(gx), int(gy));
            if (frames == 120) {
                for (const char* c = "lives"; *c; ++c)
                    bot.tap(ZOR_KEY_A + unsigned(*c - 'a'), unsigned(*c));
            }
            if (frames == 240) bot.tap(ZOR_KEY_F2, ZOR_NO_CHAR); // a screenshot
        }

        // Drawing: floor, walls, shadows, gems, drones, the craft, the panel.
        FillFloor(l.assets, ax0, ay0, ax1, ay1, frames / 4, frames / 2);
        DrawWalls(l.assets, ax0, ay0, ax1, ay1);
        for (const Thing& g : gems) {
            // Gems spin: drawn mirrored every other half turn, and pulse with a sine.
            const unsigned zoom = unsigned(0x10000 + (iSin(g.phase * 1024) >> 6));
            const int x = int(g.x), y = int(g.y);
            ZORVideo::bmpZoomShadedImage(x + 5, y + 6, l.assets.gemShadow, zoom);
            if ((g.phase / 12) % 2 == 0)
                bmpZoomImage(x, y, l.assets.gem, zoom);
            else
                bmpZoomInvImage(x, y, l.assets.gem, zoom);
        }
        for (const Thing& d : drones) {
            const int x = int(d.x), y = int(d.y);
            ZORVideo::bmpZoomShadedImage(x + 6, y + 8, l.assets.droneShadow, 0x10000);
            bmpRotImage(x, y, l.assets.drone, unsigned(d.phase * 900) & 0xFFFF, 0x10000);
        }
        if (hurt == 0 || (hurt / 6) % 2 == 0) {
            // The craft turns to its course: clockwise from up is a negative engine angle.
            const int x = int(ship.x), y = int(ship.y);
            const auto turn = unsigned(-std::lround(shipAngle * 65536 / (2 * M_PI))) & 0xFFFF;
            ZORVideo::bmpZoomShadedImage(x + 7, y + 9, l.assets.droneShadow, 0x14000);
            bmpRotImage(x, y, l.assets.ship, turn, 0x10000);
        }
        // The panel: a Gouraud bar, the time bar and the counts.
        putBar(0, 0, scrWidth, ay0 - 10, 0);
        {
            const int w = scrWidth - 1;
            int xy[8] = {0, 0, w, 0, w, 15, 0, 15};
            int sh[4] = {2, 9, 3, 0};
            GouraudPoly(xy, sh, 4, 6 * 16);
        }
        const int left = total - frames;
        const int barW = (scrWidth - 120) * std::max(left, 0) / total;
        int bxy[8] = {110, 4, 110 + std::max(barW, 2), 4, 110 + std::max(barW, 2), 11, 110, 11};
        int bsh[4] = {12, 3, 3, 12};
        GouraudPoly(bxy, bsh, 4, left > total / 4 ? 4 * 16 : 1 * 16);
        char line[96];
        std::snprintf(line, sizeof line, "GEMS %d/%d  LIVES %d", collected, kGemsToWin, lives);
        Text(l, 0, 4, 2, line, 15, 0);
        std::snprintf(line, sizeof line, "%d", score);
        Text(l, 0, scrWidth - 4, 2, line, 13 * 16 + 15, 2);
        if (firstFrame) {
            firstFrame = false;
            return true;
        }
        if (collected >= kGemsToWin)
            result = Outcome::Won;
        else if (lives <= 0 || left <= 0)
            result = Outcome::Lost;
        return true;
    };
    bool alive = Frame(l, step);
    Fade(false, 300);
    while (alive && result == Outcome::Quit)
        alive = Frame(l, step);
    if (bot.on) bot.release();
    ZORVideo::Shake(0); // a game may end while the screen shakes
    for (Thing& d : drones)
        if (d.hum.isValid()) {
            d.hum->Stop();
            d.hum.destroy();
        }
    if (!alive) return Outcome::Quit;
    if (result == Outcome::Won) score += lives * 500;
    return result;
}

// --- the end screens ---
bool End(Loop& l, Outcome outcome, int score) {
    char winName[] = "WIN", loseName[] = "LOSE";
    const int id = ZORSound::GetSoundId(outcome == Outcome::Won ? winName : loseName);
    ZORMusicJukeBox::Drop();
    if (id >= 0) ZORSound::Play(id, 32767);
    in.pressed = false;
    int t = 0;
    bool alive = true;
    bool faded = false;
    // The scripted player gives up after 600 frames, so an unattended run cannot wait here for
    // ever.
    while (alive && !in.pressed && (t < 600 || !bot.on)) {
        alive = Frame(l, [&] {
            ++t;
            clrScreen(0);
            FloorView(l.assets, t);
            {
                // A dusk sky over the horizon.
                const int w = scrWidth - 1, h = scrHeight / 3;
                // The lower edge must be the same scrHeight / 3 that FloorView takes as its
                // horizon, or sky and floor no longer meet.
                int xy[8] = {0, 0, w, 0, w, h, 0, h};
                int sh[4] = {1, 1, 9, 9};
                GouraudPoly(xy, sh, 4, 7 * 16);
            }
            const int cx = scrWidth / 2, cy = scrHeight / 2;
            int xy[8] = {cx - 120, cy - 40, cx + 120, cy - 40,
                         cx + 120, cy + 40, cx - 120, cy + 40};
            int sh[4] = {2, 6, 12, 6};
            GouraudPoly(xy, sh, 4, outcome == Outcome::Won ? 4 * 16 : 1 * 16);
            Text(l, 1, cx, cy - 20, outcome == Outcome::Won ? "YOU WIN" : "GAME OVER", 13 * 16 + 15,
                 1);
            char line[64];
            std::snprintf(line, sizeof line, "Score %d", score);
            Text(l, 0, cx, cy + 6, line, 15, 1);
            Text(l, 0, cx, cy + 24, "RETURN: again   ESC: quit", 14 * 16 + 12, 1);
            if (bot.on && t == 180) bot.tap(ZOR_KEY_QUIT, 27);
            return true;
        });
        if (!faded && alive) {
            faded = true;
            Fade(false, 300);
        }
    }
    in.pressed = false;
    if (alive) Fade(true, 300);
    return alive;
}

} // namespace

void RunGame(const Options& o, Stats& stats) {
    Assets assets;
    if (!LoadAssets(assets)) {
        std::printf("GEM RUN: the game data is incomplete\n");
        FreeAssets(assets);
        return;
    }
    bot.on = o.autopilot;
    seed = 12345;
    getPalette(gamePalette); // the palette the engine's start-up sent
    ZOREvent::AddHandler(Handler);
    ZOREvent::AddCheat("lives", kCheatEvent, 0, 0);
    Loop l{o, stats, assets, o.overlay && !o.headless};
    bool alive = Intro(l);
    if (alive) {
        // The movie faded itself out (or never showed): the display goes black at once,
        // without a fade from the movie's palette (which getPalette still holds: the
        // movie's fade steps go straight to the driver), so the title fades in from black.
        const unsigned char black[768] = {};
        setPalette(0, 256, black);
        clrScreen(0);
        BetweenScenes();
    }
    while (alive) {
        alive = Title(l);
        BetweenScenes();
        if (!alive) break;
        int score = 0;
        const Outcome r = Play(l, score);
        if (r == Outcome::Quit) {
            std::printf("GEM RUN: quit with %d points\n", score);
            break;
        }
        Fade(true, 300);
        BetweenScenes();
        std::printf("GEM RUN: %s with %d points\n", r == Outcome::Won ? "won" : "lost", score);
        alive = End(l, r, score);
        BetweenScenes();
    }
    ZOREvent::RemoveHandler(Handler);
    ZORMusicJukeBox::Drop();
    FreeAssets(assets);
}

} // namespace gemrun
