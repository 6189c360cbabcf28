// One frame of 64 events: posted with ZOREvent::Trigger and handed to a handler by
// ZOREvent::Process, side by side with SDL2's own event queue (SDL_PushEvent, then
// SDL_PeepEvents taking the frame's events and the same handler called for each). After
// the run the ratio is printed.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <zor/zor.h>

#include <cstdio>

#include "rate_reporter.h"

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

namespace {

constexpr int kEvents = 64;
unsigned sum = 0;

signed char Handler(unsigned type, unsigned a, unsigned b) {
    sum += type ^ a ^ b;
    return ZOR_TRUE;
}

void Frame_ZOREvent(benchmark::State& state) {
    ZOREvent::Init();
    ZOREvent::AddHandler(Handler);
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i)
            ZOREvent::Trigger(0x20001, unsigned(i), 0);
        ZOREvent::Process();
    }
    benchmark::DoNotOptimize(sum);
    ZOREvent::Deinit();
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(Frame_ZOREvent);

void Frame_SDLQueue(benchmark::State& state) {
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    SDL_Event batch[kEvents];
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) {
            SDL_Event e;
            e.type = SDL_USEREVENT;
            e.user.code = i;
            e.user.data1 = e.user.data2 = nullptr;
            SDL_PushEvent(&e);
        }
        Handler(0x80000026, 0, 0);
        int n = SDL_PeepEvents(batch, kEvents, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT);
        for (int i = 0; i < n; ++i)
            Handler(0x20001, unsigned(batch[i].user.code), 0);
        Handler(0x80000027, 0, 0);
    }
    benchmark::DoNotOptimize(sum);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(Frame_SDLQueue);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nEvents posted and dispatched, frames of %d:\n", kEvents);
    PrintRatio(reporter, "Frame_ZOREvent", "Frame_SDLQueue", 1e6, "M events/s");
    return 0;
}
