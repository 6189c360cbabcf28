// The window driver MCGAKT7W.DRV side by side with SDL's own path for the same job, under
// SDL's dummy video driver, for 320 x 200 and 640 x 480 frames at scale 1:
//   Convert_*   8-bit frame to ARGB: our versions (Scalar: the portable fallback; Avx2:
//               the same pair table with vector stores) and SDL_BlitSurface of a
//               palettised surface into an ARGB one, on three kinds of frame: a frame of
//               the demo's arena (bench/data), the frames of the demo's intro movie (at
//               640 x 480 each drawn twice as large), and uniform noise, which reaches the
//               whole of the pair table;
//   Refresh_*   a whole refresh of the arena frame: the driver's refresh (convert into the
//               locked streaming texture, copy, present) and SDL's path (SDL_BlitSurface,
//               SDL_UpdateTexture, copy, present). Neither clears: the picture covers the
//               window. RefreshShake_* shake the picture by a row, so both clear first;
//   PaletteStep_Ours   one fade step: a new palette shown at once.
// Ratios (ours / SDL's, items = frames) are printed after the run.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zor/driver_types.h>
#include <zor/system.h>

#include "bench_frames.h"
#include "mcga/convert.h"
#include "rate_reporter.h"
#include "test_support.h"
#include "zor_platform.h"

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

namespace {

// name() gives text such as "320x200", which Register appends to each benchmark name and main
// appends again to look up the results.
struct Size {
    int w, h;
    std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
const Size kSizes[] = {{320, 200}, {640, 480}};

// The frames a conversion is measured on, with their palette (8 bits per component).
struct FrameSet {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> palette;
};

FrameSet Arena(const Size& s) {
    zor_bench::IndexedImage img =
        zor_bench::ReadIndexedPng(std::string(ZOR_BENCH_DATA) + "/arena_" + s.name() + ".png");
    if (img.width != s.w || img.height != s.h) return FrameSet();
    return FrameSet{{img.pixels}, img.palette};
}

// The intro's frames; at a larger size each pixel is drawn as a block, the rest stays 0.
FrameSet Intro(const Size& s) {
    static const zor_bench::Movie movie = zor_bench::ReadMovie(ZOR_DEMO_INTRO);
    static const std::vector<std::vector<uint8_t>> decoded = zor_bench::DecodeFrames(movie);
    FrameSet set;
    set.palette = movie.palette;
    if (movie.width <= 0 || movie.width > s.w || movie.height > s.h) return set;
    const int k = std::min(s.w / movie.width, s.h / movie.height);
    for (const auto& f : decoded) {
        std::vector<uint8_t> out(size_t(s.w) * size_t(s.h), 0);
        for (int y = 0; y < movie.height * k; ++y)
            for (int x = 0; x < movie.width * k; ++x)
                out[size_t(y) * size_t(s.w) + size_t(x)] =
                    f[size_t(y / k) * size_t(movie.width) + size_t(x / k)];
        set.frames.push_back(std::move(out));
    }
    return set;
}

FrameSet Noise(const Size& s) {
    FrameSet set;
    uint32_t x = 12345;
    for (int n = 0; n < 4; ++n) {
        std::vector<uint8_t> f(size_t(s.w) * size_t(s.h));
        for (auto& p : f) {
            x = x * 1664525u + 1013904223u;
            p = uint8_t(x >> 24);
        }
        set.frames.push_back(std::move(f));
    }
    set.palette.resize(768);
    for (int i = 0; i < 768; ++i)
        set.palette[size_t(i)] = uint8_t(i / 3);
    return set;
}

struct Kind {
    const char* name;
    FrameSet (*make)(const Size&);
};
const Kind kKinds[] = {{"arena", Arena}, {"intro", Intro}, {"noise", Noise}};

std::vector<uint8_t> Palette6(const std::vector<uint8_t>& palette8) {
    std::vector<uint8_t> p(768);
    for (size_t i = 0; i < 768; ++i)
        p[i] = uint8_t(palette8[i] >> 2);
    return p;
}

// The driver, loaded and put into a mode of one size.
struct DriverRun {
    void* module = nullptr;
    zor_driver::HookDeviceFn hook = nullptr;
    zor_driver::SetVideoModeFn setVideoMode = nullptr;
    zor_driver::SetTextModeFn setTextMode = nullptr;
    zor_driver::RefreshFn refresh = nullptr;
    zor_driver::SetPaletteFn setPalette = nullptr;
    zor_driver::ShakeFn shake = nullptr;
    // The driver gets the address of this pointer, not of the pixels, because refresh takes no
    // arguments. It must point at a live frame whenever the driver is asked to show one.
    uint8_t* videoMemory = nullptr;
    std::vector<uint8_t> frame;

    bool start(const Size& s) {
        if (!module) {
            module = zor_platform::LoadLibrary("MCGAKT7W.DRV");
            auto get = [&](const char* n) { return zor_platform::GetProcAddress(module, n); };
            hook = reinterpret_cast<zor_driver::HookDeviceFn>(get("hookDevice"));
            setVideoMode = reinterpret_cast<zor_driver::SetVideoModeFn>(get("setVideoMode"));
            setTextMode = reinterpret_cast<zor_driver::SetTextModeFn>(get("setTextMode"));
            refresh = reinterpret_cast<zor_driver::RefreshFn>(get("refresh"));
            setPalette = reinterpret_cast<zor_driver::SetPaletteFn>(get("setPalette"));
            shake = reinterpret_cast<zor_driver::ShakeFn>(get("shake"));
            if (!hook || !setVideoMode || !setTextMode || !refresh || !setPalette || !shake)
                return false;
        }
        zor_test::WriteFile("tyr.ini", "[System]\nVideoWidth=" + std::to_string(s.w) +
                                           "\nVideoHeight=" + std::to_string(s.h) +
                                           "\nVideoScale=1\nVideoVSync=0\n");
        ZORClipRgn r{0, 0, 0, 0, 0, 0, 0xFFFF};
        hook(&r, &videoMemory);
        if (r.right != s.w || r.bottom != s.h) return false;
        FrameSet arena = Arena(s);
        if (arena.frames.empty()) return false;
        frame = arena.frames[0];
        videoMemory = frame.data();
        if (!setVideoMode(0)) return false;
        std::vector<uint8_t> p = Palette6(arena.palette);
        setPalette(0, 256, p.data());
        return true;
    }
    void stop() {
        if (setTextMode) setTextMode(0);
    }
    // A palette change: the driver rebuilds its tables and shows the frame again.
    void paletteStep(uint8_t level) {
        std::vector<uint8_t> p(768, level);
        setPalette(0, 256, p.data());
    }
};

// One shared object for all driver benchmarks. Its address must stay fixed, since the driver was
// handed the address of its videoMemory member.
DriverRun driver;

void ConvertWith(benchmark::State& state, zor_mcga::ConvertFn fn, const FrameSet& set) {
    if (set.frames.empty()) {
        state.SkipWithError("no frames (build the demo first, or set ZOR_INTRO_AVI)");
        return;
    }
    zor_mcga::Palette pal;
    for (int i = 0; i < 256; ++i)
        pal.lut[i] = 0xFF000000u | uint32_t(set.palette[size_t(i) * 3]) << 16 |
                     uint32_t(set.palette[size_t(i) * 3 + 1]) << 8 | set.palette[size_t(i) * 3 + 2];
    zor_mcga::BuildPairs(pal);
    const size_t n = set.frames[0].size();
    auto* dst = static_cast<uint32_t*>(std::aligned_alloc(64, n * 4));
    size_t i = 0;
    for (auto _ : state) {
        fn(dst, set.frames[i].data(), n, pal);
        benchmark::ClobberMemory();
        if (++i == set.frames.size()) i = 0;
    }
    std::free(dst);
    state.SetItemsProcessed(state.iterations());
}

SDL_Surface* IndexedSurface(uint8_t* pixels, const Size& s, const std::vector<uint8_t>& palette) {
    SDL_Surface* s8 =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, s.w, s.h, 8, s.w, SDL_PIXELFORMAT_INDEX8);
    SDL_Color colours[256];
    for (size_t i = 0; i < 256; ++i)
        colours[i] = SDL_Color{palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], 255};
    SDL_SetPaletteColors(s8->format->palette, colours, 0, 256);
    return s8;
}

void ConvertSdl(benchmark::State& state, FrameSet set, Size s) {
    if (set.frames.empty()) {
        state.SkipWithError("no frames (build the demo first, or set ZOR_INTRO_AVI)");
        return;
    }
    std::vector<SDL_Surface*> sources;
    for (auto& f : set.frames)
        sources.push_back(IndexedSurface(f.data(), s, set.palette));
    SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormat(0, s.w, s.h, 32, SDL_PIXELFORMAT_ARGB8888);
    size_t i = 0;
    for (auto _ : state) {
        SDL_BlitSurface(sources[i], nullptr, argb, nullptr);
        benchmark::ClobberMemory();
        if (++i == sources.size()) i = 0;
    }
    SDL_FreeSurface(argb);
    for (SDL_Surface* s8 : sources)
        SDL_FreeSurface(s8);
    state.SetItemsProcessed(state.iterations());
}

void RefreshOurs(benchmark::State& state, Size s, int shake) {
    if (!driver.start(s)) {
        state.SkipWithError("the driver did not start");
        return;
    }
    driver.shake(shake);
    for (auto _ : state) {
        driver.frame[size_t(state.iterations()) % driver.frame.size()] ^= 1;
        driver.refresh();
    }
    driver.shake(0);
    driver.stop();
    state.SetItemsProcessed(state.iterations());
}

// One fade step: a new palette, which the driver shows at once (tables rebuilt, frame
// converted and presented again).
void PaletteStepOurs(benchmark::State& state, Size s) {
    if (!driver.start(s)) {
        state.SkipWithError("the driver did not start");
        return;
    }
    // An untimed refresh first, so that a picture is already up when the first palette step is
    // timed.
    driver.refresh();
    for (auto _ : state)
        driver.paletteStep(uint8_t(state.iterations() & 63));
    driver.stop();
    state.SetItemsProcessed(state.iterations());
}

// SDL's path for the same frame; with a shake the picture moves down a row and the
// window is cleared first, as the driver does.
void RefreshSdl(benchmark::State& state, Size s, int shake) {
    FrameSet arena = Arena(s);
    if (arena.frames.empty()) {
        state.SkipWithError("no arena frame");
        return;
    }
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_Window* window = SDL_CreateWindow("sdl path", 0, 0, s.w, s.h, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, s.w, s.h)
                                    : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_RenderSetLogicalSize(renderer, s.w, s.h);
    std::vector<uint8_t>& src = arena.frames[0];
    SDL_Surface* s8 = IndexedSurface(src.data(), s, arena.palette);
    SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormat(0, s.w, s.h, 32, SDL_PIXELFORMAT_ARGB8888);
    const SDL_Rect dst{0, shake, s.w, s.h};
    for (auto _ : state) {
        src[size_t(state.iterations()) % src.size()] ^= 1;
        SDL_PumpEvents();
        SDL_BlitSurface(s8, nullptr, argb, nullptr);
        SDL_UpdateTexture(texture, nullptr, argb->pixels, argb->pitch);
        if (shake) {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
        }
        SDL_RenderCopy(renderer, texture, nullptr, shake ? &dst : nullptr);
        SDL_RenderPresent(renderer);
    }
    SDL_FreeSurface(argb);
    SDL_FreeSurface(s8);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state.SetItemsProcessed(state.iterations());
}

void Register() {
    auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
    };
    for (const Size& s : kSizes) {
        const std::string n = s.name();
        for (const Kind& k : kKinds) {
            const std::string at = std::string(k.name) + "_" + n;
            add("Convert_Scalar_" + at, [s, k](benchmark::State& st) {
                ConvertWith(st, zor_mcga::ConvertScalar, k.make(s));
            });
            if (zor_mcga::HasAvx2())
                add("Convert_Avx2_" + at, [s, k](benchmark::State& st) {
                    ConvertWith(st, zor_mcga::ConvertAvx2, k.make(s));
                });
            add("Convert_SdlBlit_" + at,
                [s, k](benchmark::State& st) { ConvertSdl(st, k.make(s), s); });
        }
        add("Refresh_Ours_" + n, [s](benchmark::State& st) { RefreshOurs(st, s, 0); });
        add("Refresh_Sdl_" + n, [s](benchmark::State& st) { RefreshSdl(st, s, 0); });
        add("RefreshShake_Ours_" + n, [s](benchmark::State& st) { RefreshOurs(st, s, 1); });
        add("RefreshShake_Sdl_" + n, [s](benchmark::State& st) { RefreshSdl(st, s, 1); });
        add("PaletteStep_Ours_" + n, [s](benchmark::State& st) { PaletteStepOurs(st, s); });
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    zor_test::TempDir dir(true);
    Register();
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFrames per second, ours / SDL's:\n");
    for (const Size& s : kSizes) {
        const std::string n = s.name();
        const char* best = nullptr;
        zor_mcga::BestConvert(&best);
        std::printf(" %s (the driver converts with %s)\n", n.c_str(), best);
        for (const Kind& k : kKinds) {
            const std::string at = std::string(k.name) + "_" + n;
            if (zor_mcga::HasAvx2())
                PrintRatio(reporter, "Convert_Avx2_" + at, "Convert_SdlBlit_" + at, 1, "/s", "2");
            PrintRatio(reporter, "Convert_Scalar_" + at, "Convert_SdlBlit_" + at);
        }
        PrintRatio(reporter, "Refresh_Ours_" + n, "Refresh_Sdl_" + n);
        PrintRatio(reporter, "RefreshShake_Ours_" + n, "RefreshShake_Sdl_" + n);
        auto it = reporter.rate.find("Refresh_Ours_" + n);
        if (it != reporter.rate.end() && it->second > 0)
            std::printf("  whole refresh: %.3f ms\n", 1000.0 / it->second);
        it = reporter.rate.find("PaletteStep_Ours_" + n);
        if (it != reporter.rate.end() && it->second > 0)
            std::printf("  palette change shown: %.3f ms\n", 1000.0 / it->second);
    }
    driver.stop();
    return 0;
}
