// Bitmaps and fonts side by side with Allegro 4.4 on 8-bit memory bitmaps of 320 x 200:
// a transparent 64 x 64 sprite with about half its pixels 0 (putImage against draw_sprite),
// the opaque 320 x 200 copy (putImage against blit and against memcpy), the zoom of that
// sprite to twice and to two thirds of its size (ZORBitmap::zoom against stretch_sprite)
// and a line of text (ZORFont::put with the default font against textout_ex with
// Allegro's font). Rates in pixels per second (text in characters per second); the ratios
// are printed at the end.
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include <zor/zor.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rate_reporter.h"

namespace {

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

constexpr int W = 320, H = 200, S = 64;
const char* const kText = "The quick brown fox jumps over the lazy dog 0123456789";

// A disc of radius 25.5 in a 64 x 64 square: 2,040 of 4,096 pixels opaque.
uint8_t SpritePixel(int x, int y) {
    const int dx = 2 * x - 63, dy = 2 * y - 63;
    return dx * dx + dy * dy < 51 * 51 ? uint8_t(16 + (x * 3 + y) % 200) : 0;
}

struct Fixture {
    HClass<ZORBitmap> sprite, picture;
    BITMAP *aFrame = nullptr, *aSprite = nullptr, *aPicture = nullptr;
    int slot = -1;

    Fixture() {
        // Our frame: the Screen bitmap with a full-frame region, without a driver.
        ZORBitmap::Screen = ZORBitmap::Create(W, H, HClass<ZORBitmap>());
        pushClipRgn(ZORBitmap::Screen, ZORClipRgn{0, 0, W, H, 0, 0, 0xFFFF});
        videoMemory = ZORBitmap::Screen->pixels();
        scrWidth = W;
        scrHeight = H;
        std::memset(videoMemory, 1, W * H);
        sprite = ZORBitmap::Create(S, S, HClass<ZORBitmap>());
        picture = ZORBitmap::Create(W, H, HClass<ZORBitmap>());

        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_color_depth(8);
        aFrame = create_bitmap(W, H);
        aSprite = create_bitmap(S, S);
        aPicture = create_bitmap(W, H);
        clear_to_color(aFrame, 1);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                sprite->pixels()[y * S + x] = SpritePixel(x, y);
                aSprite->line[y][x] = SpritePixel(x, y);
            }
        for (int i = 0; i < W * H; ++i) {
            picture->pixels()[i] = uint8_t(i * 7);
            aPicture->line[i / W][i % W] = uint8_t(i * 7);
        }
        HClass<ZORFile> f(static_cast<ZORFile*>(new ZORMemFile));
        if (f->open(ZOR_DATA_DIR "/standard.fnt", 1)) slot = ZORFont::load(f);
        f->close();
        f.destroy();
        if (slot >= 0) ZORFont::setFont(slot);
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// Sprite positions spread over the frame, all wholly inside it.
int PosX(int i) {
    return 32 + (i * 37) % (W - S);
}
int PosY(int i) {
    return 32 + (i * 23) % (H - S);
}

void Sprite_Ours(benchmark::State& st) {
    Fixture& f = F();
    HClass<Bitmap> b(f.sprite.h);
    f.sprite->hotX = f.sprite->hotY = 32;
    int i = 0;
    for (auto _ : st) {
        putImage(PosX(i), PosY(i), b, 0);
        ++i;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * S * S);
}
void Sprite_Allegro(benchmark::State& st) {
    Fixture& f = F();
    int i = 0;
    for (auto _ : st) {
        draw_sprite(f.aFrame, f.aSprite, PosX(i) - 32, PosY(i) - 32);
        ++i;
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * S * S);
}

void Blit_Ours(benchmark::State& st) {
    Fixture& f = F();
    HClass<Bitmap> b(f.picture.h);
    for (auto _ : st) {
        putImage(0, 0, b, 2);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * W * H);
}
void Blit_Allegro(benchmark::State& st) {
    Fixture& f = F();
    for (auto _ : st) {
        blit(f.aPicture, f.aFrame, 0, 0, 0, 0, W, H);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * W * H);
}
void Blit_Memcpy(benchmark::State& st) {
    Fixture& f = F();
    const uint8_t* src = f.picture->pixels();
    for (auto _ : st) {
        std::memcpy(videoMemory, src, W * H);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * W * H);
}
// The opaque copy of a bitmap narrower than the frame: row by row.
void BlitRows_Ours(benchmark::State& st) {
    F();
    HClass<ZORBitmap> half = ZORBitmap::Create(W / 2, H, HClass<ZORBitmap>());
    std::memset(half->pixels(), 5, W / 2 * H);
    for (auto _ : st) {
        putImage(40, 0, HClass<Bitmap>(half.h), 2);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * W / 2 * H);
    HAny<void>(half.h).release();
}
void BlitRows_Allegro(benchmark::State& st) {
    Fixture& f = F();
    for (auto _ : st) {
        blit(f.aPicture, f.aFrame, 0, 0, 40, 0, W / 2, H);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * W / 2 * H);
}

// Zoom: to 128 x 128 (step 0x8000) and to 43 x 43 (step 0x18000); rates in destination
// pixels.
template <unsigned Step> void Zoom_Ours(benchmark::State& st) {
    Fixture& f = F();
    f.sprite->hotX = f.sprite->hotY = 0;
    const int side = int((int64_t(S) << 16) / Step);
    int i = 0;
    for (auto _ : st) {
        f.sprite->zoom(ZORVector2{(i * 13) % (W - side), (i * 7) % (H - side)}, Step,
                       ZORBitmap::Screen);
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
// With the line index, which skips each row's transparent margins.
void ZoomUpIndexed_Ours(benchmark::State& st) {
    F().sprite->createLineIndexes();
    Zoom_Ours<0x8000>(st);
    F().sprite->releaseAttachment();
}

void Text_Ours(benchmark::State& st) {
    F();
    const int n = int(std::strlen(kText));
    int i = 0;
    for (auto _ : st) {
        ZORFont::put(2, (i++ * 11) % (H - 16), kText, 2);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * n);
}
void Text_Allegro(benchmark::State& st) {
    Fixture& f = F();
    const int n = int(std::strlen(kText));
    int i = 0;
    for (auto _ : st) {
        textout_ex(f.aFrame, font, kText, 2, (i++ * 11) % (H - 16), 2, -1);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * n);
}

BENCHMARK(Sprite_Ours);
BENCHMARK(Sprite_Allegro);
BENCHMARK(Blit_Ours);
BENCHMARK(Blit_Allegro);
BENCHMARK(Blit_Memcpy);
BENCHMARK(BlitRows_Ours);
BENCHMARK(BlitRows_Allegro);
BENCHMARK(ZoomUp_Ours);
BENCHMARK(ZoomUpIndexed_Ours);
BENCHMARK(ZoomUp_Allegro);
BENCHMARK(ZoomDown_Ours);
BENCHMARK(ZoomDown_Allegro);
BENCHMARK(Text_Ours);
BENCHMARK(Text_Allegro);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture& f = F();
    if (f.slot < 0) {
        std::fprintf(stderr, "bench_bitmaps: cannot load %s/standard.fnt\n", ZOR_DATA_DIR);
        return 1;
    }
    // Allegro's font is 8 x 8; ours is the default font (its glyphs as the tools made them).
    std::printf("text: our font %d x %d pixels for the line, Allegro's %d x %d\n",
                ZORFont::getWidth(kText), ZORFont::getHeight(kText), text_length(font, kText),
                text_height(font));
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (pixels per second, text characters per second; ours / theirs):\n");
    PrintRatio(reporter, "Sprite_Ours", "Sprite_Allegro", 1e9, "Gpx/s", "5 (3)");
    PrintRatio(reporter, "Blit_Ours", "Blit_Allegro", 1e9, "Gpx/s");
    PrintRatio(reporter, "Blit_Ours", "Blit_Memcpy", 1e9, "Gpx/s", "0.9");
    PrintRatio(reporter, "BlitRows_Ours", "BlitRows_Allegro", 1e9, "Gpx/s");
    PrintRatio(reporter, "ZoomUp_Ours", "ZoomUp_Allegro", 1e9, "Gpx/s", "3 (2)");
    PrintRatio(reporter, "ZoomUpIndexed_Ours", "ZoomUp_Allegro", 1e9, "Gpx/s");
    PrintRatio(reporter, "ZoomDown_Ours", "ZoomDown_Allegro", 1e9, "Gpx/s", "3 (2)");
    PrintRatio(reporter, "Text_Ours", "Text_Allegro", 1e6, "Mch/s", "-",
               "other work: fonts of different sizes (see the text line above)");
    benchmark::Shutdown();
    return 0;
}
