// The stepped headless run from outside the tree (<zor/headless.h>): the manual timer, the
// frame moments, and the headless output and frame sink while nothing is started.
#include <zor/headless.h>

#include "consumer.h"

void UseHeadless() {
    CONSUMER_CHECK(zor_kit::TimerSetManual(true));
    CONSUMER_CHECK(zor_kit::TimerIsManual());
    CONSUMER_CHECK(zor_kit::TimerPoll() == 0); // the timer is stopped
    zor_kit::OutputOptions out;
    out.kind = zor_kit::OutputKind::Headless;
    zor_kit::SetOutputOptions(&out);
    CONSUMER_CHECK(zor_kit::HeadlessMix(735) == 0); // no sound started
    zor_kit::SetOutputOptions(nullptr);
    CONSUMER_CHECK(zor_kit::TimerSetManual(false));
    CONSUMER_CHECK(!zor_headless::SetFrameSink(nullptr, nullptr)); // no display driver
    static_assert(zor_headless::FrameTime(0, 3, 60) == 50000000);
    static_assert(zor_headless::FrameTime(0, 1, 60) == 16666667);
}
