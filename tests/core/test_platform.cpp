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
