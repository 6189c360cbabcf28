// The platform layer's replaceable pieces: one state object, one reset.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "zor_platform.h"

namespace {

std::string seen;

TEST(PlatformState, ReplacementsTakeEffectAndOneResetRestoresAll) {
    zor_platform::SetClock(zor_test::FastClock);
    zor_platform::SetDebugSink([](const char* t) { seen += t; });
    zor_platform::SetKeySource([] { return int('q'); });
    zor_platform::SetFatalStopWait(7);
    const uint64_t before = zor_test::fastClock.now;
    EXPECT_TRUE(zor_platform::ClockReplaced());
    EXPECT_EQ(before + zor_test::fastClock.step, zor_platform::Counter());
    zor_platform::DebugOutput("x");
    EXPECT_EQ("x", seen);
    EXPECT_EQ('q', zor_platform::GetKey());
    EXPECT_EQ(7u, zor_platform::FatalStopWait());

    zor_platform::ResetState();
    EXPECT_FALSE(zor_platform::ClockReplaced());
    EXPECT_EQ(nullptr, zor_platform::State().debugSink);
    EXPECT_EQ(nullptr, zor_platform::State().keySource);
    EXPECT_EQ(5000u, zor_platform::FatalStopWait());
    zor_platform::DebugOutput("y"); // to the default channel now
    EXPECT_EQ("x", seen);
}

} // namespace

namespace {

int slowReads = 0;
uint64_t slowStep = 0;
uint64_t SlowClock() {
    ++slowReads;
    return 42 + slowStep * uint64_t(slowReads);
}
int steps = 0;

// A replaced clock that stands still or runs slower than the real one (a virtual clock
// stepped elsewhere) cannot hold the wait longer than its real length, and the wait sleeps
// rather than spins: a 1 ms wait reads the clock a handful of times, not thousands.
TEST(PlatformWait, StillOrSlowClockIsOutlastedWithoutSpinning) {
    for (uint64_t step : {uint64_t(0), uint64_t(1)}) {
        slowStep = step;
        slowReads = 0;
        steps = 0;
        zor_platform::SetClock(SlowClock);
        zor_platform::Wait(1, [] { ++steps; });
        zor_platform::SetClock(nullptr);
        EXPECT_GE(slowReads, 2) << step; // the start and at least one step
        EXPECT_LE(slowReads, 6) << step;
        EXPECT_EQ(slowReads - 1, steps);
    }
}

// A clock that moves by itself is followed at once, one reading per step.
TEST(PlatformWait, MovingClockEndsTheWaitOnItsOwnTime) {
    zor_test::fastClock.step = 1000000000ull;
    zor_test::fastClock.reads = 0;
    zor_test::UseFastClock();
    steps = 0;
    zor_platform::Wait(3000, [] { ++steps; });
    zor_platform::SetClock(nullptr);
    EXPECT_EQ(4, zor_test::fastClock.reads); // the start, then 1 s, 2 s, 3 s
    EXPECT_EQ(3, steps);
}

int turns = 0;

// A host gets its turn from every HostYield, and from inside a wait at most once per 1/60 s
// of real time; without a host neither does anything.
TEST(PlatformHost, TurnsFromFramesAndFromInsideWaits) {
    turns = 0;
    zor_platform::HostYield();
    zor_platform::HostYieldWhileWaiting();
    EXPECT_EQ(0, turns); // no host installed

    zor_platform::SetHostYield([] { ++turns; });
    zor_platform::HostYield();
    zor_platform::HostYield();
    EXPECT_EQ(2, turns);
    zor_platform::HostYieldWhileWaiting(); // the last turn was just now
    EXPECT_EQ(2, turns);

    // A 200 ms wait on the real clock: its steps give the host a turn every 1/60 s.
    turns = 0;
    zor_platform::Wait(200, nullptr);
    EXPECT_GE(turns, 3);
    EXPECT_LE(turns, 13);

    zor_platform::SetHostYield(nullptr);
    const int before = turns;
    zor_platform::HostYield();
    EXPECT_EQ(before, turns);
}

} // namespace
