// The window driver MCGAKT7W.DRV side by side with SDL's own path for the same job, under
// SDL's dummy video driver, for 320 x 200 and 640 x 480 frames at scale 1:
//   Convert_*   8-bit frame to ARGB: our versions (Scalar: the portable fallback; Avx2:
//               the same pair table with vector stores) and SDL_BlitSurface of a
//               palettised surface into an ARGB one;
//   Refresh_*   a whole refresh: the driver's refresh (convert into the locked streaming
//               texture, clear, copy, present) and SDL's path (SDL_BlitSurface, then
//               SDL_UpdateTexture, clear, copy, present);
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

// A frame with every colour in a pattern that no row repeats exactly.
std::vector<uint8_t> Frame(const Size& s) {
    std::vector<uint8_t> f(size_t(s.w) * size_t(s.h));
    // The cast keeps the low 8 bits: i = 100 gives 700 + 7 = 707, stored as 195.
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uint8_t(i * 7 + i / 13);
    return f;
}

std::vector<uint8_t> Palette6() {
    // 256 colours of three components, each cut to 0 .. 63 by the mask: i = 13 gives 65, stored as
    // 1.
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 768; ++i)
        p[i] = uint8_t((i * 5) & 63);
    return p;
}

// The driver, loaded and put into a mode of one size.
struct DriverRun {
    // Stays loaded once start has found it, so later benchmarks and sizes reuse the same module
    // and entry points.
    void* module = nullptr;
    zor_driver::HookDeviceFn hook = nullptr;
    zor_driver::SetVideoModeFn setVideoMode = nullptr;
    zor_driver::SetTextModeFn setTextMode = nullptr;
    zor_driver::RefreshFn refresh = nullptr;
    zor_driver::SetPaletteFn setPalette = nullptr;
    // The driver gets the address of this pointer, not of the pixels, because refresh takes no
    // arguments. It must point at a live frame whenever the driver is asked to show one.
    uint8_t* videoMemory = nullptr;
    std::vector<uint8_t> frame;

    // Can be called again for another size: the library is loaded only the first time, while the
    // settings, hook, frame, mode and palette are done anew. Returns false if an entry point is
    // missing, the driver reports another size or the mode cannot be set.
    bool start(const Size& s) {
        if (!module) {
            module = zor_platform::LoadLibrary("MCGAKT7W.DRV");
            auto get = [&](const char* n) { return zor_platform::GetProcAddress(module, n); };
            hook = reinterpret_cast<zor_driver::HookDeviceFn>(get("hookDevice"));
            setVideoMode = reinterpret_cast<zor_driver::SetVideoModeFn>(get("setVideoMode"));
            setTextMode = reinterpret_cast<zor_driver::SetTextModeFn>(get("setTextMode"));
            refresh = reinterpret_cast<zor_driver::RefreshFn>(get("refresh"));
            setPalette = reinterpret_cast<zor_driver::SetPaletteFn>(get("setPalette"));
            if (!hook || !setVideoMode || !setTextMode || !refresh || !setPalette) return false;
        }
        // Written before hook is called, because the size that hook reports is checked against
        // these settings. With VideoVSync at 0 the aim is to time the work of a refresh and not
        // the wait for a display.
        zor_test::WriteFile("tyr.ini", "[System]\nVideoWidth=" + std::to_string(s.w) +
                                           "\nVideoHeight=" + std::to_string(s.h) +
                                           "\nVideoScale=1\nVideoVSync=0\n");
        ZORClipRgn r{0, 0, 0, 0, 0, 0, 0xFFFF};
        hook(&r, &videoMemory);
        // The region went in with all its edges at 0, so a match shows that the driver filled in
        // the requested size. Otherwise the benchmark would report a rate for the wrong number of
        // pixels.
        if (r.right != s.w || r.bottom != s.h) return false;
        frame = Frame(s);
        // The assignment above may have moved the vector's storage, so the pointer is set again on
        // every start, before the mode is set.
        videoMemory = frame.data();
        if (!setVideoMode(0)) return false;
        std::vector<uint8_t> p = Palette6();
        setPalette(0, 256, p.data());
        return true;
    }
    void stop() {
        // The check matters when no driver benchmark was selected: main calls stop at the end in
        // any case, and the entry point is then still null.
        if (setTextMode) setTextMode(0);
    }
    // A palette change: the driver rebuilds its tables and shows the frame again.
    void paletteStep(uint8_t level) {
        // The same level in all 768 components makes every colour one grey. The caller keeps the
        // level within 0 .. 63.
        std::vector<uint8_t> p(768, level);
        setPalette(0, 256, p.data());
    }
};

// One shared object for all driver benchmarks. Its address must stay fixed, since the driver was
// handed the address of its videoMemory member.
DriverRun driver;

void ConvertWith(benchmark::State& state, zor_mcga::ConvertFn fn, Size s) {
    std::vector<uint8_t> src = Frame(s);
    zor_mcga::Palette pal;
    // An opaque grey ramp: index 0x80 becomes 0xFF808080. The SDL benchmarks use the same colours.
    for (int i = 0; i < 256; ++i)
        pal.lut[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
    // The pair table is built from the palette, so this has to follow the loop that fills it. It
    // is done outside the timing, which leaves only the conversion in the measurement.
    zor_mcga::BuildPairs(pal);
    const size_t n = src.size();
    // aligned_alloc wants a size that is a multiple of the alignment. Both frames satisfy this:
    // 64000 * 4 = 256000 bytes is 4000 blocks of 64, and 307200 * 4 is 19200 blocks. Another frame
    // size would have to keep to it.
    auto* dst = static_cast<uint32_t*>(std::aligned_alloc(64, n * 4));
    for (auto _ : state) {
        fn(dst, src.data(), n, pal);
        benchmark::ClobberMemory();
    }
    std::free(dst);
    state.SetItemsProcessed(state.iterations());
}

void ConvertSdl(benchmark::State& state, Size s) {
    std::vector<uint8_t> src = Frame(s);
    // The surface uses the bytes of src directly and does not copy them, so src must outlive it.
    // The pitch is s.w because the rows lie next to each other.
    SDL_Surface* s8 =
        SDL_CreateRGBSurfaceWithFormatFrom(src.data(), s.w, s.h, 8, s.w, SDL_PIXELFORMAT_INDEX8);
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = SDL_Color{Uint8(i), Uint8(i), Uint8(i), 255};
    SDL_SetPaletteColors(s8->format->palette, colours, 0, 256);
    SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormat(0, s.w, s.h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (auto _ : state) {
        // Null rectangles mean the whole surface, and both have the same size, so each blit
        // converts exactly one full frame.
        SDL_BlitSurface(s8, nullptr, argb, nullptr);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(argb);
    SDL_FreeSurface(s8);
    state.SetItemsProcessed(state.iterations());
}

void RefreshOurs(benchmark::State& state, Size s) {
    if (!driver.start(s)) {
        state.SkipWithError("the driver did not start");
        return;
    }
    for (auto _ : state) {
        // Flips the lowest bit of one pixel so that the frame is not the same as at the previous
        // refresh. The remainder keeps the index inside the frame.
        driver.frame[size_t(state.iterations()) % driver.frame.size()] ^= 1;
        driver.refresh();
    }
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

void RefreshSdl(benchmark::State& state, Size s) {
    // SDL counts the users of a subsystem, so this call is matched by SDL_QuitSubSystem at the end
    // and does not depend on what the driver has done before.
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_Window* window = SDL_CreateWindow("sdl path", 0, 0, s.w, s.h, 0);
    // Each object is created only if the one before it exists, so the single test of texture below
    // covers the window and the renderer as well.
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, s.w, s.h)
                                    : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_RenderSetLogicalSize(renderer, s.w, s.h);
    std::vector<uint8_t> src = Frame(s);
    SDL_Surface* s8 =
        SDL_CreateRGBSurfaceWithFormatFrom(src.data(), s.w, s.h, 8, s.w, SDL_PIXELFORMAT_INDEX8);
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = SDL_Color{Uint8(i), Uint8(i), Uint8(i), 255};
    SDL_SetPaletteColors(s8->format->palette, colours, 0, 256);
    SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormat(0, s.w, s.h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (auto _ : state) {
        // Writing to src changes the picture that s8 shows, because the surface shares its memory.
        // From here to the present, everything counts towards the frame time.
        src[size_t(state.iterations()) % src.size()] ^= 1;
        SDL_PumpEvents();
        SDL_BlitSurface(s8, nullptr, argb, nullptr);
        // The pitch is taken from the surface, since SDL chooses the row length of surfaces it
        // allocates.
        SDL_UpdateTexture(texture, nullptr, argb->pixels, argb->pitch);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    // The texture belongs to the renderer and the renderer to the window, so they are destroyed in
    // that order. s8 goes before src is destroyed at the end of the function.
    SDL_FreeSurface(argb);
    SDL_FreeSurface(s8);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state.SetItemsProcessed(state.iterations());
}

void Register() {
    for (const Size& s : kSizes) {
        const std::string n = s.name();
        // Only aggregates such as the median of the five repetitions are reported. The functions
        // passed in hold their Size by value, because they run long after Register has returned.
        auto add = [](const std::string& name, auto fn) {
            benchmark::RegisterBenchmark(name.c_str(), fn)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMicrosecond);
        };
        add("Convert_Scalar_" + n,
            [s](benchmark::State& st) { ConvertWith(st, zor_mcga::ConvertScalar, s); });
        // Without AVX2 the benchmark is not registered at all, since its instructions could not
        // run. The same test in main leaves out the matching ratio.
        if (zor_mcga::HasAvx2()) {
            add("Convert_Avx2_" + n,
                [s](benchmark::State& st) { ConvertWith(st, zor_mcga::ConvertAvx2, s); });
        }
        add("Convert_SdlBlit_" + n, [s](benchmark::State& st) { ConvertSdl(st, s); });
        add("Refresh_Ours_" + n, [s](benchmark::State& st) { RefreshOurs(st, s); });
        add("Refresh_Sdl_" + n, [s](benchmark::State& st) { RefreshSdl(st, s); });
        add("PaletteStep_Ours_" + n, [s](benchmark::State& st) { PaletteStepOurs(st, s); });
    }
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before SDL's video is first started. The last argument overwrites a value that
    // the environment may already hold.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // Stays in scope until main returns, because start writes tyr.ini again for each driver
    // benchmark.
    zor_test::TempDir dir(true);
    Register();
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFrames per second, ours / SDL's (medians of 5 repetitions):\n");
    for (const Size& s : kSizes) {
        const std::string n = s.name();
        const char* best = nullptr;
        // Called only for the name it stores in best, which the heading prints.
        zor_mcga::BestConvert(&best);
        std::printf(" %s (the driver converts with %s)\n", n.c_str(), best);
        if (zor_mcga::HasAvx2())
            PrintRatio(reporter, ("Convert_Avx2_" + n).c_str(), ("Convert_SdlBlit_" + n).c_str());
        PrintRatio(reporter, ("Convert_Scalar_" + n).c_str(), ("Convert_SdlBlit_" + n).c_str());
        PrintRatio(reporter, ("Refresh_Ours_" + n).c_str(), ("Refresh_Sdl_" + n).c_str());
        auto it = reporter.rate.find("Refresh_Ours_" + n);
        // The entry is absent when a filter left the benchmark out, and a rate of 0 could not be
        // divided by. The rate is in frames per second, so 4000 is printed as 0.250 ms.
        if (it != reporter.rate.end() && it->second > 0)
            std::printf("  whole refresh: %.3f ms\n", 1000.0 / it->second);
        it = reporter.rate.find("PaletteStep_Ours_" + n);
        if (it != reporter.rate.end() && it->second > 0)
            std::printf("  palette change shown: %.3f ms\n", 1000.0 / it->second);
    }
    driver.stop();
    return 0;
}
