// The platform layer's state, the clock and the fatal-stop wait, the debug channel, the
// breakpoint and memory statistics.
#include <sched.h>
#ifdef __EMSCRIPTEN__
#include <emscripten/heap.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "zor_platform.h"

namespace zor_platform {

namespace {
// Holds the platform layer's replaceable settings and builds time, waiting and debug output on
// them. Counter gives the replacement clock or the monotonic one, while host turns are timed by
// real time alone. Wait joins the two: it runs the caller's step, gives the host its turn, and
// sleeps in short pieces. The host's hook lives outside this object, so ResetState leaves it
// installed.
PlatformState state;

uint64_t MonotonicNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
} // namespace

PlatformState& State() {
    return state;
}
void ResetState() {
    state = PlatformState();
}

uint64_t Counter() {
    // A replacement must count nanoseconds too, because Frequency stays at 1,000,000,000 whichever
    // clock is in use.
    return state.clock ? state.clock() : MonotonicNanoseconds();
}
uint64_t Frequency() {
    return 1000000000ull;
}
void SetClock(uint64_t (*counter)()) {
    state.clock = counter;
}
bool ClockReplaced() {
    return state.clock != nullptr;
}

namespace {
void (*hostYield)() = nullptr;
uint64_t lastHostTurn = 0; // the real time of the host's last turn
} // namespace

void SetHostYield(void (*yield)()) {
    hostYield = yield;
    lastHostTurn = MonotonicNanoseconds();
}

void HostYield() {
    if (!hostYield) return;
    hostYield();
    // Taken after the host returns, so its own running time does not count towards the next turn.
    lastHostTurn = MonotonicNanoseconds();
}

void HostYieldWhileWaiting() {
    if (!hostYield) return;
    constexpr uint64_t HostFrame = 1000000000ull / 60;
    // One frame is 16,666,666 ns; calls that come sooner return without yielding.
    if (MonotonicNanoseconds() - lastHostTurn >= HostFrame) HostYield();
}

void Wait(uint32_t milliseconds, void (*step)()) {
    constexpr uint64_t StepNanoseconds = 10 * 1000 * 1000;
    const uint64_t wait = uint64_t(milliseconds) * 1000 * 1000;
    const uint64_t start = Counter();
    const uint64_t realStart = MonotonicNanoseconds();
    uint64_t last = start, lastReal = realStart;
    for (;;) {
        if (step) step();
        HostYieldWhileWaiting();
        const uint64_t now = Counter();
        const uint64_t real = MonotonicNanoseconds();
        const uint64_t realElapsed = real - realStart;
        // Whichever clock covers the time first ends the wait, so a stopped replacement clock
        // cannot hold it forever. The step has run once by then, even for 0 milliseconds.
        if (now - start >= wait || realElapsed >= wait) return;
        // A replaced clock running ahead of the real one is followed without sleeping.
        const bool ahead = state.clock && now - last > real - lastReal;
        last = now;
        lastReal = real;
        if (ahead) {
            sched_yield();
            continue;
        }
        // Cannot go below zero, since both elapsed times were just found smaller than the wait.
        // With 25 ms to wait and 18 ms gone, 7 ms are left; at the start the 10 ms limit applies.
        uint64_t left = wait - std::max(now - start, realElapsed);
        if (left > StepNanoseconds) left = StepNanoseconds;
        timespec ts;
        ts.tv_sec = time_t(left / 1000000000ull);
        ts.tv_nsec = long(left % 1000000000ull);
        nanosleep(&ts, nullptr); // an interrupted sleep is a shorter step
    }
}

void SetFatalStopWait(uint32_t milliseconds) {
    state.fatalStopWaitMilliseconds = milliseconds;
}
uint32_t FatalStopWait() {
    return state.fatalStopWaitMilliseconds;
}

void DebugOutput(const char* text) {
    // An installed sink takes the text alone, and the environment variable is then not consulted.
    if (state.debugSink) {
        state.debugSink(text);
        return;
    }
    if (std::getenv("ZOR_DEBUG_OUTPUT")) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}
void SetDebugSink(void (*sink)(const char*)) {
    state.debugSink = sink;
}

void Breakpoint() {
    std::raise(SIGTRAP);
}

uint64_t FreePages() {
#ifdef __EMSCRIPTEN__
    // A page's memory is what it may still grow by.
    const uint64_t max = emscripten_get_heap_max(), now = emscripten_get_heap_size();
    return max > now ? (max - now) / 4096 : 0;
#endif
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value >> unit) {
        // The value is in kB, so 8,000,000 becomes 2,000,000 pages of 4096 bytes.
        if (key == "MemAvailable:") return value * 1024 / 4096;
    }
    return 0;
}

} // namespace zor_platform
