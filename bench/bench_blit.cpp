// The zoom, rotation and fill blitters side by side with Allegro 4.4 on 8-bit memory bitmaps
// of 320 x 200: a transparent 64 x 64 sprite (a disc, half its pixels 0) zoomed to 128 x 128
// and to 43 x 43 (bmpZoomImage against stretch_sprite), the sprite rotated 1:1 through a
// table of sprites (the disc, noise, the demo's drone) by angles (0, 45, 52 and 90 degrees,
// and varied through the whole turn; bmpRotImage against rotate_sprite, whose figure is the
// worst cell, since the peer's per-pixel branches are learned on some), a textured floor of 320 x
// 100 pixels (bmpFloorFill against quad3d with POLYTYPE_ATEX) and a textured wall of 320 columns of
// 100 rows (bmpSideFill against quad3d with POLYTYPE_PTEX). Rates in destination pixels per
// second (the sprite's area for the rotation); the vector kernels and the plain loops are
// both measured; the ratios are printed at the end.
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include <zor/zor.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rate_reporter.h"

namespace {

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

constexpr int W = 320, H = 200, S = 64;

uint8_t SpritePixel(int x, int y) {
    const int dx = 2 * x - 63, dy = 2 * y - 63;
    return dx * dx + dy * dy < 51 * 51 ? uint8_t(16 + (x * 3 + y) % 200) : 0;
}
uint8_t TexturePixel(int x, int y) {
    return uint8_t(1 + (x * 5 + y * 3) % 250);
}

struct Fixture {
    HClass<ZORBitmap> sprite, floor, wall;
    BITMAP *aFrame = nullptr, *aSprite = nullptr, *aFloor = nullptr, *aWall = nullptr;

    Fixture() {
        // Our frame: the Screen bitmap with a full-frame region, without a driver; the span
        // table from initGraphicsData.
        initGraphicsData();
        ZORBitmap::Screen = ZORBitmap::Create(W, H, HClass<ZORBitmap>());
        pushClipRgn(ZORBitmap::Screen, ZORClipRgn{0, 0, W, H, 0, 0, 0xFFFF});
        videoMemory = ZORBitmap::Screen->pixels();
        scrWidth = W;
        scrHeight = H;
        std::memset(videoMemory, 1, W * H);
        sprite = ZORBitmap::Create(S, S, HClass<ZORBitmap>());
        floor = ZORBitmap::Create(64, 64, HClass<ZORBitmap>());
        wall = ZORBitmap::Create(64, 128, HClass<ZORBitmap>());

        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_color_depth(8);
        aFrame = create_bitmap(W, H);
        aSprite = create_bitmap(S, S);
        aFloor = create_bitmap(64, 64);
        aWall = create_bitmap(64, 128);
        clear_to_color(aFrame, 1);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                sprite->pixels()[y * S + x] = SpritePixel(x, y);
                aSprite->line[y][x] = SpritePixel(x, y);
            }
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                floor->pixels()[y * 64 + x] = TexturePixel(x, y);
                aFloor->line[y][x] = TexturePixel(x, y);
            }
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 64; ++x) {
                wall->pixels()[y * 64 + x] = TexturePixel(x, y);
                aWall->line[y][x] = TexturePixel(x, y);
            }
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// --- zoom -------------------------------------------------------------------------------

template <unsigned Step> void Zoom_Ours(benchmark::State& st) {
    Fixture& f = F();
    f.sprite->hotX = f.sprite->hotY = 0;
    const int side = int((int64_t(S) << 16) / Step);
    int i = 0;
    for (auto _ : st) {
        bmpZoomImage((i * 13) % (W - side), (i * 7) % (H - side), HClass<Bitmap>(f.sprite.h), Step);
        ++i;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * side * side);
}
template <unsigned Step> void Zoom_Allegro(benchmark::State& st) {
    Fixture& f = F();
    const int side = int((int64_t(S) << 16) / Step);
    int i = 0;
    for (auto _ : st) {
        stretch_sprite(f.aFrame, f.aSprite, (i * 13) % (W - side), (i * 7) % (H - side), side,
                       side);
        ++i;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * side * side);
}
void ZoomUp_Ours(benchmark::State& st) {
    Zoom_Ours<0x8000>(st);
}
void ZoomUp_Allegro(benchmark::State& st) {
    Zoom_Allegro<0x8000>(st);
}
void ZoomDown_Ours(benchmark::State& st) {
    Zoom_Ours<0x18000>(st);
}
void ZoomDown_Allegro(benchmark::State& st) {
    Zoom_Allegro<0x18000>(st);
}

// --- rotation ---------------------------------------------------------------------------

// A sprite in both libraries.
struct Sprite {
    const char* name = "";
    int w = 0, h = 0;
    HClass<ZORBitmap> ours;
    BITMAP* theirs = nullptr;
};

Sprite MakeSprite(const char* name, int w, int h, const std::vector<uint8_t>& pixels) {
    Sprite s;
    s.name = name;
    s.w = w;
    s.h = h;
    s.ours = ZORBitmap::Create(w, h, HClass<ZORBitmap>());
    s.ours->hotX = w / 2;
    s.ours->hotY = h / 2;
    s.theirs = create_bitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s.ours->pixels()[y * w + x] = pixels[size_t(y * w + x)];
            s.theirs->line[y][x] = pixels[size_t(y * w + x)];
        }
    return s;
}

// The disc, uniform noise (a quarter of it transparent) and the demo's drone as built.
std::vector<Sprite>& Sprites() {
    static std::vector<Sprite> list = [] {
        F();
        std::vector<Sprite> out;
        std::vector<uint8_t> disc(S * S), noise(S * S);
        uint32_t x = 99;
        for (int y = 0; y < S; ++y)
            for (int i = 0; i < S; ++i) {
                disc[size_t(y * S + i)] = SpritePixel(i, y);
                x = x * 1664525u + 1013904223u;
                noise[size_t(y * S + i)] = (x >> 30) == 0 ? 0 : uint8_t(1 + (x >> 24) % 255);
            }
        out.push_back(MakeSprite("disc", S, S, disc));
        out.push_back(MakeSprite("noise", S, S, noise));
        std::ifstream f(ZOR_DEMO_DRONE, std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
        auto u32 = [&](size_t at) {
            return int(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24);
        };
        if (d.size() >= 20) {
            const int w = u32(0), h = u32(4);
            if (w > 0 && h > 0 && w <= 256 && h <= 256 && d.size() >= 20 + size_t(w * h))
                out.push_back(
                    MakeSprite("drone", w, h, std::vector<uint8_t>(d.begin() + 20, d.end())));
        }
        return out;
    }();
    return list;
}

// Angles in the engine's units (0x10000 a turn); -1 for angles through the whole turn.
struct Angle {
    const char* name;
    int value;
};
const Angle kAngles[] = {
    {"0", 0}, {"45", 0x2000}, {"52", 52 * 0x10000 / 360}, {"90", 0x4000}, {"varied", -1}};
unsigned AngleAt(const Angle& a, int i) {
    return a.value >= 0 ? unsigned(a.value) : unsigned(i * 0x0731) & 0xFFFF;
}

// Positions keep the sprite inside the frame; the same centres for both.
void RotateOurs(benchmark::State& st, size_t sprite, Angle angle, bool vector) {
    Sprite& s = Sprites()[sprite];
    bmpBlitUseVector(vector ? -1 : 0);
    int i = 0;
    for (auto _ : st) {
        bmpRotImage(60 + (i * 13) % 200, 60 + (i * 7) % 80, HClass<Bitmap>(s.ours.h),
                    AngleAt(angle, i), 0x10000);
        ++i;
        benchmark::ClobberMemory();
    }
    bmpBlitUseVector(-1);
    st.SetItemsProcessed(st.iterations() * s.w * s.h);
}
void RotateAllegro(benchmark::State& st, size_t sprite, Angle angle) {
    Fixture& f = F();
    Sprite& s = Sprites()[sprite];
    int i = 0;
    for (auto _ : st) {
        // Allegro's angle: 256 per turn in 16.16; its sprite is placed by the corner.
        rotate_sprite(f.aFrame, s.theirs, 60 + (i * 13) % 200 - s.w / 2,
                      60 + (i * 7) % 80 - s.h / 2, fixed(AngleAt(angle, i) << 8));
        ++i;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * s.w * s.h);
}

std::string RotateName(const char* side, size_t sprite, const Angle& a) {
    return std::string("Rotate_") + side + "_" + Sprites()[sprite].name + "_" + a.name;
}

void RegisterRotations() {
    for (size_t k = 0; k < Sprites().size(); ++k)
        for (const Angle& a : kAngles) {
            benchmark::RegisterBenchmark(
                RotateName("Ours", k, a).c_str(),
                [k, a](benchmark::State& st) { RotateOurs(st, k, a, true); });
            benchmark::RegisterBenchmark(
                RotateName("OursScalar", k, a).c_str(),
                [k, a](benchmark::State& st) { RotateOurs(st, k, a, false); });
            benchmark::RegisterBenchmark(RotateName("Allegro", k, a).c_str(),
                                         [k, a](benchmark::State& st) { RotateAllegro(st, k, a); });
        }
}

// The table of median ratios (best of the runs in brackets), then the worst cell's line.
void PrintRotations(const RateReporter& r, const char* side, const char* goal) {
    std::printf("  rotation, %s / Allegro, by sprite (rows) and angle in degrees (columns):\n",
                side);
    std::printf("  %-8s", "");
    for (const Angle& a : kAngles)
        std::printf(" %14s", a.name);
    std::printf("\n");
    std::string worstOurs, worstTheirs;
    double worst = 0;
    for (size_t k = 0; k < Sprites().size(); ++k) {
        std::printf("  %-8s", Sprites()[k].name);
        for (const Angle& a : kAngles) {
            const std::string ours = RotateName(side, k, a), theirs = RotateName("Allegro", k, a);
            auto x = r.rate.find(ours), y = r.rate.find(theirs);
            if (x == r.rate.end() || y == r.rate.end() || y->second <= 0) {
                std::printf(" %14s", "-");
                continue;
            }
            const double ratio = x->second / y->second;
            auto bx = r.best.find(ours), by = r.best.find(theirs);
            char cell[32];
            if (bx != r.best.end() && by != r.best.end() && by->second > 0 && r.runs.at(ours) > 1)
                std::snprintf(cell, sizeof cell, "%.2f (%.2f)", ratio, bx->second / by->second);
            else
                std::snprintf(cell, sizeof cell, "%.2f", ratio);
            std::printf(" %14s", cell);
            if (worstOurs.empty() || ratio < worst) {
                worst = ratio;
                worstOurs = ours;
                worstTheirs = theirs;
            }
        }
        std::printf("\n");
    }
    if (!worstOurs.empty()) {
        std::printf("  worst cell:\n");
        PrintRatio(r, worstOurs, worstTheirs, 1e9, "Gpx/s", goal);
    }
}

// --- floor: 100 rows of 320 columns under the horizon ----------------------------------

void FloorWith(benchmark::State& st, bool vector) {
    Fixture& f = F();
    bmpBlitUseVector(vector ? -1 : 0);
    Point* spans = polyBuffer.getPtr();
    int v[3] = {3000, 96, -1500};
    int i = 0;
    for (auto _ : st) {
        for (int r = 0; r < 100; ++r)
            spans[r] = Point{0, W - 1};
        polyMinY = 100;
        polyStartIndex = 0;
        polyStopIndex = 99;
        // The horizon row 99 (above the spans): every span row is drawn.
        bmpFloorFill(160, 99, v, HClass<Bitmap>(f.floor.h), unsigned(i * 97) & 0xFFFF);
        ++i;
        benchmark::ClobberMemory();
    }
    bmpBlitUseVector(-1);
    st.SetItemsProcessed(st.iterations() * W * 100);
}
void Floor_Ours(benchmark::State& st) {
    FloorWith(st, true);
}
void Floor_OursScalar(benchmark::State& st) {
    FloorWith(st, false);
}
V3D Vertex(int x, int y, int z, int u, int v) {
    return V3D{itofix(x), itofix(y), itofix(z), itofix(u), itofix(v), 0};
}
void Floor_Allegro(benchmark::State& st) {
    Fixture& f = F();
    // The same pixel count: the rectangle of rows 100 .. 199, columns 0 .. 319.
    V3D a = Vertex(0, 100, 1, 0, 0), b = Vertex(W, 100, 1, 255, 0), c = Vertex(W, 200, 1, 255, 255),
        d = Vertex(0, 200, 1, 0, 255);
    for (auto _ : st) {
        quad3d(f.aFrame, POLYTYPE_ATEX, f.aFloor, &a, &b, &c, &d);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * W * 100);
}

// --- wall: 320 columns of 100 rows ------------------------------------------------------

void WallWith(benchmark::State& st, bool vector) {
    Fixture& f = F();
    bmpBlitUseVector(vector ? -1 : 0);
    Point* spans = polyBuffer.getPtr();
    int v[3] = {-900, -224, 600};
    for (auto _ : st) {
        for (int i = 0; i < W; ++i)
            spans[i] = Point{50, 150};
        polyMinY = 0;
        polyStartIndex = 0;
        polyStopIndex = W - 1;
        bmpSideFill(160, 100, v, HClass<Bitmap>(f.wall.h), 0x2C00, 0x7FFFFFFF);
        benchmark::ClobberMemory();
    }
    bmpBlitUseVector(-1);
    st.SetItemsProcessed(st.iterations() * W * 100);
}
void Wall_Ours(benchmark::State& st) {
    WallWith(st, true);
}
void Wall_OursScalar(benchmark::State& st) {
    WallWith(st, false);
}
void Wall_Allegro(benchmark::State& st) {
    Fixture& f = F();
    // A wall going into the distance: z from 1 on the left to 3 on the right.
    V3D a = Vertex(0, 50, 1, 0, 0), b = Vertex(W, 50, 3, 255, 0), c = Vertex(W, 150, 3, 255, 127),
        d = Vertex(0, 150, 1, 0, 127);
    for (auto _ : st) {
        quad3d(f.aFrame, POLYTYPE_PTEX, f.aWall, &a, &b, &c, &d);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * W * 100);
}

BENCHMARK(ZoomUp_Ours);
BENCHMARK(ZoomUp_Allegro);
BENCHMARK(ZoomDown_Ours);
BENCHMARK(ZoomDown_Allegro);
BENCHMARK(Floor_Ours);
BENCHMARK(Floor_OursScalar);
BENCHMARK(Floor_Allegro);
BENCHMARK(Wall_Ours);
BENCHMARK(Wall_OursScalar);
BENCHMARK(Wall_Allegro);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    F();
    RegisterRotations();
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (destination pixels per second; ours / theirs):\n");
    PrintRatio(reporter, "ZoomUp_Ours", "ZoomUp_Allegro", 1e9, "Gpx/s", "3 (2)");
    PrintRatio(reporter, "ZoomDown_Ours", "ZoomDown_Allegro", 1e9, "Gpx/s", "3 (2)");
    PrintRotations(reporter, "Ours", "3 (2)");
    PrintRotations(reporter, "OursScalar", "");
    PrintRatio(reporter, "Floor_Ours", "Floor_Allegro", 1e9, "Gpx/s", "2 (1.5)");
    PrintRatio(reporter, "Floor_OursScalar", "Floor_Allegro", 1e9, "Gpx/s");
    PrintRatio(reporter, "Wall_Ours", "Wall_Allegro", 1e9, "Gpx/s", "2 (1.5)");
    PrintRatio(reporter, "Wall_OursScalar", "Wall_Allegro", 1e9, "Gpx/s");
    benchmark::Shutdown();
    return 0;
}
