// Drawing primitives and polygon fills side by side with Allegro 4.4 on memory bitmaps of
// the same size (320 x 200 and 640 x 480), and bars against plain memset: rates in pixels
// per second (lines in lines per second), ratios printed at the end.
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include <zor/zor.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rate_reporter.h"

namespace {

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

// A frame size, passed by value to each benchmark. The text from name(), such as "320x200", ends
// the benchmark names, so registration and the ratio printing in main both depend on its format.
struct Size {
    int w, h;
    std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
const Size kSizes[] = {{320, 200}, {640, 480}};

// Our frame: the Screen bitmap of the given size with a full-frame clip region, made
// without a driver (the benchmark draws only).
void UseFrame(Size s) {
    // Remembers the size of the frame now in place. It starts at 0 x 0, which matches no entry of
    // kSizes, so the first call builds a frame.
    static Size current{0, 0};
    // With an unchanged size the old frame stays, including whatever the previous benchmark drew.
    // Code that counts pixels therefore has to clear it first.
    if (current.w == s.w && current.h == s.h) return;
    if (ZORBitmap::Screen.isValid()) {
        // The region pushed for the old frame is popped while that bitmap still exists; only then
        // is the bitmap released.
        popClipRgn(ZORBitmap::Screen);
        HAny<void>(ZORBitmap::Screen.h).release();
    }
    ZORBitmap::Screen = ZORBitmap::Create(s.w, s.h, HClass<ZORBitmap>());
    pushClipRgn(ZORBitmap::Screen, ZORClipRgn{0, 0, s.w, s.h, 0, 0, 0xFFFF});
    // A raw pointer into the new bitmap's pixels. It must be set again at each change of size,
    // since the previous one pointed into the bitmap released above.
    videoMemory = ZORBitmap::Screen->pixels();
    scrWidth = s.w;
    scrHeight = s.h;
    std::memset(videoMemory, 0, size_t(s.w) * s.h);
    current = s;
}

// Creates one bitmap per size on first use and hands the same one to later callers, so it still
// holds the drawing of earlier benchmarks. It stays owned by the map; callers must not destroy it.
BITMAP* AllegroBitmap(Size s) {
    static std::map<int, BITMAP*> made;
    // The key is unique while heights stay below 10000: 320 x 200 gives 3200200, 640 x 480 gives
    // 6400480. A new entry starts as null, and the reference lets the assignment below fill the
    // map itself.
    BITMAP*& b = made[s.w * 10000 + s.h];
    if (!b) {
        b = create_bitmap(s.w, s.h);
        clear_to_color(b, 0);
    }
    return b;
}

// Counts nonzero bytes, so a shape is measured correctly only if it was drawn without colour 0 on
// a frame cleared to 0.
int64_t CountSet(const uint8_t* p, size_t n) {
    int64_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c += p[i] != 0;
    return c;
}
int64_t CountOurs(Size s) {
    // Treats the frame as one run of w * h bytes, with no padding between rows.
    return CountSet(videoMemory, size_t(s.w) * s.h);
}
int64_t CountAllegro(BITMAP* b, Size s) {
    int64_t c = 0;
    // Goes through the row pointers, so nothing is assumed about how Allegro lays the rows out in
    // memory.
    for (int y = 0; y < s.h; ++y)
        c += CountSet(b->line[y], size_t(s.w));
    return c;
}
void ClearOurs(Size s) {
    std::memset(videoMemory, 0, size_t(s.w) * s.h);
}

// --- bars ---

void BarFullOurs(benchmark::State& st, Size s) {
    UseFrame(s);
    unsigned char c = 1;
    for (auto _ : st) {
        putBar(0, 0, s.w, s.h, c);
        // The colour runs 1 .. 255 and then back to 1. Without the test, 255 + 1 would wrap to 0
        // in an unsigned char, the background value.
        c = c == 255 ? 1 : c + 1;
        // Makes the compiler treat the pixels as read here, so the stores of one pass can't be
        // dropped because the next pass overwrites them.
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * s.w * s.h);
}
void BarFullAllegro(benchmark::State& st, Size s) {
    BITMAP* b = AllegroBitmap(s);
    int c = 1;
    for (auto _ : st) {
        // rectfill takes inclusive corners, hence the - 1, where putBar takes a width and a
        // height. Both cover w * h pixels.
        rectfill(b, 0, 0, s.w - 1, s.h - 1, c);
        c = c == 255 ? 1 : c + 1;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * s.w * s.h);
}
void BarFullMemset(benchmark::State& st, Size s) {
    // A buffer of its own with as many bytes as the frame, so this baseline touches neither
    // library's bitmap.
    std::vector<uint8_t> buf(size_t(s.w) * s.h);
    int c = 1;
    for (auto _ : st) {
        std::memset(buf.data(), c, buf.size());
        c = c == 255 ? 1 : c + 1;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * s.w * s.h);
}

void BarSmallOurs(benchmark::State& st, Size s) {
    UseFrame(s);
    unsigned char c = 1;
    for (auto _ : st) {
        putBar(10, 10, 100, 50, c);
        c = c == 255 ? 1 : c + 1;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 100 * 50);
}
void BarSmallAllegro(benchmark::State& st, Size s) {
    BITMAP* b = AllegroBitmap(s);
    int c = 1;
    for (auto _ : st) {
        // Inclusive corners again: columns 10 .. 109 and rows 10 .. 59 are the same 100 x 50
        // pixels as in putBar(10, 10, 100, 50).
        rectfill(b, 10, 10, 109, 59, c);
        c = c == 255 ? 1 : c + 1;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 100 * 50);
}
void BarSmallRowMemset(benchmark::State& st, Size s) {
    std::vector<uint8_t> buf(size_t(s.w) * s.h);
    // The row length as a run-time value, as a fill of any size has it (a constant one
    // would let the compiler replace the calls by stores of known length).
    size_t width = 100;
    benchmark::DoNotOptimize(width);
    int c = 1;
    for (auto _ : st) {
        // Starts at column 10 of row 10, which is byte 3210 in a 320 wide frame. The step of s.w
        // per row gives the same memory pattern as a bar inside a full frame.
        uint8_t* p = buf.data() + 10 * s.w + 10;
        for (int y = 0; y < 50; ++y, p += s.w)
            std::memset(p, c, width);
        c = c == 255 ? 1 : c + 1;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 100 * 50);
}

// --- flat triangles: about half the frame ---

void PolyOurs(benchmark::State& st, Size s) {
    UseFrame(s);
    PolyOf<3> tri{3, {{s.w / 2, 0}, {s.w - 1, s.h - 1}, {0, s.h - 1}}};
    // One untimed fill on a cleared frame gives the number of pixels really covered. The rate uses
    // that count, not the ideal area, because the two libraries may differ along the edges.
    ClearOurs(s);
    defaultColor = 1;
    putPolyClockwise(tri.poly());
    const int64_t pixels = CountOurs(s);
    unsigned char c = 1;
    for (auto _ : st) {
        // putPolyClockwise has no colour argument; the colour is passed through this global.
        defaultColor = c;
        putPolyClockwise(tri.poly());
        c = c == 255 ? 1 : c + 1;
        benchmark::ClobberMemory();
    }
    // The global is left at 31 for whatever runs next, not at the last colour of the loop.
    defaultColor = 31;
    st.SetItemsProcessed(int64_t(st.iterations()) * pixels);
}
void PolyAllegro(benchmark::State& st, Size s) {
    BITMAP* b = AllegroBitmap(s);
    int pts[6] = {s.w / 2, 0, s.w - 1, s.h - 1, 0, s.h - 1};
    clear_to_color(b, 0);
    polygon(b, 3, pts, 1);
    // Counted separately from our fill, so each library is credited with its own pixels.
    const int64_t pixels = CountAllegro(b, s);
    int c = 1;
    for (auto _ : st) {
        polygon(b, 3, pts, c);
        c = c == 255 ? 1 : c + 1;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * pixels);
}

// --- Gouraud triangles: the same triangle, colours 16 .. 200 at the corners ---

struct ShadedVertex {
    int x, y, c;
};

// A game's shaded triangle: the globals set up for the rows, each edge scanned with its
// shades (16.16 offsets on defaultColor), then the shaded fill. Vertices clockwise, the
// first one on top.
void OurGouraudTriangle(const ShadedVertex (&v)[3]) {
    // The first vertex is taken as the top without a check; the bottom is the lower of the other
    // two.
    const int top = v[0].y, bottom = v[1].y > v[2].y ? v[1].y : v[2].y;
    polyMinY = top;
    polyStartIndex = 0;
    polyStopIndex = bottom - top;
    // Rows are inclusive: for top 0 and bottom 199 the last index is 199 and the height 200. The
    // edge scans below also take their rows relative to top.
    polyHeight = bottom - top + 1;
    // Right chain v0 -> v1 -> v2 as far as the bottom, left chain v0 -> v2.
    scanSideGouraud(v[0].x, 0, v[0].c << 16, v[1].x, v[1].y - top, v[1].c << 16, 1);
    // Needed only when v2 lies below v1, to carry the right chain on to the bottom. The mirrored
    // test further down does the same for the left chain. With both at the same height, as in
    // GouraudOurs, neither runs and the two edges from v0 suffice.
    if (v[2].y > v[1].y)
        scanSideGouraud(v[1].x, v[1].y - top, v[1].c << 16, v[2].x, v[2].y - top, v[2].c << 16, 1);
    scanSideGouraud(v[0].x, 0, v[0].c << 16, v[2].x, v[2].y - top, v[2].c << 16, 0);
    if (v[1].y > v[2].y)
        scanSideGouraud(v[2].x, v[2].y - top, v[2].c << 16, v[1].x, v[1].y - top, v[1].c << 16, 0);
    fillPolyGouraud();
}

void GouraudOurs(benchmark::State& st, Size s) {
    UseFrame(s);
    const ShadedVertex v[3] = {{s.w / 2, 0, 16}, {s.w - 1, s.h - 1, 200}, {0, s.h - 1, 100}};
    // With a base of 0 the shades are the colours themselves, 16 .. 200, none of them 0, so
    // CountOurs sees the whole triangle.
    defaultColor = 0;
    ClearOurs(s);
    OurGouraudTriangle(v);
    const int64_t pixels = CountOurs(s);
    for (auto _ : st) {
        OurGouraudTriangle(v);
        benchmark::ClobberMemory();
    }
    defaultColor = 31;
    st.SetItemsProcessed(int64_t(st.iterations()) * pixels);
}
void GouraudAllegro(benchmark::State& st, Size s) {
    BITMAP* b = AllegroBitmap(s);
    // Positions are 16.16 fixed point, but the last field, the colour, is a plain integer. Texture
    // coordinates stay 0 and the texture is null because POLYTYPE_GCOL only interpolates colour.
    V3D a{itofix(s.w / 2), itofix(0), 0, 0, 0, 16};
    V3D c{itofix(s.w - 1), itofix(s.h - 1), 0, 0, 0, 200};
    V3D d{itofix(0), itofix(s.h - 1), 0, 0, 0, 100};
    clear_to_color(b, 0);
    triangle3d(b, POLYTYPE_GCOL, nullptr, &a, &c, &d);
    const int64_t pixels = CountAllegro(b, s);
    for (auto _ : st) {
        triangle3d(b, POLYTYPE_GCOL, nullptr, &a, &c, &d);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * pixels);
}

// --- lines: 1000 random lines, many of them crossing the frame's edges ---

std::vector<std::array<int, 4>> Lines(Size s) {
    // The fixed seed gives the same lines on each call for a given size, so both libraries draw
    // identical work.
    std::mt19937 rng(99);
    std::vector<std::array<int, 4>> l(1000);
    for (auto& e : l) {
        // Coordinates reach a quarter of the frame beyond each side: for a width of 320, 0 .. 479
        // less 80 gives -80 .. 399. The cast to int comes before the subtraction, so that negative
        // values come out right.
        e = {int(rng() % unsigned(s.w * 3 / 2)) - s.w / 4,
             int(rng() % unsigned(s.h * 3 / 2)) - s.h / 4,
             int(rng() % unsigned(s.w * 3 / 2)) - s.w / 4,
             int(rng() % unsigned(s.h * 3 / 2)) - s.h / 4};
    }
    return l;
}
void LineOurs(benchmark::State& st, Size s) {
    UseFrame(s);
    const auto lines = Lines(s);
    for (auto _ : st) {
        for (auto& l : lines)
            putLine(l[0], l[1], l[2], l[3], 7);
        benchmark::ClobberMemory();
    }
    // One iteration draws the whole list, so it counts as 1000 items and the rate is in lines,
    // whatever their length.
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(lines.size()));
}
void LineAllegro(benchmark::State& st, Size s) {
    BITMAP* b = AllegroBitmap(s);
    const auto lines = Lines(s);
    for (auto _ : st) {
        for (auto& l : lines)
            line(b, l[0], l[1], l[2], l[3], 7);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(lines.size()));
}

using Fn = void (*)(benchmark::State&, Size);
// Base names and functions, registered once per size. main spells the same names again to look up
// the ratios, so a renamed entry must be changed there too.
const std::vector<std::pair<const char*, Fn>> kBenchmarks = {
    {"BarFull_Ours", BarFullOurs},
    {"BarFull_Allegro", BarFullAllegro},
    {"BarFull_Memset", BarFullMemset},
    {"Bar100x50_Ours", BarSmallOurs},
    {"Bar100x50_Allegro", BarSmallAllegro},
    {"Bar100x50_RowMemset", BarSmallRowMemset},
    {"Poly_Ours", PolyOurs},
    {"Poly_Allegro", PolyAllegro},
    {"Gouraud_Ours", GouraudOurs},
    {"Gouraud_Allegro", GouraudAllegro},
    {"Line_Ours", LineOurs},
    {"Line_Allegro", LineAllegro},
};

// Joins base and size, for example "BarFull_Ours/320x200". Registration and the ratio lookups
// share it, which keeps the two in step.
std::string Name(const char* base, Size s) {
    return std::string(base) + "/" + s.name();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "Allegro did not start\n");
        return 1;
    }
    // Must precede the first create_bitmap, which uses the current colour depth; the counting and
    // the comparison rely on one byte per pixel.
    set_color_depth(8);
    initGraphicsData();
    // Size is the outer loop, so in registration order all benchmarks of one size run together and
    // UseFrame rebuilds the frame only when the size changes.
    for (const Size& s : kSizes)
        for (auto& [base, fn] : kBenchmarks)
            benchmark::RegisterBenchmark(Name(base, s).c_str(), fn, s);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios (ours / theirs; above 1 means faster). Pixels per second, lines per "
                "second for the lines:\n");
    for (const Size& s : kSizes) {
        std::printf(" %s frame:\n", s.name().c_str());
        const double g = 1e9;
        PrintRatio(reporter, Name("BarFull_Ours", s).c_str(), Name("BarFull_Allegro", s).c_str(), g,
                   "Gpx/s");
        PrintRatio(reporter, Name("BarFull_Ours", s).c_str(), Name("BarFull_Memset", s).c_str(), g,
                   "Gpx/s", "0.9");
        PrintRatio(reporter, Name("Bar100x50_Ours", s).c_str(),
                   Name("Bar100x50_Allegro", s).c_str(), g, "Gpx/s");
        PrintRatio(reporter, Name("Bar100x50_Ours", s).c_str(),
                   Name("Bar100x50_RowMemset", s).c_str(), g, "Gpx/s");
        PrintRatio(reporter, Name("Poly_Ours", s).c_str(), Name("Poly_Allegro", s).c_str(), g,
                   "Gpx/s", "3 (1.5)");
        PrintRatio(reporter, Name("Gouraud_Ours", s).c_str(), Name("Gouraud_Allegro", s).c_str(), g,
                   "Gpx/s", "3 (2)");
        PrintRatio(reporter, Name("Line_Ours", s).c_str(), Name("Line_Allegro", s).c_str(), 1e6,
                   "Mlines/s");
    }
    benchmark::Shutdown();
    return 0;
}
