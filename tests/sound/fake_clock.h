// A platform clock the tests move by hand, and the timer service in manual mode on it.
#pragma once
#include <cstdint>

#include "kit_timer.h"
#include "zor_platform.h"

namespace sound_test {

inline uint64_t& FakeNow() {
    static uint64_t now = 1000000000ull;
    return now;
}

// While alive: the platform clock is FakeNow() and the timer service runs in manual mode.
class ManualClock {
  public:
    ManualClock() {
        zor_platform::SetClock([] { return FakeNow(); });
        zor_kit::TimerSetManual(true);
    }
    ~ManualClock() {
        zor_kit::TimerSetManual(false);
        zor_platform::SetClock(nullptr);
    }
    // Moves the clock on by `ns` and runs what fell due; returns the calls made.
    unsigned Advance(uint64_t ns) {
        FakeNow() += ns;
        return zor_kit::TimerPoll();
    }
    // Moves the clock in steps of `step` ns up to `total` ns.
    unsigned AdvanceInSteps(uint64_t total, uint64_t step) {
        unsigned calls = 0;
        for (uint64_t t = 0; t < total; t += step)
            calls += Advance(step < total - t ? step : total - t);
        return calls;
    }
};

} // namespace sound_test
