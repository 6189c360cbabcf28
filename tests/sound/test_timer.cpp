// The callback timer over the kit's timer service: reference count and texts, the 16
// slots, the rates counted exactly on a manual clock, removal from inside a callback,
// and one check of the real timer thread.
#include <gtest/gtest.h>
#include <zor/sound.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"

namespace {

using sound_test::ManualClock;

// Returns a std::string copy, so tests compare the text by content and a later timer call cannot
// change one already fetched.
std::string Text() {
    return ZORCallBackTimer::ErrorString;
}

// Counters for a set of distinct callbacks.
std::atomic<int> counts[17];
// The timer takes a plain function pointer with no user data, so the template argument carries the
// index: each instantiation is a separate function tied to its own counter.
template <int N> void Count() {
    counts[N].fetch_add(1);
}
using Fn = void (*)();
// One more than the 16 slots, so the last function is left over for the registration that must be
// refused.
const Fn fns[17] = {Count<0>,  Count<1>,  Count<2>,  Count<3>,  Count<4>,  Count<5>,
                    Count<6>,  Count<7>,  Count<8>,  Count<9>,  Count<10>, Count<11>,
                    Count<12>, Count<13>, Count<14>, Count<15>, Count<16>};

class CallBackTimer : public ::testing::Test {
  protected:
    // The counters are globals shared by all tests, so they are cleared here. The assertion stops
    // a test at once if an earlier one left the reference count above zero.
    void SetUp() override {
        for (auto& c : counts)
            c = 0;
        ASSERT_EQ(ZORCallBackTimer::TimerOn, 0);
    }
    // Stopping the timer does not unregister events, so every slot is emptied explicitly; the
    // results are ignored because a slot may well be empty. Deinit then runs until the count is
    // back at zero, which ends because it lowers the count even when stopping the service fails.
    void TearDown() override {
        for (unsigned h = 0; h < 16; ++h)
            zor_kit::TimerRemove(h);
        while (ZORCallBackTimer::TimerOn)
            ZORCallBackTimer::Deinit();
    }
    // As a fixture member it exists before SetUp and is destroyed only after TearDown, so it
    // outlives the timer service each test starts.
    ManualClock clock_;
};

TEST_F(CallBackTimer, InitTwiceDeinitTwiceStartsAndStopsOnce) {
    EXPECT_FALSE(zor_kit::TimerRunning());
    // The callback timer's calls return -1 for success and 0 for failure, the reverse of what a
    // C-style reading suggests.
    EXPECT_EQ(ZORCallBackTimer::Init(), -1);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    EXPECT_EQ(Text(), "no error");
    EXPECT_TRUE(zor_kit::TimerRunning());
    EXPECT_EQ(ZORCallBackTimer::Init(), -1);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 2);
    EXPECT_EQ(Text(), "no error");
    EXPECT_EQ(ZORCallBackTimer::Deinit(), -1);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    EXPECT_EQ(Text(), "no error");
    EXPECT_TRUE(zor_kit::TimerRunning());
    EXPECT_EQ(ZORCallBackTimer::Deinit(), -1);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    EXPECT_EQ(Text(), "no error");
    EXPECT_FALSE(zor_kit::TimerRunning());
}

TEST_F(CallBackTimer, DeinitWithoutInit) {
    EXPECT_EQ(ZORCallBackTimer::Deinit(), 0);
    EXPECT_EQ(Text(), "callback timer was not installed");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
}

TEST_F(CallBackTimer, FailedStartLeavesTheCountUnchanged) {
    // The service already started outside the reference count cannot start again.
    ASSERT_EQ(zor_kit::TimerInit(zor_kit::TimerSystemRate, 2), zor_kit::TimerOk);
    EXPECT_EQ(ZORCallBackTimer::Init(), 0);
    EXPECT_EQ(Text(), "callback timer could not be initialized");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    // The reference count is still 0, so TearDown's Deinit loop would not run; the service has to
    // be stopped here or it would stay on into the next test.
    EXPECT_EQ(zor_kit::TimerUninit(0), zor_kit::TimerOk);
}

TEST_F(CallBackTimer, FailedStopReportsIt) {
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    ASSERT_EQ(zor_kit::TimerUninit(0), zor_kit::TimerOk); // stopped behind its back
    EXPECT_EQ(ZORCallBackTimer::Deinit(), 0);
    EXPECT_EQ(Text(), "callback timer could not be deinitialized");
    // The count drops to 0 although the stop failed, so a failed Deinit is not to be repeated.
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
}

TEST_F(CallBackTimer, NullFunctionDoesNotTouchTheService) {
    // 99 is no valid slot number, so a handle written in spite of the refusal would show.
    unsigned h = 99;
    EXPECT_EQ(ZORCallBackTimer::Register(h, nullptr, 40), 0);
    EXPECT_EQ(Text(), "no event function specified");
    EXPECT_EQ(h, 99u);
    EXPECT_EQ(zor_kit::TimerEventCount(), 0u);
}

TEST_F(CallBackTimer, SeventeenthRegisterIsRefusedAndAFreedHandleIsGivenOutAgain) {
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    std::vector<unsigned> handles;
    for (int i = 0; i < 16; ++i) {
        unsigned h = 99;
        ASSERT_EQ(ZORCallBackTimer::Register(h, fns[i], 40), -1) << i;
        EXPECT_EQ(Text(), "no error");
        EXPECT_LT(h, 16u);
        handles.push_back(h);
    }
    unsigned h = 99;
    EXPECT_EQ(ZORCallBackTimer::Register(h, fns[16], 40), 0);
    EXPECT_EQ(Text(), "no more callback timer handles present");
    // With all 16 slots taken, this leaves exactly one free, so the next Register can only return
    // the same number.
    ASSERT_EQ(ZORCallBackTimer::Unregister(handles[5]), -1);
    EXPECT_EQ(ZORCallBackTimer::Register(h, fns[16], 40), -1);
    EXPECT_EQ(h, handles[5]);
}

TEST_F(CallBackTimer, BadHandles) {
    struct Case {
        unsigned handle;
    } cases[] = {{16}, {17}, {0}, {15}, {0xFFFFFFFFu}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZORCallBackTimer::Unregister(c.handle), 0) << c.handle;
        EXPECT_EQ(Text(), "invalid event ID");
        EXPECT_EQ(ZORCallBackTimer::SetRate(c.handle, 40), 0) << c.handle;
        EXPECT_EQ(Text(), "invalid event ID");
        EXPECT_EQ(ZORCallBackTimer::GetRate(c.handle), 0u);
    }
}

// Init is not called here: registering and changing rates work on the slots whether or not the
// service runs. The final GetRate shows that a refused SetRate leaves the old rate of 40 in place.
TEST_F(CallBackTimer, OtherKitCodesGetTheGeneralTexts) {
    unsigned h;
    EXPECT_EQ(ZORCallBackTimer::Register(h, fns[0], 0), 0); // rate 0
    EXPECT_EQ(Text(), "unknown registration error");
    ASSERT_EQ(ZORCallBackTimer::Register(h, fns[0], 40), -1);
    EXPECT_EQ(ZORCallBackTimer::SetRate(h, 0), 0);
    EXPECT_EQ(Text(), "unknown SetRate error");
    EXPECT_EQ(ZORCallBackTimer::GetRate(h), 40u);
}

TEST_F(CallBackTimer, EachEventAtItsOwnRateCountedExactly) {
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    // Rate 1000 is due every 1 ms, so one 3.7 ms step holds three or four of its calls. At rate 7
    // the 70th call falls exactly at 10 s; a period rounded up to 142857143 ns would put it 10 ns
    // late and give 69.
    const unsigned rates[] = {40, 1, 7, 1000, 0xFF00, 120};
    unsigned handles[6];
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(ZORCallBackTimer::Register(handles[i], fns[i], rates[i]), -1);
        EXPECT_EQ(ZORCallBackTimer::GetRate(handles[i]), rates[i]);
    }
    // 10 s in uneven steps of 3.7 ms: no call lost or doubled by the stepping.
    clock_.AdvanceInSteps(10000000000ull, 3700000ull);
    EXPECT_EQ(counts[0], 400);
    EXPECT_EQ(counts[1], 10);
    EXPECT_EQ(counts[2], 70);
    EXPECT_EQ(counts[3], 10000);
    // 1193182 / 65536 Hz for 10 s: 182.06..., so 182 calls.
    EXPECT_EQ(counts[4], 182);
    EXPECT_EQ(counts[5], 1200);
}

TEST_F(CallBackTimer, NoDriftOverAnHour) {
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    unsigned h;
    ASSERT_EQ(ZORCallBackTimer::Register(h, fns[0], 0xFF00), -1);
    // One hour in one jump: every call made, in one poll.
    EXPECT_EQ(clock_.Advance(3600ull * 1000000000ull), 65543u); // 3600 * 1193182 / 65536
    EXPECT_EQ(counts[0], 65543);
}

TEST_F(CallBackTimer, DueCallsRunInTimeOrder) {
    // Static because a lambda that captures locals cannot become a plain function pointer. It
    // keeps its contents if the test is repeated in one process, hence the clear.
    static std::vector<int> order;
    order.clear();
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    unsigned a, b;
    ASSERT_EQ(ZORCallBackTimer::Register(
                  a, [] { order.push_back(3); }, 3),
              -1);
    ASSERT_EQ(ZORCallBackTimer::Register(
                  b, [] { order.push_back(2); }, 2),
              -1);
    // A single jump makes all five calls due in one poll, so the order comes from their due times.
    // Serving slot after slot would give 3, 3, 3, 2, 2.
    clock_.Advance(1000000000ull);
    // Rate 3 at 1/3, 2/3, 1; rate 2 at 1/2, 1 (equal times: lower slot first).
    EXPECT_EQ(order, (std::vector<int>{3, 2, 3, 3, 2}));
}

TEST_F(CallBackTimer, SetRateRestartsTheScheduleAndNothingRunsWhileStopped) {
    unsigned h;
    ASSERT_EQ(ZORCallBackTimer::Register(h, fns[0], 10), -1); // before Init: kept
    clock_.Advance(1000000000ull);
    EXPECT_EQ(counts[0], 0);
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    // The second that passed before Init is not made up: 10 calls follow, not 20.
    clock_.Advance(1000000000ull);
    EXPECT_EQ(counts[0], 10);
    clock_.Advance(50000000ull); // half a period
    ASSERT_EQ(ZORCallBackTimer::SetRate(h, 100), -1);
    EXPECT_EQ(Text(), "no error");
    EXPECT_EQ(ZORCallBackTimer::GetRate(h), 100u);
    // The new schedule starts at the change, giving 100 calls in this second and 110 in total. Had
    // the pending call kept its time 50 ms on, only 96 would follow.
    clock_.Advance(1000000000ull);
    EXPECT_EQ(counts[0], 110);
    ASSERT_EQ(ZORCallBackTimer::Deinit(), -1);
    clock_.Advance(1000000000ull);
    EXPECT_EQ(counts[0], 110);
    EXPECT_EQ(ZORCallBackTimer::GetRate(h), 100u); // stopping does not unregister
}

// The callback receives no argument, so it finds its own handle in this global, which Register
// fills in before the clock moves.
unsigned selfHandle;
int selfCalls;
void RemovesItself() {
    if (++selfCalls == 3) {
        EXPECT_EQ(ZORCallBackTimer::Unregister(selfHandle), -1);
    }
}

TEST_F(CallBackTimer, UnregisterFromInsideACallbackDoesNotWait) {
    selfCalls = 0;
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    ASSERT_EQ(ZORCallBackTimer::Register(selfHandle, RemovesItself, 40), -1);
    // At 40 Hz this second holds 40 calls. The third one removes the event, and the remaining 37
    // must not run although they fall due in the same advance. A wait for the running callback
    // would hang here, since the callback would be waiting for itself.
    clock_.Advance(1000000000ull);
    EXPECT_EQ(selfCalls, 3);
    EXPECT_EQ(zor_kit::TimerEventCount(), 0u);
}

// Uses no fixture and therefore no manual clock: the callback has to run on the real timer thread
// while this thread is inside Unregister.
TEST(CallBackTimerThread, UnregisterWaitsForARunningCallback) {
    static std::atomic<bool> inside{false}, release{false}, finished{false};
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    unsigned h;
    ASSERT_EQ(ZORCallBackTimer::Register(
                  h,
                  [] {
                      // Any call after the released one returns at once.
                      if (finished) return;
                      inside = true;
                      while (!release)
                          std::this_thread::yield();
                      finished = true;
                  },
                  1000),
              -1);
    // Unregister must not be called before the callback is running, or there would be nothing to
    // wait for and the test would prove nothing.
    while (!inside)
        std::this_thread::yield();
    // Unregister empties the slot first, then waits: release the callback only then.
    std::thread releaser([] {
        while (zor_kit::TimerEventCount() != 0)
            std::this_thread::yield();
        release = true;
    });
    EXPECT_EQ(ZORCallBackTimer::Unregister(h), -1);
    EXPECT_TRUE(finished); // the callback had returned before Unregister did
    releaser.join();
    EXPECT_EQ(ZORCallBackTimer::Deinit(), -1);
}

#if !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC defines __SANITIZE_THREAD__, while Clang answers through __has_feature. The conditions are
// nested because a compiler without __has_feature could not parse the call in the same #if.
#define ZOR_UNDER_TSAN 1
#endif
#endif
#endif

TEST(CallBackTimerThread, RealClockKeepsTheRateWithinTenPercent) {
#if defined(__SANITIZE_THREAD__) || defined(ZOR_UNDER_TSAN)
    GTEST_SKIP() << "timing is not meaningful under ThreadSanitizer";
#endif
    // 200 calls at 200 Hz: one second, so a late wake-up of up to 100 ms stays inside
    // the tolerance. The test thread waits on a condition, neither spinning nor sleeping.
    static std::mutex m;
    static std::condition_variable cv;
    static int calls;
    static std::chrono::steady_clock::time_point last;
    calls = 0;
    ASSERT_EQ(ZORCallBackTimer::Init(), -1);
    unsigned h;
    // Taken before Register, so the measured time includes the first period: 200 calls then span
    // 200 periods.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ZORCallBackTimer::Register(
                  h,
                  [] {
                      std::lock_guard<std::mutex> held(m);
                      // Only call 200 sets the end time, so further calls made before Unregister
                      // do not stretch the measurement.
                      if (++calls == 200) last = std::chrono::steady_clock::now();
                      cv.notify_all();
                  },
                  200),
              -1);
    {
        // The block releases the mutex before Unregister. Unregister waits for a running callback,
        // and that callback needs the same mutex, so holding it would deadlock.
        std::unique_lock<std::mutex> held(m);
        cv.wait(held, [] { return calls >= 200; });
    }
    ASSERT_EQ(ZORCallBackTimer::Unregister(h), -1);
    EXPECT_EQ(ZORCallBackTimer::Deinit(), -1);
    // Read without the lock, which is fine because no callback runs once Unregister has returned.
    // The tolerance accepts 180 to 220 Hz, that is about 0.91 to 1.11 seconds.
    const double seconds = std::chrono::duration<double>(last - t0).count();
    EXPECT_NEAR(200.0 / seconds, 200.0, 20.0);
}

} // namespace
