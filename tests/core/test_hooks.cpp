// Clean-up hooks (the list, and the ring the heap calls them in under memory pressure)
// and exit hooks (the limit of 63, and the reverse order DeinitSystem calls them in).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <zor/zor.h>

#include "child_process.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

// --- the ring, in a child with a 256 KB heap ---

constexpr unsigned kBlock = 16384;
void* pool[10];
int nextFree = 0;
// What a hook gives back: 0 nothing, 1 a block when called with the request size,
// 2 a block only when called with 0.
int hookMode[2] = {1, 1};
std::string ringLog;

void RingHook(int index, unsigned size) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "%d:%u%s ", index, size,
                  ZORSystem::IsMallocRequestDone() ? "!" : "");
    ringLog += entry;
    bool give = (hookMode[index] == 1 && size != 0) || (hookMode[index] == 2 && size == 0);
    if (give) ZORMEMTmp::Free(pool[nextFree++]);
}
void RingHook0(unsigned size) {
    RingHook(0, size);
}
void RingHook1(unsigned size) {
    RingHook(1, size);
}

using zor_test::FastClock;

int HookRing() {
    zor_platform::SetClock(FastClock); // a failure ends at once instead of after 5 s
    // The hook list takes a heap block of its own: register before the heap is full.
    ZORSystem::AddCleanUpHook(RingHook0);
    ZORSystem::AddCleanUpHook(RingHook1);
    ringLog.reserve(4096);
    for (void*& p : pool)
        if (!(p = ZORMEMTmp::Malloc(kBlock))) return 10;
    // Nothing else fits afterwards.
    while (unsigned largest = ZORMEMTmp::GetLargestBlock()) {
        if (largest < 64) break;
        if (!ZORMEMTmp::Malloc(largest)) return 11;
    }
    if (ZORSystem::IsMallocRequestDone()) return 12; // no shortage yet
    auto shortage = [](int mode0, int mode1) {
        hookMode[0] = mode0;
        hookMode[1] = mode1;
        void* p = ZORMEMTmp::Malloc(kBlock);
        ringLog += p ? (ZORSystem::IsMallocRequestDone() ? "done| " : "open| ") : "null| ";
    };
    for (int i = 0; i < 5; ++i)
        shortage(1, 1); // one hook each: the counter reaches 5
    shortage(1, 0);     // 5 mod 2: hook 1 first, then hook 0
    shortage(2, 2);     // both rounds: size, then 0
    std::printf("RING=%s\n", ringLog.c_str());
    return 0;
}

[[maybe_unused]] const bool childModes = zor_test::RunChildModeIfAsked({{"ring", HookRing}});

TEST(CleanUpHooks, RingOrderUnderMemoryPressure) {
    zor_test::TempDir dir;
    zor_test::WriteFile(dir.file("tyr.ini"), "[System]\r\nmemory=256\r\n");
    zor_test::ChildResult r = zor_test::RunChild(dir.path(), "ring");
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("RING=0:16384 done| 1:16384 done| 0:16384 done| 1:16384 done| "
                         "0:16384 done| 1:16384 0:16384 done| "
                         "1:16384 0:16384 1:0 done| \n"))
        << r.out;
}

// --- the lists ---

void HookA(unsigned) {}
void HookB(unsigned) {}

TEST(CleanUpHooks, ListWithDuplicatesAndGrowth) {
    EXPECT_FALSE(ZORSystem::ContainsCleanUpHook(HookA));
    EXPECT_FALSE(ZORSystem::RemoveCleanUpHook(HookA));
    // 40 entries cross two 16-entry steps.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(ZORSystem::AddCleanUpHook(HookA));
        EXPECT_TRUE(ZORSystem::AddCleanUpHook(HookB));
    }
    EXPECT_TRUE(ZORSystem::ContainsCleanUpHook(HookA));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(ZORSystem::RemoveCleanUpHook(HookA)) << i;
    EXPECT_FALSE(ZORSystem::ContainsCleanUpHook(HookA));
    EXPECT_FALSE(ZORSystem::RemoveCleanUpHook(HookA));
    EXPECT_TRUE(ZORSystem::ContainsCleanUpHook(HookB));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(ZORSystem::RemoveCleanUpHook(HookB)) << i;
    EXPECT_FALSE(ZORSystem::ContainsCleanUpHook(HookB));
    // The list block was freed with the last entry; a new one starts again.
    EXPECT_TRUE(ZORSystem::AddCleanUpHook(HookB));
    EXPECT_TRUE(ZORSystem::ContainsCleanUpHook(HookB));
    EXPECT_TRUE(ZORSystem::RemoveCleanUpHook(HookB));
}

std::string exitLog;
void ExitA(bool down) {
    exitLog += down ? "A1" : "A0";
}
void ExitB(bool down) {
    exitLog += down ? "B1" : "B0";
}
void ExitC(bool down) {
    exitLog += down ? "C1" : "C0";
}

TEST(ExitHooks, AtMost63) {
    for (int i = 0; i < 63; ++i)
        EXPECT_TRUE(ZORSystem::AddExitHook(ExitA)) << i;
    EXPECT_FALSE(ZORSystem::AddExitHook(ExitB)); // the 64th
    EXPECT_FALSE(ZORSystem::ContainsExitHook(ExitB));
    EXPECT_TRUE(ZORSystem::RemoveExitHook(ExitA));
    EXPECT_TRUE(ZORSystem::AddExitHook(ExitB)); // room again
    EXPECT_TRUE(ZORSystem::ContainsExitHook(ExitB));
    EXPECT_TRUE(ZORSystem::RemoveExitHook(ExitB));
    for (int i = 0; i < 62; ++i)
        EXPECT_TRUE(ZORSystem::RemoveExitHook(ExitA)) << i;
    EXPECT_FALSE(ZORSystem::RemoveExitHook(ExitA));
    EXPECT_FALSE(ZORSystem::ContainsExitHook(ExitA));
}

// Exit hooks run newest first with the current GoingDown; a removed hook leaves no gap.
void RunExitHooksGoingDown() {
    ZORSystem::AddExitHook(ExitA);
    ZORSystem::AddExitHook(ExitB);
    ZORSystem::AddExitHook(ExitC);
    ZORSystem::AddExitHook(ExitA);
    ZORSystem::RemoveExitHook(ExitA); // the first A
    ZORError::GoingDown = true;
    {
        zor_test::TempDir dir(true);
        ZORSystem::DeinitSystem();
    }
    std::string second = ZORSystem::ContainsExitHook(ExitC) ? "kept" : "emptied";
    std::fprintf(stderr, "exit=%s list=%s\n", exitLog.c_str(), second.c_str());
    std::exit(0);
}

TEST(ExitHooks, NewestFirstWithGoingDown) {
    EXPECT_EXIT(RunExitHooksGoingDown(), ::testing::ExitedWithCode(0), "exit=A1C1B1 list=emptied");
}

} // namespace
