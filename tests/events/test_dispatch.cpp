// Event dispatch: the quit key, handlers refusing the frame start, the handler stack,
// cheats, the modifier mask, the full buffer, the state before Init and after Deinit, and
// events posted from other threads while Process runs.
#include <atomic>
#include <thread>

#include "events_fixture.h"

namespace {

using namespace evt_test;

using Dispatch = EventTest;

TEST_F(Dispatch, QuitKeyStopsTheFrameAfterNext) {
    ASSERT_NE(ZOREvent::Init(), 0); // only the built-in handler
    ZOREvent::Trigger(ZOR_EVENT_QUIT_KEY, ZOR_NO_CHAR, 0);
    EXPECT_EQ(ZOREvent::Process(), 1); // the quit event goes into the new write buffer
    EXPECT_EQ(ZOREvent::Process(), 0);
    EXPECT_EQ(ZOREvent::Process(), 1); // nothing left
}

TEST_F(Dispatch, QuitEventIsNotHandedOnAndDiscardsTheRest) {
    Start();
    ZOREvent::Trigger(0x10082, 'a', 0);
    ZOREvent::Trigger(ZOR_EVENT_QUIT, 0, 0);
    ZOREvent::Trigger(0x10084, 'b', 0);
    EXPECT_EQ(ZOREvent::Process(), 0);
    EXPECT_EQ(received,
              (std::vector<Ev>{
                  {ZOR_EVENT_FRAME_START, 0, 0}, {0x10082, 'a', 0}, {ZOR_EVENT_FRAME_END, 0, 0}}));
    received.clear();
    EXPECT_EQ(ZOREvent::Process(), 1);
    EXPECT_TRUE(Inner().empty()); // the event after the stop is gone
}

TEST_F(Dispatch, HandlerRefusingFrameStartStillGetsFrameEnd) {
    Start();
    refuse = {ZOR_EVENT_FRAME_START};
    ZOREvent::Trigger(0x20001, 5, 6);
    ZOREvent::Trigger(0x30002, 0, 0);
    EXPECT_EQ(ZOREvent::Process(), 0);
    EXPECT_EQ(received,
              (std::vector<Ev>{{ZOR_EVENT_FRAME_START, 0, 0}, {ZOR_EVENT_FRAME_END, 0, 0}}));
}

TEST_F(Dispatch, HandlerRefusingAnEventStopsTheFrame) {
    Start();
    refuse = {0x20002};
    ZOREvent::Trigger(0x20001, 1, 0);
    ZOREvent::Trigger(0x20002, 2, 0);
    ZOREvent::Trigger(0x20003, 3, 0);
    EXPECT_EQ(ZOREvent::Process(), 0);
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20001, 1, 0}, {0x20002, 2, 0}}));
    EXPECT_EQ(received.back(), (Ev{ZOR_EVENT_FRAME_END, 0, 0}));
}

std::vector<int> order;
signed char H1(unsigned type, unsigned, unsigned) {
    if (type == 0x20001) order.push_back(1);
    return ZOR_TRUE;
}
signed char H2(unsigned type, unsigned, unsigned) {
    if (type == 0x20001) order.push_back(2);
    return ZOR_TRUE;
}

TEST_F(Dispatch, OnlyTheTopHandlerReceives) {
    ASSERT_NE(ZOREvent::Init(), 0);
    order.clear();
    ZOREvent::AddHandler(H1);
    ZOREvent::AddHandler(H2);
    ZOREvent::Trigger(0x20001, 0, 0);
    ZOREvent::Process();
    EXPECT_EQ(ZOREvent::RemoveHandler(H2), ZOR_TRUE);
    ZOREvent::Trigger(0x20001, 0, 0);
    ZOREvent::Process();
    EXPECT_EQ(ZOREvent::RemoveHandler(H2), ZOR_FALSE);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));

    // Duplicates: the topmost occurrence goes, wherever it is.
    order.clear();
    ZOREvent::AddHandler(H2);
    ZOREvent::AddHandler(H1); // stack: H1 H2 H1 built-in
    EXPECT_EQ(ZOREvent::RemoveHandler(H1), ZOR_TRUE);
    ZOREvent::Trigger(0x20001, 0, 0);
    ZOREvent::Process();
    EXPECT_EQ(ZOREvent::RemoveHandler(H2), ZOR_TRUE);
    ZOREvent::Trigger(0x20001, 0, 0);
    ZOREvent::Process();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// A key-down event typing c.
void Type(const char* text) {
    for (const char* p = text; *p; ++p)
        ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A), (unsigned char)*p, 0);
}

struct CheatCase {
    const char* word;
    const char* typed;
    bool posts;
};

TEST_F(Dispatch, CheatWordsTyped) {
    const CheatCase cases[] = {
        {"idkfa", "idkfa", true},
        {"idkfa", "IdKfA", true},    // any case
        {"IDKFA", "xyzidkfa", true}, // characters before make no difference
        {"idkfa", "idkf", false},    // not yet complete
        {"idkfa", "aidkf", false},   // the last ones typed must spell it
        {"idkfa", "idxfa", false},   // a wrong letter
        {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstu", false}, // longer than 20: never
        {"abcdefghijklmnopqrst", "zabcdefghijklmnopqrst", true},   // 20 is still remembered
    };
    for (const CheatCase& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " / " + c.typed);
        Start();
        ZOREvent::AddCheat(c.word, 0x80001234, 1, 2);
        Type(c.typed);
        ZOREvent::Process();
        for (const Ev& e : Inner())
            EXPECT_NE(e.type, 0x80001234u); // not in the frame it was typed in
        received.clear();
        ZOREvent::Process();
        std::vector<Ev> expect;
        if (c.posts) expect.push_back(Ev{0x80001234, 1, 2});
        EXPECT_EQ(Inner(), expect);
        ZOREvent::Deinit();
        received.clear();
    }
}

TEST_F(Dispatch, KeyUpAndCharacterlessKeysDoNotType) {
    Start();
    ZOREvent::AddCheat("ab", 0x80000100, 0, 0);
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A), 'a', 0);
    ZOREvent::Trigger(ZOR_KEY_UP(ZOR_KEY_A), 'x', 0);            // odd: ignored for typing
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_F1), ZOR_NO_CHAR, 0); // no character
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A + 1), 'b', 0);
    ZOREvent::Process();
    received.clear();
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x80000100, 0, 0}}));
}

TEST_F(Dispatch, ModifierMask) {
    Start();
    ZOREvent::Trigger(0x101AA, ZOR_NO_CHAR, 99); // bit 1 on
    ZOREvent::Trigger(0x101A8, ZOR_NO_CHAR, 99); // bit 2 on
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A), 'A', 99);
    ZOREvent::Trigger(0x101AC, ZOR_NO_CHAR, 0); // bit 4 on
    ZOREvent::Trigger(0x101AB, ZOR_NO_CHAR, 0); // bit 1 off
    ZOREvent::Trigger(ZOR_KEY_UP(ZOR_KEY_A), ZOR_NO_CHAR, 0);
    ZOREvent::Trigger(0x101A9, ZOR_NO_CHAR, 0); // bit 2 off
    ZOREvent::Trigger(0x101AD, ZOR_NO_CHAR, 0); // bit 4 off
    ZOREvent::Trigger(0x20001, 0, 77);          // not a keyboard event: b unchanged
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x101AA, ZOR_NO_CHAR, 1},
                                        {0x101A8, ZOR_NO_CHAR, 3},
                                        {ZOR_KEY_DOWN(ZOR_KEY_A), 'A', 3},
                                        {0x101AC, ZOR_NO_CHAR, 7},
                                        {0x101AB, ZOR_NO_CHAR, 6},
                                        {ZOR_KEY_UP(ZOR_KEY_A), ZOR_NO_CHAR, 6},
                                        {0x101A9, ZOR_NO_CHAR, 4},
                                        {0x101AD, ZOR_NO_CHAR, 0},
                                        {0x20001, 0, 77}}));
    // The mask carries over to the next frame.
    received.clear();
    ZOREvent::Trigger(0x101A8, ZOR_NO_CHAR, 0);
    ZOREvent::Process();
    received.clear();
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_SPACE), ' ', 0);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_KEY_DOWN(ZOR_KEY_SPACE), ' ', ZOR_MOD_SHIFT}}));
}

TEST_F(Dispatch, The257thEventOfAFrameIsLostSilently) {
    Start();
    for (unsigned i = 0; i < 257; ++i)
        ZOREvent::Trigger(0x20001, i, 0);
    ZOREvent::Process();
    std::vector<Ev> inner = Inner();
    ASSERT_EQ(inner.size(), 256u);
    EXPECT_EQ(inner.back().a, 255u);
    ZOREvent::Deinit();
    EXPECT_FALSE(Exists("eventerr.log")); // a full buffer is not counted
}

TEST_F(Dispatch, BuiltInHandlerGoesUnderHandlersPushedBeforeInit) {
    ZOREvent::AddHandler(Recorder);
    ASSERT_NE(ZOREvent::Init(), 0);
    ZOREvent::Trigger(0x20001, 1, 1);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20001, 1, 1}}));
    // Without the game's handler the built-in one answers the quit key.
    ZOREvent::RemoveHandler(Recorder);
    ZOREvent::Trigger(ZOR_EVENT_QUIT_KEY, ZOR_NO_CHAR, 0);
    EXPECT_EQ(ZOREvent::Process(), 1);
    EXPECT_EQ(ZOREvent::Process(), 0);
}

TEST_F(Dispatch, BeforeInitNothingIsQueued) {
    ZOREvent::Trigger(0x20001, 1, 1);
    EXPECT_EQ(ZOREvent::Process(), ZOR_TRUE);
    Start();
    EXPECT_EQ(ZOREvent::Init(), ZOR_TRUE); // already initialised
    ZOREvent::Process();
    EXPECT_TRUE(Inner().empty());
    ZOREvent::Deinit();
    ZOREvent::Trigger(0x20001, 2, 2); // after Deinit: dropped, not kept for the next Init
    Start();
    ZOREvent::Process();
    EXPECT_TRUE(Inner().empty());
}

TEST_F(Dispatch, DeinitEmptiesHandlersAndCheats) {
    Start();
    ZOREvent::AddCheat("zz", 0x80000300, 0, 0);
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A), 'z', 0);
    ZOREvent::Process();
    ZOREvent::Deinit();
    Start();
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A), 'z', 0);
    ZOREvent::Process();
    received.clear();
    ZOREvent::Process();
    EXPECT_TRUE(Inner().empty()); // the cheat and the typed "z" are gone
}

// Events from other threads while the game's thread runs Process: each is either handed
// to the handler whole or counted in eventerr.log; none is torn or duplicated.
std::atomic<unsigned> frames{0};
std::vector<Ev> threadEvents;
signed char Collect(unsigned type, unsigned a, unsigned b) {
    if (type >> 16 == 3) threadEvents.push_back(Ev{type, a, b});
    return ZOR_TRUE;
}

TEST_F(Dispatch, EventsFromOtherThreadsAreQueuedOrCounted) {
    zor_test::WriteFile(dir_.file("eventerr.log"), "Events Ignored: 5\n"); // appended to
    ASSERT_NE(ZOREvent::Init(), 0);
    ZOREvent::AddHandler(Collect);
    threadEvents.clear();
    constexpr unsigned Threads = 3, Bursts = 40, Burst = 40;
    std::atomic<unsigned> done{0};
    std::vector<std::thread> posters;
    for (unsigned t = 0; t < Threads; ++t) {
        posters.emplace_back([t, &done] {
            unsigned seq = 0;
            for (unsigned burst = 0; burst < Bursts; ++burst) {
                const unsigned f = frames.load();
                for (unsigned i = 0; i < Burst; ++i, ++seq)
                    ZOREvent::Trigger(0x30000 + t, seq, ~seq);
                // At most two bursts of each thread meet in one frame: no buffer fills.
                while (frames.load() < f + 2)
                    std::this_thread::yield();
            }
            done.fetch_add(1);
        });
    }
    while (done.load() < Threads) {
        ZOREvent::Process();
        frames.fetch_add(1);
    }
    for (auto& p : posters)
        p.join();
    ZOREvent::Process();
    ZOREvent::Process();

    unsigned next[Threads] = {0, 0, 0};
    for (const Ev& e : threadEvents) {
        const unsigned t = e.type - 0x30000;
        ASSERT_LT(t, Threads);
        EXPECT_EQ(e.b, ~e.a);    // whole
        EXPECT_GE(e.a, next[t]); // in order, once
        next[t] = e.a + 1;
    }
    ZOREvent::Deinit();
    unsigned long ignored = 0;
    const std::string log = File("eventerr.log");
    ASSERT_EQ(log.rfind("Events Ignored: 5\n", 0), 0u) << log;
    if (log.size() > 18) {
        ASSERT_EQ(std::sscanf(log.c_str() + 18, "Events Ignored: %lu\n", &ignored), 1) << log;
        EXPECT_GT(ignored, 0u);
        EXPECT_EQ(log.back(), '\n');
    }
    RecordProperty("ignored", int(ignored));
    EXPECT_EQ(threadEvents.size() + ignored, size_t(Threads) * Bursts * Burst);
}

} // namespace
