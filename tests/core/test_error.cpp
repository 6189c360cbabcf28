// The error report and the fatal stop: codes and texts, the trace, the five-second wait
// on the platform clock, the recovery point, and the checked memory operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include <zor/zor.h>

#include "test_support.h"
#include "zor_platform.h"

namespace {

// A clock that moves 100 ms per reading, so the five-second wait takes 50 readings.
using zor_test::FastClock;
using zor_test::fastClock;

// Regular expression matching exactly `text`. Kept in static storage: a death test's
// child ends with exit(), and the leak checker must not add its report to the output.
const char* Exactly(const std::string& text) {
    static std::deque<std::string> kept;
    std::string out = "^";
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    kept.push_back(out + "$");
    return kept.back().c_str();
}

// Error reports print to standard output; death tests match standard error.
void ToStderr() {
    zor_platform::SetClock(FastClock);
    dup2(2, 1);
}

// Resets what a recovered fatal stop leaves behind.
struct FatalScope {
    FatalScope() {
        zor_platform::SetClock(FastClock);
        ZORSystem::JumpCount = 0;
    }
    ~FatalScope() {
        zor_platform::SetClock(nullptr);
        ZORSystem::JumpSet = false;
        ZORSystem::JumpCount = 0;
        ZORError::GoingDown = false;
    }
};

TEST(ErrorCodes, Texts) {
    const char* texts[11] = {"no error",
                             "out of memory",
                             "data is corrupt",
                             "file not found",
                             "impossible ?!?",
                             "wrong initialization",
                             "ensure failed",
                             "request failed",
                             "not yet implemented",
                             "file read ( end of file reached )",
                             "file write ( not enough space on device )"};
    for (int i = 0; i < 11; ++i)
        EXPECT_STREQ(texts[i], ZORSystem::EngineErrorCodeStrings[i]);
    EXPECT_EQ(80u, sizeof ZORSystem::EngineErrorCodeStrings[0]);
}

// --- the trace ---

void PushDepth(int depth, int* seenMax) {
    ZORError here(1000 + depth, "deep.cpp");
    if (depth == 1) {
        *seenMax = ZORError::NMaxError;
        EXPECT_EQ(1000 + 1, ZORError::Error[ZORError::NError - 1].line);
        return;
    }
    PushDepth(depth - 1, seenMax);
}

TEST(ErrorTrace, GrowsBy512AndPopsBack) {
    const int before = ZORError::NError;
    int seenMax = 0;
    PushDepth(600, &seenMax);
    EXPECT_EQ(1024, seenMax);
    EXPECT_EQ(before, ZORError::NError);
    EXPECT_EQ(1000 + 600, ZORError::Error[before].line);
    EXPECT_STREQ("deep.cpp", ZORError::Error[before].file);
    EXPECT_EQ(1001, ZORError::ErrorCopy.line); // the record pushed last
    {
        ZORError none; // pushes nothing, pops like any other
        EXPECT_EQ(-1, none.line);
        EXPECT_EQ(nullptr, none.file);
        EXPECT_EQ(before, ZORError::NError);
    }
}

// Pushes beyond a trace that cannot grow (the heap is closed) are not stored, and their
// pops leave the stored records alone.
void Nest(int depth, int* deepest) {
    ZORError here(depth, "nest.cpp");
    if (depth == 1) {
        *deepest = ZORError::NError;
        return;
    }
    Nest(depth - 1, deepest);
}

void PushPastAClosedHeap() {
    ZORError first(1, "first.cpp"); // the trace has room for at least 512 records
    {
        zor_test::TempDir dir(true);
        ZORSystem::DeinitSystem();
    }
    const int base = ZORError::NError, room = ZORError::NMaxError;
    int deepest = 0;
    Nest(room - base + 88, &deepest);
    const bool ok = deepest == room && ZORError::NMaxError == room && ZORError::NError == base &&
                    ZORError::Error[base - 1].line == 1 && ZORError::Error[room - 1].line == 89;
    std::fprintf(stderr, ok ? "trace kept\n" : "trace broken %d %d %d\n", deepest, ZORError::NError,
                 base);
    std::exit(ok ? 0 : 2);
}

TEST(ErrorTrace, PushesThatFindNoRoomPopWithoutHarm) {
    EXPECT_EXIT(PushPastAClosedHeap(), ::testing::ExitedWithCode(0), "trace kept");
}

void ReportThreeDeep() {
    ToStderr();
    ZORError outer(10, "outer.cpp");
    ZORError middle(20, nullptr);
    ReportEngineError(2, "Bad data.\n\n", 30, "inner.cpp");
}

TEST(ErrorReport, ThreeRecordsInnermostFirst) {
    EXPECT_EXIT(ReportThreeDeep(), ::testing::ExitedWithCode(1),
                Exactly("ERROR: data is corrupt\nBad data.\n\nFile: inner.cpp, Line: 30\n"
                        "File: <NONAME.CPP>, Line: 20\nFile: outer.cpp, Line: 10\n"));
}

void ReportWithEmptyTrace() {
    ToStderr();
    ZORError::ErrorCopy.line = 42;
    ZORError::ErrorCopy.file = "first.cpp";
    ZORError::NError = 0;
    ZORError::GoingDown = true; // after an earlier fatal stop nothing more is pushed
    ReportEngineError(3, "Where is it.\n\n", 7, "second.cpp");
}

TEST(ErrorReport, EmptyTracePrintsErrorCopy) {
    EXPECT_EXIT(ReportWithEmptyTrace(), ::testing::ExitedWithCode(1),
                Exactly("ERROR: file not found\nWhere is it.\n\nFile: first.cpp, Line: 42\n"));
}

TEST(ErrorReport, FatalStopWaitsFiveSecondsThenRecovers) {
    FatalScope scope;
    const int depth = ZORError::NError;
    volatile int recoveries = 0;
    volatile int values[2] = {0, 0};
    ZORSystem::JumpSet = true;
    int v = setjmp(ZORSystem::JumpBuf);
    if (v != 0) {
        values[recoveries] = v;
        ++recoveries;
    }
    if (recoveries == 0) {
        fastClock.step = 100000000ull; // 100 ms a reading
        fastClock.reads = 0;
        testing::internal::CaptureStdout();
        ReportEngineError(7, "First.\n\n", 5, "a.cpp");
    }
    if (recoveries == 1) {
        EXPECT_EQ("ERROR: request failed\nFirst.\n\nFile: a.cpp, Line: 5\n",
                  testing::internal::GetCapturedStdout());
        EXPECT_EQ(7u, ZORSystem::EngineErrors);
        EXPECT_TRUE(ZORError::GoingDown);
        // 5000 ms of fake time at 100 ms a reading: the start plus 50 readings.
        EXPECT_EQ(51, fastClock.reads);
        fastClock.step = 1000000000ull;
        // The failing location stays on the trace.
        EXPECT_EQ(depth + 1, ZORError::NError);
        EXPECT_EQ(5, ZORError::Error[depth].line);
        ZORError::NError = depth;
        ZORMem::CallDebugger();
    }
    EXPECT_EQ(2, recoveries);
    EXPECT_EQ(1, values[0]);
    EXPECT_EQ(2, values[1]);
    EXPECT_EQ(2, ZORSystem::JumpCount);
}

void StopWithoutRecoveryPoint() {
    ToStderr();
    ZORSystem::JumpSet = false;
    std::printf("before ");
    ZORMem::CallDebugger();
    std::printf("not reached");
}

TEST(ErrorReport, FatalStopWithoutRecoveryPointExits) {
    EXPECT_EXIT(StopWithoutRecoveryPoint(), ::testing::ExitedWithCode(1), Exactly("before "));
}

// The wait set with SetFatalStopWait, counted on the replaced clock: the start reading and
// one reading per 100 ms step until the wait has passed. Returns the readings of one
// recovered fatal stop, -1 if it did not come back to the recovery point.
int ReadingsOfAFatalStop(uint32_t milliseconds) {
    FatalScope scope;
    zor_platform::SetFatalStopWait(milliseconds);
    volatile bool recovered = false;
    ZORSystem::JumpSet = true;
    if (setjmp(ZORSystem::JumpBuf) != 0) recovered = true;
    if (!recovered) {
        fastClock.step = 100000000ull;
        fastClock.reads = 0;
        ZORMem::CallDebugger();
    }
    fastClock.step = 1000000000ull;
    zor_platform::SetFatalStopWait(5000);
    return recovered ? fastClock.reads : -1;
}

TEST(ErrorReport, FatalStopWaitCanBeShortened) {
    const struct {
        uint32_t milliseconds;
        int readings;
    } cases[] = {{0, 2}, {100, 2}, {250, 4}, {1000, 11}};
    for (const auto& c : cases)
        EXPECT_EQ(c.readings, ReadingsOfAFatalStop(c.milliseconds)) << c.milliseconds << " ms";
    zor_platform::SetFatalStopWait(300);
    EXPECT_EQ(300u, zor_platform::FatalStopWait());
    zor_platform::SetFatalStopWait(5000);
}

// On the real clock a zero wait ends without sleeping, and the fatal stop then exits.
void StopAtOnceOnTheRealClock() {
    dup2(2, 1);
    zor_platform::SetClock(nullptr);
    zor_platform::SetFatalStopWait(0);
    ZORSystem::JumpSet = false;
    ReportEngineError(2, "Damaged.\n\n", 3, "tool.cpp");
}

TEST(ErrorReport, ZeroWaitOnTheRealClockExitsAtOnce) {
    EXPECT_EXIT(StopAtOnceOnTheRealClock(), ::testing::ExitedWithCode(1),
                Exactly("ERROR: data is corrupt\nDamaged.\n\nFile: tool.cpp, Line: 3\n"));
}

// --- checked memory operations ---

char kFile[] = "mem.cpp";

const char* const kCount = "( sdword ) count >= 0";
const char* const kDestRange =
    "!inRange( ( sdword ) dest, ( sdword ) source, ( sdword ) ( char * ) dest+count )";
const char* const kSourceRange =
    "!inRange( ( sdword ) source, ( sdword ) dest, ( sdword ) ( char * ) source+count )";

const char* Failed(int line, const char* expression) {
    return Exactly("ERROR: MEMREQUEST failed! File: mem.cpp, Line: " + std::to_string(line) +
                   "\nExpression: " + expression + "\n");
}

char area[64];

struct CopyCase {
    int dst, src;
    unsigned count;
    const char* expression; // null: passes
};

TEST(CheckedCopy, OverlapTouchingAndEqualAddressesFail) {
    const CopyCase cases[] = {
        {0, 0, 0, kDestRange},     // equal addresses, even for nothing
        {0, 10, 10, kDestRange},   // source touches the end of the destination
        {10, 0, 10, kSourceRange}, // destination touches the end of the source
        {0, 5, 10, kDestRange},    // overlap
        {8, 3, 10, kSourceRange},  {0, 11, 10, nullptr}, {20, 0, 10, nullptr},
    };
    for (const CopyCase& c : cases) {
        char* d = area + c.dst;
        char* s = area + c.src;
        if (c.expression) {
            auto copy = [&] {
                ToStderr();
                ZORDebug::Copy(d, s, c.count, kFile, 77);
            };
            EXPECT_EXIT(copy(), ::testing::ExitedWithCode(1), Failed(77, c.expression))
                << c.dst << " " << c.src << " " << c.count;
        } else {
            std::memset(area, 0, sizeof area);
            for (unsigned i = 0; i < c.count; ++i)
                s[i] = char('a' + i);
            EXPECT_EQ(d, ZORDebug::Copy(d, s, c.count, kFile, 77));
            EXPECT_EQ(0, std::memcmp(d, s, c.count));
        }
    }
}

TEST(CheckedMove, OverlapPasses) {
    char buf[16] = "0123456789";
    EXPECT_EQ(buf + 2, ZORDebug::Move(buf + 2, buf, 8, kFile, 1));
    EXPECT_STREQ("0101234567", buf);
    EXPECT_EQ(buf, ZORDebug::Move(buf, buf, 0, kFile, 1));
    EXPECT_EQ(0, ZORDebug::Cmp(buf, buf + 1, 0, kFile, 1));
    EXPECT_GT(0, ZORDebug::Cmp("ab", "ac", 2, kFile, 1));
    EXPECT_EQ(buf, ZORDebug::Copy(buf, buf, 0)); // the unchecked form checks nothing
}

TEST(CheckedOperations, NegativeCountFails) {
    char buf[32];
    unsigned count = unsigned(-16);
    auto move = [&] {
        ToStderr();
        ZORDebug::Move(buf, buf + 16, count, kFile, 5);
    };
    auto copy = [&] {
        ToStderr();
        ZORDebug::Copy(buf, buf + 16, count, kFile, 6);
    };
    auto cmp = [&] {
        ToStderr();
        ZORDebug::Cmp(buf, buf + 16, count, kFile, 7);
    };
    EXPECT_EXIT(move(), ::testing::ExitedWithCode(1), Failed(5, kCount));
    EXPECT_EXIT(copy(), ::testing::ExitedWithCode(1), Failed(6, kCount));
    EXPECT_EXIT(cmp(), ::testing::ExitedWithCode(1), Failed(7, kCount));
}

TEST(CheckedOperations, FailedRequestRecoversThroughJumpBuf) {
    FatalScope scope;
    char buf[8] = {};
    volatile int recoveries = 0;
    ZORSystem::JumpSet = true;
    testing::internal::CaptureStdout();
    int v = setjmp(ZORSystem::JumpBuf);
    if (v == 0) ZORDebug::Copy(buf, buf, 4, kFile, 9);
    ++recoveries;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, v);
    EXPECT_EQ(1, recoveries);
    EXPECT_TRUE(ZORError::GoingDown);
    EXPECT_EQ(std::string("ERROR: MEMREQUEST failed! File: mem.cpp, Line: 9\nExpression: ") +
                  kDestRange + "\n",
              out);
}

} // namespace
