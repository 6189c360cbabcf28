// The engine heap: block sizes and splitting, merging and the top, same-size order,
// resizing, volatile raw-pointer blocks, the pressure sequence with clean-up hooks, the
// fatal messages, compaction, the not-deletable list and the queries. Every test runs in
// a small freshly installed heap; sizes are stated in units of the pointer size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "../../core/heap_testing.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

using zor_testing::CheckHeap;
using zor_testing::GetHeapInfo;
using zor_testing::HeaderWord;

constexpr unsigned U = sizeof(void*); // the heap's size unit

using zor_test::FastClock; // a second per reading

class Heap : public ::testing::Test {
  protected:
    void SetUp() override { Reinstall(64 * 1024); }
    void Reinstall(uint64_t bytes) {
        zor_test::StdoutCapture quiet;
        zor_testing::ReinstallHeap(bytes);
        banner = quiet.text();
    }
    void TearDown() override {
        std::string why;
        EXPECT_TRUE(CheckHeap(&why)) << why;
    }
    static void* M(unsigned n) { return ZORMEMTmp::Malloc(n); }
    static unsigned Size(const void* p) { return ZORMem::GetPtrSize(p); }
    static uintptr_t Top() { return GetHeapInfo().top; }
    std::string banner;
    // Volatile variables outlive the test body: the heap's list points at them until the
    // next installation.
    void* v1 = nullptr;
    void* v2 = nullptr;
    void* v3 = nullptr;
};

void ExpectHeapOk() {
    std::string why;
    ASSERT_TRUE(CheckHeap(&why)) << why;
}

// --- installation ---

void NoteExit(bool) {}
void NoteCleanUp(unsigned) {}

// Re-installation starts every core subsystem afresh: nothing of the old run is left.
TEST_F(Heap, ReinstallationResetsHooksTraceHandlesAndSwapState) {
    ASSERT_TRUE(ZORSystem::AddExitHook(NoteExit));
    ASSERT_TRUE(ZORSystem::AddCleanUpHook(NoteCleanUp));
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, 32);
    ASSERT_NE(h, ZORMemHandles::Null);
    ZORError::GoingDown = true;
    Reinstall(64 * 1024);
    EXPECT_FALSE(ZORSystem::ContainsExitHook(NoteExit));
    EXPECT_FALSE(ZORSystem::ContainsCleanUpHook(NoteCleanUp));
    EXPECT_FALSE(ZORError::GoingDown);
    EXPECT_EQ(0, ZORError::NError);
    EXPECT_FALSE(ZORMemHandles::IsValid(h));
    EXPECT_EQ(0u, GetHeapInfo().swapCounter);
    EXPECT_EQ(0u, GetHeapInfo().volatileCount);
}

TEST_F(Heap, BannerReportsTheFreeKilobytes) {
    Reinstall(256 * 1024);
    unsigned kb = GetHeapInfo().topSpace / 1024;
    EXPECT_EQ(banner, "ZORMemory manager installed: " + std::to_string(kb) + " [ kBytes ] free.\n");
    EXPECT_EQ(kb, 255u); // the top block's tags and alignment take a few bytes
}

// --- sizes, splitting, merging and the top ---

TEST_F(Heap, SizesRoundUpToTheUnitAndZeroGivesNull) {
    struct Case {
        unsigned ask, size;
    } cases[] = {{1, U}, {U, U}, {U + 1, 2 * U}, {100, 104}, {4096, 4096}};
    for (const Case& c : cases) {
        void* p = M(c.ask);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Size(p), c.size) << c.ask;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % U, 0u);
    }
    zor_test::StdoutCapture out;
    EXPECT_EQ(M(0), nullptr);
    EXPECT_EQ(out.text(), "");
}

TEST_F(Heap, SplitNeedsARemainderOfOneUnitPlusTheTags) {
    // A free block of 3 units serves a 1-unit request and keeps a 1-unit free block; a free
    // block of 2 units serves it whole (the rest could not hold a block).
    struct Case {
        unsigned freeUnits, servedSize, freeLeft;
    } cases[] = {{3, U, U}, {2, 2 * U, 0}};
    for (const Case& c : cases) {
        Reinstall(64 * 1024);
        void* a = M(c.freeUnits * U);
        void* guard = M(U);
        ZORMEMTmp::Free(a);
        void* p = M(U);
        EXPECT_EQ(p, a);
        EXPECT_EQ(Size(p), c.servedSize);
        EXPECT_EQ(ZORMEMTmp::FreeSize(), c.freeLeft);
        ExpectHeapOk();
        ZORMEMTmp::Free(guard);
    }
}

TEST_F(Heap, FreeingTheLastBlocksLowersTheTop) {
    const uintptr_t base = GetHeapInfo().base;
    void* a = M(64);
    void* b = M(32);
    EXPECT_EQ(Top(), reinterpret_cast<uintptr_t>(b) + 32 + 4);
    ZORMEMTmp::Free(b);
    EXPECT_EQ(Top(), reinterpret_cast<uintptr_t>(b) - 4);
    ZORMEMTmp::Free(a);
    EXPECT_EQ(Top(), base);

    // The block before the last one, freed first, goes into the top with it.
    a = M(64);
    b = M(32);
    ZORMEMTmp::Free(a);
    EXPECT_EQ(ZORMEMTmp::FreeSize(), 64u);
    ZORMEMTmp::Free(b);
    EXPECT_EQ(Top(), base);
    EXPECT_EQ(ZORMEMTmp::FreeSize(), 0u);
}

TEST_F(Heap, NeighboursMergeIntoOneFreeBlock) {
    void* a = M(32);
    void* b = M(48);
    void* c = M(64);
    void* guard = M(U);
    ZORMEMTmp::Free(a);
    ZORMEMTmp::Free(c);
    EXPECT_EQ(ZORMEMTmp::FreeSize(), 96u);
    ZORMEMTmp::Free(b); // joins both neighbours and their tags
    EXPECT_EQ(ZORMEMTmp::FreeSize(), 32u + 48 + 64 + 2 * 8);
    EXPECT_EQ(M(32 + 48 + 64 + 16), a);
    ZORMEMTmp::Free(guard);
}

TEST_F(Heap, EqualFreeBlocksAreTakenNewestFirst) {
    void* a = M(40);
    void* g1 = M(U);
    void* b = M(40);
    void* g2 = M(U);
    void* c = M(40);
    void* g3 = M(U);
    ZORMEMTmp::Free(b);
    ZORMEMTmp::Free(a);
    ZORMEMTmp::Free(c);
    EXPECT_EQ(M(40), c);
    EXPECT_EQ(M(40), a);
    EXPECT_EQ(M(40), b);
    for (void* g : {g1, g2, g3})
        ZORMEMTmp::Free(g);
}

TEST_F(Heap, BestFitTakesTheSmallestBlockThatFits) {
    std::vector<void*> holes, guards;
    for (unsigned n : {200u, 48u, 120u, 64u}) {
        holes.push_back(M(n));
        guards.push_back(M(U));
    }
    for (void* h : holes)
        ZORMEMTmp::Free(h);
    EXPECT_EQ(M(56), holes[3]);  // 64 is the smallest of at least 56
    EXPECT_EQ(M(100), holes[2]); // 120
    EXPECT_EQ(ZORMEMTmp::GetLargestBlock(), GetHeapInfo().topSpace);
    ExpectHeapOk();
}

TEST_F(Heap, MemfreeIsFreeBlocksPlusTopSpace) {
    std::vector<void*> v;
    for (unsigned i = 0; i < 40; ++i)
        v.push_back(M(8 + 8 * (i % 7)));
    for (unsigned i = 0; i < 40; i += 3)
        ZORMEMTmp::Free(v[i]);
    const auto info = GetHeapInfo();
    EXPECT_GT(ZORMEMTmp::FreeSize(), 0u);
    EXPECT_EQ(ZORMEMTmp::Memfree(), ZORMEMTmp::FreeSize() + info.topSpace);
    EXPECT_EQ(info.topSpace, info.end - info.top - 8);
}

// --- resizing ---

TEST_F(Heap, ReallocOfTheLastBlockGrowsInPlaceUntilTheHeapEnd) {
    void* p = M(32);
    std::memset(p, 0x5A, 32);
    EXPECT_EQ(ZORMEMTmp::Realloc(p, 1000), p);
    EXPECT_EQ(Size(p), 1000u);
    const unsigned all = unsigned(GetHeapInfo().end - reinterpret_cast<uintptr_t>(p) - 4);
    EXPECT_EQ(ZORMEMTmp::Realloc(p, all), p);
    EXPECT_EQ(GetHeapInfo().topSpace, 0u);
    EXPECT_EQ(ZORMEMTmp::Realloc(p, 16), p); // shrinking the last block lowers the top
    EXPECT_EQ(Top(), reinterpret_cast<uintptr_t>(p) + 16 + 4);
    EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0x5A);
}

TEST_F(Heap, ReallocShrinksGrowsIntoTheNextBlockOrMoves) {
    void* p = M(64);
    void* next = M(48);
    void* guard = M(U);
    std::memset(p, 0x11, 64);

    EXPECT_EQ(ZORMEMTmp::Realloc(p, 56), p); // difference under one unit + tags: unchanged
    EXPECT_EQ(Size(p), 64u);
    EXPECT_EQ(ZORMEMTmp::Realloc(p, 40), p); // the rest becomes a free block
    EXPECT_EQ(Size(p), 40u);
    EXPECT_EQ(ZORMEMTmp::FreeSize(), 16u);

    ZORMEMTmp::Free(next); // merges with the 16 left over
    EXPECT_EQ(ZORMEMTmp::Realloc(p, 80), p);
    EXPECT_EQ(Size(p), 80u);
    ExpectHeapOk();

    void* q = ZORMEMTmp::Realloc(p, 4000); // no room beside it: moves with its bytes
    ASSERT_NE(q, p);
    EXPECT_EQ(Size(q), 4000u);
    EXPECT_EQ(static_cast<unsigned char*>(q)[0], 0x11);
    EXPECT_EQ(static_cast<unsigned char*>(q)[39], 0x11);
    EXPECT_FALSE(ZORMEMTmp::IsValid(p));

    EXPECT_EQ(ZORMEMTmp::Realloc(q, 0), nullptr);
    void* fresh = ZORMEMTmp::Realloc(nullptr, 24);
    EXPECT_EQ(Size(fresh), 24u);
    ZORMEMTmp::Free(guard);
}

// --- volatile raw-pointer blocks ---

TEST_F(Heap, FreeVolatileClearsTheVariable) {
    void*& v = v1;
    ZORMEMTmp::MallocVolatile(v, 100);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(ZORMem::IsVolatile(v));
    EXPECT_EQ(GetHeapInfo().volatileCount, 1u);
    ZORMEMTmp::FreeVolatile(v);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(GetHeapInfo().volatileCount, 0u);
    EXPECT_EQ(GetHeapInfo().volatileCapacity, 0u); // the list block goes with its last entry
}

// Fills the heap so that no more than `left` bytes remain at the top.
std::vector<void*> Fill(unsigned left) {
    std::vector<void*> v;
    while (GetHeapInfo().topSpace > left + 1024)
        v.push_back(ZORMEMTmp::Malloc(1024));
    unsigned rest = GetHeapInfo().topSpace - left;
    if (rest >= 16) v.push_back(ZORMEMTmp::Malloc(rest - 8));
    return v;
}

TEST_F(Heap, ShortageDiscardsVolatileBlocksAndNullsTheirVariables) {
    void*& small = v1;
    void*& big = v2;
    ZORMEMTmp::MallocVolatile(small, 512);
    M(U);
    ZORMEMTmp::MallocVolatile(big, 8192);
    M(U);
    auto filler = Fill(0);
    void* p = M(6000); // only the 8192-byte block alone makes room: it goes, the other stays
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(big, nullptr);
    EXPECT_NE(small, nullptr);
    EXPECT_TRUE(ZORSystem::IsMallocRequestDone());
    ExpectHeapOk();
}

TEST_F(Heap, WithoutOneLargeEnoughVolatileBlocksAreDiscardedInTurn) {
    ZORMEMTmp::MallocVolatile(v1, 3000);
    ZORMEMTmp::MallocVolatile(v2, 3000);
    M(U);
    ZORMEMTmp::MallocVolatile(v3, 3000);
    M(U);
    auto filler = Fill(0);
    // The first pass looks at every entry (the ring cursor ends at 3); then the entry at
    // cursor mod count goes, again and again: index 0 (v1), 3 % 2 = 1 (v3), 3 % 1 = 0 (v2).
    // Only after v2 are the neighbours v1 and v2 one free block large enough.
    void* p = M(5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(v1, nullptr);
    EXPECT_EQ(v2, nullptr);
    EXPECT_EQ(v3, nullptr);
    EXPECT_EQ(p, ZORMEMTmp::FindBase(p));
}

TEST_F(Heap, ReallocVolatileKeepsTheRegistrationWhenMoving) {
    void*& v = v1;
    ZORMEMTmp::ReallocVolatile(v, 64); // null: allocates
    std::memset(v, 0x33, 64);
    void* guard = M(U);
    void* old = v;
    ZORMEMTmp::ReallocVolatile(v, 3000);
    ASSERT_NE(v, old);
    EXPECT_EQ(static_cast<unsigned char*>(v)[63], 0x33);
    EXPECT_TRUE(ZORMem::IsVolatile(v));
    EXPECT_EQ(GetHeapInfo().volatileCount, 1u);
    ExpectHeapOk();
    ZORMEMTmp::ReallocVolatile(v, 0);
    EXPECT_EQ(v, nullptr);
    ZORMEMTmp::Free(guard);
}

// --- clean-up hooks and the request-done flag ---

std::vector<void*>* hookCache = nullptr;
std::vector<std::pair<unsigned, bool>> hookCalls; // argument, request done on entry

void ReleaseOne(unsigned size) {
    hookCalls.push_back({size, ZORSystem::IsMallocRequestDone()});
    if (size == 0 && hookCache && !hookCache->empty()) { // gives back only when asked for all
        for (void* p : *hookCache)
            ZORMEMTmp::Free(p);
        hookCache->clear();
    }
}

TEST_F(Heap, HooksRunWithTheSizeThenZeroUntilTheRequestIsDone) {
    std::vector<void*> cache;
    for (int i = 0; i < 4; ++i) {
        cache.push_back(M(2000));
        M(U);
    }
    ASSERT_TRUE(ZORSystem::AddCleanUpHook(ReleaseOne)); // its list needs heap room
    auto filler = Fill(0);
    hookCache = &cache;
    hookCalls.clear();
    void* p = M(1500);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(hookCalls.size(), 2u);
    EXPECT_EQ(hookCalls[0], std::make_pair(1504u, false));
    EXPECT_EQ(hookCalls[1], std::make_pair(0u, false));
    EXPECT_TRUE(ZORSystem::IsMallocRequestDone());
    ZORSystem::RemoveCleanUpHook(ReleaseOne);
    hookCache = nullptr;
}

// --- fatal messages (child processes) ---

void DieOn(void (*what)()) {
    dup2(2, 1);
    zor_platform::SetClock(FastClock);
    what();
    std::exit(0); // not reached
}

TEST_F(Heap, FatalMessagesAreExactAndExitWithCode1) {
    static char where[] = "game.cpp";
    EXPECT_EXIT(
        DieOn([] { ZORMEMTmp::Malloc(0x80000000u); }), ::testing::ExitedWithCode(1),
        ::testing::Eq("\n\nERROR: ZORMEMTmp::Malloc, Illegal size.\nDEBUG: size: 2147483648\n\n"));
    EXPECT_EXIT(DieOn([] { ZORMEMTmp::Malloc(0x90000000u, where, 77); }),
                ::testing::ExitedWithCode(1),
                ::testing::Eq(
                    "\n\nERROR: ZORMEMTmp::Malloc, Illegal size.\nDEBUG: File: game.cpp, Line: 77\n"
                    "DEBUG: size: 2415919104\n\n"));
    EXPECT_EXIT(
        DieOn([] { ZORMEMTmp::Malloc(100000); }), ::testing::ExitedWithCode(1),
        ::testing::Eq("\n\nERROR: ZORMEMTmp::Malloc, There is not enough memory available.\n"
                      "DEBUG: size: 100000\n\n"));
    EXPECT_EXIT(
        DieOn([] {
            void* v = nullptr;
            ZORMEMTmp::MallocVolatile(v, 99999, where, 12);
        }),
        ::testing::ExitedWithCode(1),
        ::testing::Eq("\n\nERROR: ZORMEMTmp::Malloc, There is not enough memory available.\n"
                      "DEBUG: File: game.cpp, Line: 12\nDEBUG: size: 100000\n\n"));
}

TEST_F(Heap, NothingIsAllocatedOnceGoingDown) {
    void* p = M(64);
    ZORError::GoingDown = true;
    EXPECT_EQ(M(64), nullptr);
    EXPECT_EQ(ZORMEMTmp::Realloc(p, 128), nullptr);
    EXPECT_EQ(ZORMEMTmp::Memfree(), 0u);
    ZORError::GoingDown = false;
    EXPECT_TRUE(ZORMEMTmp::IsValid(p));
}

// --- not-deletable addresses ---

TEST_F(Heap, NotDeletableBlocksSurviveFree) {
    void* p = M(64);
    void*& q = v1;
    ZORMEMTmp::MallocVolatile(q, 64);
    ZORMEMTmp::MallocVolatile(v2, 64); // keeps the volatile list (a heap block) alive
    ZORMEMTmp::AddNotDeletable(p);
    ZORMEMTmp::AddNotDeletable(q);
    ZORMEMTmp::Free(p);
    ZORMEMTmp::FreeVolatile(q);
    EXPECT_TRUE(ZORMEMTmp::IsValid(p));
    EXPECT_NE(q, nullptr);
    ZORMEMTmp::RemoveNotDeletable(p);
    ZORMEMTmp::RemoveNotDeletable(q);
    int frees = ZORMem::FreeCount;
    ZORMEMTmp::Free(p);
    ZORMEMTmp::FreeVolatile(q);
    EXPECT_EQ(ZORMem::FreeCount, frees + 2);
    EXPECT_FALSE(ZORMEMTmp::IsValid(p));
    EXPECT_EQ(q, nullptr);
}

// --- queries and counters ---

TEST_F(Heap, QueriesFindTheBlockOfAnInteriorPointer) {
    void* a = M(40);
    unsigned char* b = static_cast<unsigned char*>(M(40));
    void* c = M(40);
    ZORMEMTmp::Free(a);
    int x = 0;
    struct Case {
        const void* p;
        bool valid;
        const void* base;
    } cases[] = {{b, true, b},
                 {b + 39, true, b},
                 {b + 42, false, b}, // trailer bytes
                 {b + 44, false, nullptr},
                 {a, false, nullptr},
                 {&x, false, nullptr},
                 {nullptr, false, nullptr}};
    for (const Case& k : cases) {
        EXPECT_EQ(ZORMEMTmp::IsValid(k.p), k.valid) << k.p;
        EXPECT_EQ(ZORMEMTmp::FindBase(k.p), k.base) << k.p;
    }
    EXPECT_EQ(__findBase(&x, "", "", "", 1), &x);
    EXPECT_EQ(__isValidHeap(&x, 4, "", "", nullptr, "", 1), &x);
    (void)c;
}

TEST_F(Heap, CountersCountAllocationsAndFrees) {
    int m = ZORMem::MallocCount, f = ZORMem::FreeCount;
    void* p = M(16);
    M(0);
    ZORMEMTmp::Free(p);
    ZORMEMTmp::Free(nullptr);
    EXPECT_EQ(ZORMem::MallocCount, m + 1);
    EXPECT_EQ(ZORMem::FreeCount, f + 1);
    EXPECT_EQ(ZORMem::GlobalSize, 0);
}

// --- compaction ---

std::vector<std::array<int, 3>> progressCalls;
void Progress(int stage, int done, int total) {
    progressCalls.push_back({stage, done, total});
}

TEST_F(Heap, CompressReturnsAtOnceWhenItCannotOrNeedNotHelp) {
    progressCalls.clear();
    ZORMEMTmp::Compress(100, Progress); // far below the largest free area
    EXPECT_TRUE(progressCalls.empty());
    EXPECT_FALSE(GetHeapInfo().compressed);

    auto filler = Fill(0);
    ZORMEMTmp::Free(filler[3]); // a single free block: compaction would not pay
    ZORMEMTmp::Compress(4096, Progress);
    EXPECT_TRUE(progressCalls.empty());
}

TEST_F(Heap, CompressSlidesHandleBlocksDownAndKeepsTheirBytes) {
    void* f0 = M(64);
    unsigned short h1, h2;
    ZORMemHandles::MallocPtr(h1, 32);
    ZORMemHandles::MallocPtr(h2, 48);
    std::memset(ZORMemHandles::GetPtr(h1), 0xA1, 32);
    std::memset(ZORMemHandles::GetPtr(h2), 0xA2, 48);
    void* fixed = M(U);
    void* c = M(64);
    void* fixed2 = M(U);
    auto filler = Fill(0);
    ZORMEMTmp::Free(f0);
    ZORMEMTmp::Free(c);

    progressCalls.clear();
    ZORMEMTmp::Compress(64, Progress);
    EXPECT_EQ(ZORMemHandles::GetPtr(h1), f0);
    EXPECT_EQ(ZORMemHandles::GetPtr(h2), static_cast<unsigned char*>(f0) + 32 + 8);
    std::vector<unsigned char> want1(32, 0xA1), want2(48, 0xA2);
    EXPECT_EQ(std::memcmp(ZORMemHandles::GetPtr(h1), want1.data(), 32), 0);
    EXPECT_EQ(std::memcmp(ZORMemHandles::GetPtr(h2), want2.data(), 48), 0);
    EXPECT_TRUE(HeaderWord(ZORMemHandles::GetPtr(h2)) & zor_testing::HandleBit);
    EXPECT_EQ(ZORMem::GetLatentFreePtrSize(fixed),
              U + 2 * (64 + 8)); // free space now on both sides
    ExpectHeapOk();

    ASSERT_GE(progressCalls.size(), 3u);
    EXPECT_EQ(progressCalls.front(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(progressCalls.back(), (std::array<int, 3>{2, 0, 0}));
    const int total = int(GetHeapInfo().top - GetHeapInfo().base + 10240);
    EXPECT_EQ(progressCalls[1], (std::array<int, 3>{1, 10240, total}));
    for (size_t i = 1; i + 1 < progressCalls.size(); ++i) {
        EXPECT_EQ(progressCalls[i][0], 1);
        EXPECT_LE(progressCalls[i][1], progressCalls[i][2]);
    }
    EXPECT_TRUE(GetHeapInfo().compressed);

    progressCalls.clear();
    ZORMEMTmp::Compress(64, Progress); // right after a compaction: nothing
    EXPECT_TRUE(progressCalls.empty());
    (void)fixed2;
}

TEST_F(Heap, CompressMovesAHandleBlockIntoAHoleWithoutItsSwappableFlag) {
    zor_test::TempDir dir(true);
    void* a = M(64);
    void* x = M(U);
    unsigned short hy;
    ZORMemHandles::MallocPtr(hy, 32);
    std::memset(ZORMemHandles::GetPtr(hy), 0x77, 32);
    ZORMem::SetSwapable(HAny<void>(hy));
    ZORMem::SetVolatile(HAny<void>(hy)); // volatile wins: a volatile block is never swappable
    ZORMem::ClrVolatile(HAny<void>(hy));
    ZORMem::SetSwapable(HAny<void>(hy));
    ASSERT_TRUE(ZORMem::IsSwapable(HAny<void>(hy)));
    void* z = M(U);
    void* b = M(64);
    void* w = M(U);
    auto filler = Fill(0);
    ZORMEMTmp::Free(a);
    ZORMEMTmp::Free(b);

    ZORMEMTmp::Compress(64, nullptr);
    void* now = ZORMemHandles::GetPtr(hy);
    EXPECT_EQ(now, a);
    std::vector<unsigned char> want(32, 0x77);
    EXPECT_EQ(std::memcmp(now, want.data(), 32), 0);
    const uint32_t header = HeaderWord(now);
    EXPECT_TRUE(header & zor_testing::HandleBit);
    EXPECT_FALSE(header & zor_testing::SwapBit);
    EXPECT_EQ(GetHeapInfo().swapCounter, 0u); // moved, not swapped
    ExpectHeapOk();
    (void)x, (void)z, (void)w;
}

// Objects on the engine heap: while the run-time is going down the heap refuses, and
// `new` then yields null instead of constructing into a null block.
struct Counted : ZORHeapObject {
    int values[4];
    Counted() { values[0] = values[3] = 7; }
};

TEST(HeapObjects, NewYieldsNullWhileGoingDown) {
    ZORError::GoingDown = true;
    Counted* refused = new Counted;
    ZORError::GoingDown = false;
    EXPECT_EQ(refused, nullptr);
    Counted* served = new Counted;
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->values[3], 7);
    EXPECT_TRUE(ZORMEMTmp::IsValid(served));
    delete served;
}

} // namespace
