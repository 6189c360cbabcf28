// Clock, debug channel, breakpoint and memory statistics.
#include "zor_platform.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace zor_platform {

namespace {
uint64_t (*clockOverride)() = nullptr;
void (*debugSink)(const char*) = nullptr;

uint64_t MonotonicNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
} // namespace

uint64_t Counter() {
    return clockOverride ? clockOverride() : MonotonicNanoseconds();
}
uint64_t Frequency() {
    return 1000000000ull;
}
void SetClock(uint64_t (*counter)()) {
    clockOverride = counter;
}

void DebugOutput(const char* text) {
    if (debugSink) {
        debugSink(text);
        return;
    }
    if (std::getenv("ZOR_DEBUG_OUTPUT")) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}
void SetDebugSink(void (*sink)(const char*)) {
    debugSink = sink;
}

void Breakpoint() {
    std::raise(SIGTRAP);
}

uint64_t FreePages() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value >> unit) {
        if (key == "MemAvailable:") return value * 1024 / 4096;
    }
    return 0;
}

} // namespace zor_platform
