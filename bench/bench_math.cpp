// Sine and vector angle of Mathkt7w side by side with Allegro 4.4's fixed-point fixsin
// and fixatan2 and with the C library's sinf and atan2f. Every call gets a different
// argument from a table prepared beforehand; after the run the ratios are printed.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <zor/zmath.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "rate_reporter.h"

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

namespace {

const size_t kInputs = 4096; // power of two, fits in the first-level cache with its results

struct Inputs {
    std::vector<int> angles;      // engine angle units
    std::vector<fixed> binAngles; // the same angles in Allegro's 256-per-turn 16.16
    std::vector<float> radians;
    std::vector<int> ys, xs; // vectors, as integers and as Allegro fixed
    std::vector<float> fys, fxs;
    Inputs() {
        uint32_t r = 12345;
        auto next = [&r] {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            return r;
        };
        for (size_t i = 0; i < kInputs; ++i) {
            const int a = static_cast<int>(next() & 0xFFFF);
            angles.push_back(a);
            binAngles.push_back(static_cast<fixed>(a) << 8);
            radians.push_back(static_cast<float>(a * (2.0 * M_PI / 65536.0)));
            // Coordinates up to +-2^20 in both directions.
            const int y = static_cast<int>(next() % (2u << 20)) - (1 << 20);
            const int x = static_cast<int>(next() % (2u << 20)) - (1 << 20);
            ys.push_back(y);
            xs.push_back(x);
            fys.push_back(static_cast<float>(y));
            fxs.push_back(static_cast<float>(x));
        }
    }
};

const Inputs& In() {
    static const Inputs in;
    return in;
}

// Allegro's fixsin is an inline header function; this wrapper makes it a call like iSin.
__attribute__((noinline)) fixed FixsinCalled(fixed x) {
    return fixsin(x);
}

void Sine_iSin(benchmark::State& state) {
    const int* a = In().angles.data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(iSin(a[i]));
        i = (i + 1) & (kInputs - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void Sine_fixsin(benchmark::State& state) {
    const fixed* a = In().binAngles.data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixsin(a[i]));
        i = (i + 1) & (kInputs - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void Sine_fixsinCalled(benchmark::State& state) {
    const fixed* a = In().binAngles.data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FixsinCalled(a[i]));
        i = (i + 1) & (kInputs - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void Sine_sinf(benchmark::State& state) {
    const float* a = In().radians.data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::sin(a[i]));
        i = (i + 1) & (kInputs - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void Angle_OfVector(benchmark::State& state) {
    const int* y = In().ys.data();
    const int* x = In().xs.data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Atan.OfVector(y[i], x[i]));
        i = (i + 1) & (kInputs - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void Angle_fixatan2(benchmark::State& state) {
    const int* y = In().ys.data();
    const int* x = In().xs.data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixatan2(y[i], x[i]));
        i = (i + 1) & (kInputs - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void Angle_atan2f(benchmark::State& state) {
    const float* y = In().fys.data();
    const float* x = In().fxs.data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::atan2(y[i], x[i]));
        i = (i + 1) & (kInputs - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Sine_iSin);
BENCHMARK(Sine_fixsin);
BENCHMARK(Sine_fixsinCalled);
BENCHMARK(Sine_sinf);
BENCHMARK(Angle_OfVector);
BENCHMARK(Angle_fixatan2);
BENCHMARK(Angle_atan2f);

} // namespace

int main(int argc, char** argv) {
    // Allegro without a display: only its maths is used.
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "Allegro could not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (calls per second, ours / theirs; above 1 means faster):\n");
    PrintRatio(reporter, "Sine_iSin", "Sine_fixsin", 1e6, "M calls/s");
    PrintRatio(reporter, "Sine_iSin", "Sine_fixsinCalled", 1e6, "M calls/s");
    PrintRatio(reporter, "Sine_iSin", "Sine_sinf", 1e6, "M calls/s");
    PrintRatio(reporter, "Angle_OfVector", "Angle_fixatan2", 1e6, "M calls/s");
    PrintRatio(reporter, "Angle_OfVector", "Angle_atan2f", 1e6, "M calls/s");
    benchmark::Shutdown();
    return 0;
}
