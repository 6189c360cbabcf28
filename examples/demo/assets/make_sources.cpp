// Generates the demo game's source assets: the palette as a 16 x 16 swatch, textures,
// sprites and the title picture as PNG, the intro movie's frames and sound track, sound
// effects as WAV and two songs as Standard MIDI Files. Everything is drawn or composed
// here from code, so the game's data comes from nothing but this repository. The engine's
// own tools then turn these files into the engine's formats.
//
//   make_sources <output folder>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// --- the palette: 16 ramps of 16 shades, darkest first; index 0 is black ---
const Rgb kRampEnds[16][2] = {
    {{0, 0, 0}, {255, 255, 255}},    // 0 greys
    {{40, 0, 0}, {255, 120, 110}},   // 1 reds
    {{50, 20, 0}, {255, 190, 90}},   // 2 oranges
    {{50, 45, 0}, {255, 250, 140}},  // 3 yellows
    {{0, 40, 0}, {150, 255, 130}},   // 4 greens
    {{0, 40, 40}, {120, 255, 230}},  // 5 teals
    {{0, 0, 60}, {130, 170, 255}},   // 6 blues
    {{30, 0, 50}, {220, 150, 255}},  // 7 purples
    {{30, 15, 5}, {210, 160, 110}},  // 8 browns
    {{60, 30, 20}, {255, 215, 185}}, // 9 skin
    {{5, 20, 5}, {110, 170, 90}},    // 10 moss
    {{15, 20, 35}, {170, 190, 220}}, // 11 steel
    {{50, 0, 25}, {255, 150, 200}},  // 12 pinks
    {{40, 25, 0}, {255, 225, 60}},   // 13 gold
    {{45, 40, 25}, {250, 235, 190}}, // 14 sand
    {{0, 30, 50}, {180, 245, 255}},  // 15 ice
};

std::vector<Rgb> MakePalette() {
    std::vector<Rgb> pal(256);
    for (int r = 0; r < 16; ++r)
        for (int s = 0; s < 16; ++s) {
            const Rgb a = kRampEnds[r][0], b = kRampEnds[r][1];
            // Integer steps from the dark end to the bright end, both included: red's 40 to 255
            // gives 40 + 215 * 7 / 15 = 140 at shade 7.
            auto mix = [&](uint8_t x, uint8_t y) { return uint8_t(x + (y - x) * s / 15); };
            pal[r * 16 + s] = {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
        }
    return pal;
}
// Filled before main runs. The drawing functions read it through Ramp, so no global defined above
// it may call them in its initialiser.
const std::vector<Rgb> kPalette = MakePalette();
// Shades are clamped, so callers can add and subtract light freely: Ramp(5, -1) is shade 0. The
// ramp number is not clamped and must be 0 to 15.
Rgb Ramp(int ramp, int shade) {
    return kPalette[ramp * 16 + std::clamp(shade, 0, 15)];
}
// None of the ramps yields this colour, so a pixel drawn with Ramp can't become transparent by
// accident.
const Rgb kKey = {255, 0, 255}; // the transparent colour of sprites

// --- images ---
struct Image {
    // Must stay declared before `px`: members are initialised in declaration order, and the size
    // of `px` is computed from these two.
    int w, h;
    std::vector<Rgb> px;
    Image(int width, int height, Rgb fill = {0, 0, 0}) : w(width), h(height), px(w * h, fill) {}
    // Pixels outside the image are dropped, which lets shapes, text and stars run over the edges.
    void set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[y * w + x] = c;
    }
    Rgb get(int x, int y) const { return px[((y % h + h) % h) * w + ((x % w + w) % w)]; }
    // The box is one pixel wider on each side because int() cuts fractions; the distance test then
    // decides. A centre may lie between pixels, as 15.5 does in a 32-pixel sprite.
    void disc(double cx, double cy, double r, Rgb c) {
        for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
            for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, c);
    }
    // The right and lower bounds are exclusive: 9, 27 to 13, 31 fills 4 x 4 pixels.
    void rect(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, c);
    }
};

bool WritePng(const std::string& path, const Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so a failure in a later call ends up
    // in this branch, which releases the structures and the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(img.w * 3);
    for (int y = 0; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const Rgb c = img.px[y * img.w + x];
            row[x * 3] = c.r;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.b;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// A small deterministic random source, so the assets are the same on every build.
struct Rand {
    // The seed must not be zero: shifts and exclusive-ors of 0 give 0 again, and the sequence
    // would stay there.
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int range(int n) { return int(next() % unsigned(n)); }
    // Uses the low 24 bits, so the result is at least 0 and stays below 1.
    double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }
};

// 5 x 7 capitals and digits for the titles drawn into pictures.
const char* Glyph(char c) {
    // Each string holds 35 characters, seven rows of five from the top, with '#' for a set pixel.
    // Only the letters listed have a shape; the space and others return null, and Text leaves a
    // gap for them.
    switch (c) {
    case 'A':
        return " ### #   ##   #######   ##   ##   #";
    case 'C':
        return " #####    #    #    #    #     ####";
    case 'D':
        return "#### #   ##   ##   ##   ##   #### ";
    case 'E':
        return "######    #    #### #    #    #####";
    case 'G':
        return " #####    #    #  ###   ##   # ####";
    case 'I':
        return " ###   #    #    #    #    #   ### ";
    case 'M':
        return "#   ### ### # ##   ##   ##   ##   #";
    case 'N':
        return "#   ###  ## # ##  ###   ##   ##   #";
    case 'O':
        return " ### #   ##   ##   ##   ##   # ### ";
    case 'P':
        return "#### #   ##   ##### #    #    #    ";
    case 'R':
        return "#### #   ##   ##### #  # #   ##   #";
    case 'S':
        return " #####    #     ###     #    ##### ";
    case 'T':
        return "#####  #    #    #    #    #    #  ";
    case 'U':
        return "#   ##   ##   ##   ##   ##   # ### ";
    case 'Z':
        return "#####    #   #   #   #   #    #####";
    default:
        return nullptr;
    }
}

// A character takes six columns, five for the shape and one blank. The step sits in the loop
// header, so it is also made for characters without a shape.
void Text(Image& img, const char* s, int x, int y, int scale, Rgb c) {
    for (; *s; ++s, x += 6 * scale) {
        const char* g = Glyph(*s);
        if (!g) continue;
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (g[gy * 5 + gx] == '#')
                    img.rect(x + gx * scale, y + gy * scale, x + (gx + 1) * scale,
                             y + (gy + 1) * scale, c);
    }
}
// Leaves out the blank column after the last character: "GEM RUN" at scale 5 is 7 * 6 * 5 - 5 =
// 205 pixels wide.
int TextWidth(const char* s, int scale) {
    return int(std::strlen(s)) * 6 * scale - scale;
}

// The position of a pixel is its palette index, row for ramp and column for shade, so the order
// must not change.
Image Swatch() {
    Image img(16, 16);
    for (int i = 0; i < 256; ++i)
        img.px[i] = kPalette[i];
    return img;
}

// Floor tiles: sand-coloured flagstones with dark joints, 64 x 64.
Image Floor() {
    Image img(64, 64);
    Rand rnd{12345};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Vertical joints fill columns 31 and 32, and also 63 and 0, which meet when the tile
            // repeats. Horizontal joints are one pixel high.
            const bool joint = x % 32 == 0 || y % 32 == 0 || (x + 1) % 32 == 0;
            // Neighbouring flagstones differ by two shades, in a checkerboard: grain of 8 to 11 on
            // one, 6 to 9 on the next.
            const int shade = joint ? 3 : 8 + rnd.range(4) - ((x / 32 + y / 32) % 2) * 2;
            img.set(x, y, Ramp(14, shade));
        }
    return img;
}

// Wall: brown bricks with mortar, 64 x 64.
Image Wall() {
    Image img(64, 64);
    Rand rnd{777};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int row = y / 16;
            // Odd rows are shifted by half a brick. The height holds four rows, an even number, so
            // the bond continues when the texture repeats vertically.
            const int bx = (x + (row % 2) * 16) % 32;
            const bool mortar = y % 16 == 0 || bx == 0;
            img.set(x, y, mortar ? Ramp(0, 6) : Ramp(8, 6 + rnd.range(4)));
        }
    return img;
}

// A gem: a faceted diamond in teal, 24 x 24 on the key colour.
Image Gem() {
    Image img(24, 24, kKey);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // The sum of both distances makes the outline a diamond. Shades fall from 14 at the
            // centre to 3 at the rim before the facets change them; in the lower right they can
            // reach -1, which Ramp clamps.
            const int d = std::abs(x - 12) + std::abs(y - 12);
            if (d > 11) continue;
            int shade = 14 - d;
            if (x < 12 && y < 12) shade += 1;
            if (x >= 12 && y >= 12) shade -= 4;
            img.set(x, y, Ramp(5, shade));
        }
    img.disc(9, 8, 1.5, Ramp(0, 15));
    return img;
}

// A drone: a red sphere with a dark band and a yellow eye, 32 x 32 on the key colour.
Image Drone() {
    Image img(32, 32, kKey);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const double dx = x - 15.5, dy = y - 15.5, r = std::sqrt(dx * dx + dy * dy);
            if (r > 14) continue;
            // The light is centred 5 pixels left of and above the middle. No point of the sphere
            // is more than about 21.1 away from it, so the value stays above 0.
            const double light = 1.0 - std::hypot(dx + 5, dy + 5) / 26.0;
            Rgb c = Ramp(1, int(light * 15));
            if (std::abs(dy) < 2) c = Ramp(11, 3);
            img.set(x, y, c);
        }
    // Drawn after the loop so that the eye covers the band.
    img.disc(15.5, 15.5, 3, Ramp(3, 14));
    return img;
}

// The player's craft seen from above, pointing up, 32 x 32 on the key colour.
Image Ship() {
    Image img(32, 32, kKey);
    for (int y = 2; y < 30; ++y) {
        // The half width grows from 0 in row 2 to 12 in row 29. With 0 the inner loop does
        // nothing, so the tip appears at row 5 with pixels 15 and 16.
        const int half = (y - 2) * 13 / 28;
        for (int x = 16 - half; x <= 15 + half; ++x) {
            const int shade = 13 - std::abs(x - 16) / 2 - (y > 24 ? 4 : 0);
            img.set(x, y, Ramp(6, shade));
        }
    }
    img.disc(16, 14, 3, Ramp(15, 14));
    // The two engines mirror each other about x = 15.5 and are painted over the rear of the hull.
    img.rect(9, 27, 13, 31, Ramp(2, 12));
    img.rect(19, 27, 23, 31, Ramp(2, 12));
    return img;
}

// The title picture: a dusk sky with a grid horizon and the name, 320 x 200.
Image Title() {
    Image img(320, 200);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 320; ++x)
            img.set(x, y, Ramp(7, 1 + y * 9 / 120));
    Rand rnd{99};
    for (int i = 0; i < 80; ++i)
        img.set(rnd.range(320), rnd.range(90), Ramp(0, 10 + rnd.range(6)));
    // Drawn as a full disc over the sky and stars; the ground loop, which starts at row 120, then
    // covers its lower half.
    img.disc(160, 120, 40, Ramp(2, 13));
    for (int y = 120; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // Depth for the perspective: 200 at row 120, about 22 at row 199. Subtracting 110
            // rather than 120 keeps the divisor at 10 or more.
            const double z = 2000.0 / (y - 110);
            // The same distance from the middle spans more ground the farther away the row is, so
            // the lines along the view converge towards x = 160.
            const double u = (x - 160) * z / 200.0;
            const bool line = std::fmod(std::fabs(u) + 0.05, 4.0) < 0.35 || std::fmod(z, 8) < 0.6;
            img.set(x, y, line ? Ramp(12, 12) : Ramp(7, 1));
        }
    const char* name = "GEM RUN";
    // The dark copy, 3 pixels to the right and below, comes first so that the gold name lies over
    // it as a shadow.
    Text(img, name, (320 - TextWidth(name, 5)) / 2 + 3, 33, 5, Ramp(7, 0));
    Text(img, name, (320 - TextWidth(name, 5)) / 2, 30, 5, Ramp(13, 15));
    return img;
}

// One frame of the intro movie: stars rushing outwards, the name growing in the middle,
// then a fade to the sky colour. `t` runs from 0 to 1.
Image IntroFrame(int index, int count) {
    // `count` has to be at least 2, or this divides by zero. With 60 frames, index 59 gives
    // exactly 1.
    const double t = double(index) / (count - 1);
    Image img(320, 200, Ramp(6, 0));
    // Every frame starts from the same seed, so a star keeps its angle, speed and starting
    // distance, and only `t` moves it. Another draw inside the loop would change all the stars
    // after it.
    Rand rnd{4242};
    for (int i = 0; i < 120; ++i) {
        const double ang = rnd.unit() * 6.2831853, speed = 0.3 + rnd.unit();
        // A star that passes the edge starts again in the middle: 0.9 at the start with speed 1 is
        // 1.2 at t = 0.2, which wraps to 0.2.
        const double dist = std::fmod(rnd.unit() + t * speed * 1.5, 1.0);
        // Squaring makes stars speed up on their way out: half the distance is only 50 of the 200
        // pixels.
        const double r = dist * dist * 200;
        const int x = 160 + int(std::cos(ang) * r), y = 100 + int(std::sin(ang) * r * 0.7);
        const int shade = 6 + int(dist * 9);
        img.set(x, y, Ramp(0, shade));
        if (dist > 0.6) img.set(x + 1, y, Ramp(0, shade - 2));
    }
    // Grows in whole steps from 1 to 5 and stays at 5 from t = 0.625 on.
    const int scale = 1 + int(std::min(1.0, t * 1.6) * 4);
    const char* name = "GEM RUN";
    Text(img, name, (320 - TextWidth(name, scale)) / 2, 100 - 7 * scale / 2, scale,
         Ramp(13, 8 + int(t * 7)));
    if (t > 0.5) {
        const char* by = "ZOR DEMO";
        Text(img, by, (320 - TextWidth(by, 2)) / 2, 150, 2, Ramp(5, int((t - 0.5) * 28)));
    }
    return img;
}

// --- sound ---
bool WriteWav(const std::string& path, const std::vector<float>& samples, int rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Writes byte by byte, so the file is little-endian whatever the machine's own order.
    auto u32 = [&](uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [&](uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The bytes after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data chunk's
    // header, then the samples.
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate * 2));
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    // Clamping comes before scaling, so a sum such as 1.2 flattens to 32000 and can't wrap round
    // in 16 bits.
    for (float s : samples)
        u16(uint16_t(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32000))));
    return std::fclose(f) == 0;
}

constexpr int kRate = 22050;
constexpr double kTwoPi = 6.283185307179586;

std::vector<float> Pickup() {
    std::vector<float> s(kRate / 4);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / s.size();
        // The pitch rises from 700 to 2100 Hz, so the phase is added up sample by sample;
        // multiplying the time by the current pitch would give a different sweep. The sign of the
        // sine then makes a square wave.
        phase += kTwoPi * (700 + 1400 * t) / kRate;
        s[i] = float((std::sin(phase) > 0 ? 0.6 : -0.6) * (1 - t));
    }
    return s;
}

std::vector<float> Hit() {
    std::vector<float> s(kRate * 2 / 5);
    Rand rnd{5};
    double low = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / s.size();
        // A simple low-pass: each new noise value counts for a tenth, which dulls the noise and
        // makes it quieter. The factor 4 below brings the level back up, and WriteWav clamps any
        // peaks.
        low = low * 0.9 + (rnd.unit() * 2 - 1) * 0.1;
        s[i] = float((low * 4 + std::sin(kTwoPi * 60 * i / kRate) * 0.5) * (1 - t) * (1 - t));
    }
    return s;
}

// A hum that loops seamlessly: a whole number of cycles of 110 and 220 Hz in 1 s.
std::vector<float> DroneHum() {
    std::vector<float> s(kRate);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        const double saw = std::fmod(110 * t, 1.0) * 2 - 1;
        // The 4 Hz swell also completes whole cycles in the second; a rate such as 4.5 would click
        // at the loop point.
        s[i] = float(saw * 0.3 +
                     std::sin(kTwoPi * 220 * t) * 0.2 * (1 + std::sin(kTwoPi * 4 * t)) / 2);
    }
    return s;
}

std::vector<float> Arpeggio(bool up) {
    const double notes[4] = {523.25, 659.25, 783.99, 1046.5};
    std::vector<float> s(kRate * 4 / 5);
    const size_t step = s.size() / 4;
    for (size_t i = 0; i < s.size(); ++i) {
        // The limit keeps the index inside the table if the length is ever not a multiple of four
        // and a few samples remain.
        const size_t n = std::min<size_t>(3, i / step);
        const double f = notes[up ? n : 3 - n];
        const double t = double(i % step) / step;
        s[i] = float(std::sin(kTwoPi * f * i / kRate) * 0.6 * (1 - t * 0.7));
    }
    return s;
}

// The intro's sound track: a rising pad under a slow arpeggio, `seconds` long.
std::vector<float> IntroTrack(double seconds) {
    std::vector<float> s(size_t(kRate * seconds));
    const double notes[8] = {220, 277.18, 329.63, 440, 329.63, 277.18, 220, 164.81};
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // Fades in over the first second and out over the last half second, so the track starts
        // and ends without a click.
        const double env = std::min(1.0, t / 1.0) * std::min(1.0, (seconds - t) / 0.5);
        const double pad = std::sin(kTwoPi * 110 * t) * 0.25 + std::sin(kTwoPi * 165 * t) * 0.15;
        // Four notes per second, so the eight-note pattern repeats every two seconds.
        const int n = int(t * 4) % 8;
        const double beat = std::fmod(t * 4, 1.0);
        const double arp = std::sin(kTwoPi * notes[n] * 2 * t) * 0.3 * (1 - beat);
        s[i] = float((pad + arp) * env);
    }
    return s;
}

// --- music: Standard MIDI Files, type 1, 96 ticks per quarter note ---
struct Track {
    std::vector<uint8_t> bytes;
    // Tick of the last event written. Events must be written in rising tick order, because the
    // difference taken in `delta` is unsigned and would wrap round.
    uint32_t lastTick = 0;
    void delta(uint32_t tick) {
        uint32_t d = tick - lastTick;
        lastTick = tick;
        // Collects groups of 7 bits, lowest first, and writes them in reverse, with the high bit
        // set on all but the last byte: 200 becomes 81 48 in hex. Five bytes are enough for 32
        // bits.
        uint8_t buf[5];
        int n = 0;
        buf[n++] = d & 0x7F;
        while (d >>= 7)
            buf[n++] = 0x80 | (d & 0x7F);
        while (n)
            bytes.push_back(buf[--n]);
    }
    void event(uint32_t tick, std::initializer_list<uint8_t> e) {
        delta(tick);
        bytes.insert(bytes.end(), e);
    }
    // Only queues the start and the end of the note. Notes may be added in any order, since
    // `flush` sorts them before writing.
    void note(uint32_t tick, uint32_t length, uint8_t channel, uint8_t key, uint8_t velocity) {
        pending.push_back({tick, uint8_t(0x90 | channel), key, velocity});
        pending.push_back({tick + length, uint8_t(0x80 | channel), key, 0});
    }
    struct Pending {
        uint32_t tick;
        uint8_t status, key, velocity;
    };
    std::vector<Pending> pending;
    void flush() {
        std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            // With a key repeated without a pause, the old note's end has to precede the new start
            // at the same tick, or it would silence the new note.
            return (a.status & 0xF0) < (b.status & 0xF0); // note-offs first
        });
        for (const Pending& p : pending)
            event(p.tick, {p.status, p.key, p.velocity});
        pending.clear();
    }
};

bool WriteMidi(const std::string& path, std::vector<Track>& tracks) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto be32 = [&](uint32_t v) {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        std::fwrite(b, 1, 4, f);
    };
    auto be16 = [&](uint16_t v) {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        std::fwrite(b, 1, 2, f);
    };
    std::fwrite("MThd", 1, 4, f);
    be32(6);
    be16(1);
    be16(uint16_t(tracks.size()));
    // Ticks per quarter note; must agree with `q` in Song, or the tempo is wrong.
    be16(96);
    for (Track& t : tracks) {
        t.flush();
        // The end mark comes after `flush`, which has moved lastTick to the final event, so its
        // delta is 0. The length written next must include it.
        t.event(t.lastTick, {0xFF, 0x2F, 0x00});
        std::fwrite("MTrk", 1, 4, f);
        be32(uint32_t(t.bytes.size()));
        std::fwrite(t.bytes.data(), 1, t.bytes.size(), f);
    }
    return std::fclose(f) == 0;
}

// A song of `bars` bars of 4/4 at `bpm`: lead melody from a scale pattern, bass on the
// roots of a four-chord loop, drums on channel 10.
bool Song(const std::string& path, int bpm, int bars, uint8_t leadProgram, const int* melody,
          int melodyLength, const int* roots) {
    std::vector<Track> tracks(4);
    // MIDI stores the tempo as microseconds per quarter note in three bytes, high byte first: 100
    // beats per minute is 600000, or 09 27 C0 in hex.
    const uint32_t usPerQuarter = 60000000u / unsigned(bpm);
    tracks[0].event(0, {0xFF, 0x51, 0x03, uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8),
                        uint8_t(usPerQuarter)});
    tracks[0].event(0, {0xFF, 0x58, 0x04, 4, 2, 24, 8});
    tracks[1].event(0, {0xC0, leadProgram});
    tracks[2].event(0, {0xC1, 33});
    const uint32_t q = 96, bar = 4 * q;
    for (int b = 0; b < bars; ++b) {
        const int root = roots[b % 4];
        for (int e = 0; e < 8; ++e) {
            // The melody runs on across bars independently of the roots: 24 steps last three bars
            // against the four-bar chord loop, so the pair repeats after twelve bars. Negative
            // entries are rests.
            const int m = melody[(b * 8 + e) % melodyLength];
            if (m >= 0)
                tracks[1].note(b * bar + e * q / 2, q / 2 - 6, 0, uint8_t(60 + root + m), 96);
        }
        for (int e = 0; e < 4; ++e)
            tracks[2].note(b * bar + e * q, q - 10, 1, uint8_t(36 + root + (e == 2 ? 7 : 0)), 100);
        for (int e = 0; e < 8; ++e) {
            tracks[3].note(b * bar + e * q / 2, 20, 9, 42, 70);                  // closed hi-hat
            if (e % 4 == 0) tracks[3].note(b * bar + e * q / 2, 20, 9, 36, 110); // kick
            if (e % 4 == 2) tracks[3].note(b * bar + e * q / 2, 20, 9, 38, 100); // snare
        }
    }
    return WriteMidi(path, tracks);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sources <output folder>\n");
        return 1;
    }
    const std::string out = argv[1];
    // Each step is carried out even if an earlier one failed, because &= does not skip its right
    // side; a single failure still makes the program return 1.
    bool ok = true;
    ok &= WritePng(out + "/palette.png", Swatch());
    ok &= WritePng(out + "/floor.png", Floor());
    ok &= WritePng(out + "/wall.png", Wall());
    ok &= WritePng(out + "/gem.png", Gem());
    ok &= WritePng(out + "/drone.png", Drone());
    ok &= WritePng(out + "/ship.png", Ship());
    ok &= WritePng(out + "/title.png", Title());
    // Tied to the 4.0 seconds passed to IntroTrack below; change both together to keep picture and
    // sound equally long.
    const int frames = 60; // 4 s at 15 frames per second
    for (int i = 0; i < frames; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/intro_%03d.png", i);
        ok &= WritePng(out + name, IntroFrame(i, frames));
    }
    ok &= WriteWav(out + "/intro.wav", IntroTrack(4.0), kRate);
    ok &= WriteWav(out + "/pickup.wav", Pickup(), kRate);
    ok &= WriteWav(out + "/hit.wav", Hit(), kRate);
    ok &= WriteWav(out + "/drone.wav", DroneHum(), kRate);
    ok &= WriteWav(out + "/win.wav", Arpeggio(true), kRate);
    ok &= WriteWav(out + "/lose.wav", Arpeggio(false), kRate);
    const int titleMelody[16] = {0, 4, 7, 12, 7, 4, 0, -1, 2, 5, 9, 14, 9, 5, 2, -1};
    const int titleRoots[4] = {0, 5, 7, 5};
    const int levelMelody[24] = {12, 11, 7, 4, 7, 11, 12, 14, 16, 14, 12, 11,
                                 7,  -1, 4, 7, 9, 7,  4,  2,  0,  2,  4,  -1};
    const int levelRoots[4] = {0, 8, 3, 10};
    ok &= Song(out + "/title.mid", 100, 8, 81, titleMelody, 16, titleRoots);
    ok &= Song(out + "/level.mid", 140, 16, 80, levelMelody, 24, levelRoots);
    if (!ok) {
        std::fprintf(stderr, "make_sources: error: could not write into '%s'\n", out.c_str());
        return 1;
    }
    return 0;
}
