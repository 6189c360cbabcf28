// A long seeded sequence of heap, handle, volatile, swap and compaction operations under
// memory pressure. After every step the heap's invariants are checked, every live block
// must still hold the bytes written into it, and the swap files must be exactly those of
// the swapped-out handles.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "../../core/heap_testing.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

// Keeps a shadow record of what the heap should hold and compares the two after random operations.
// Step picks an operation from the seeded generator, carries it out and updates the records;
// Verify then reads the heap against them and notes the volatile blocks that were discarded. A
// record's size tells a deliberate release (zero) from a discard (still non-zero), so Step has to
// update it with the pointer. The clean-up hook reaches the test's cached blocks through a global
// pointer, which must be set before the hook is registered and cleared after it is removed.
struct Raw {
    void* p;
    unsigned size;
    unsigned char fill;
};
// The handle number stays the same while the block behind it moves, is swapped out or is
// discarded, so checks fetch the address anew through GetPtr.
struct Handle {
    unsigned short h;
    unsigned size; // 0: empty (a volatile handle that was discarded)
    unsigned char fill;
    bool isVolatile;
};

constexpr unsigned HeapBytes = 256 * 1024;
// Caps what the heap can neither discard nor swap out: at most 24 KiB of 256 in requested bytes,
// which leaves room for the large pressure requests.
constexpr unsigned FixedBudget = 12 * 1024; // raw blocks and plain handle blocks each
// 48 slots of up to 6000 bytes could ask for 288000 bytes, more than the 262144 of the whole heap,
// so volatile blocks alone can cause a shortage.
constexpr int VolatileSlots = 48;

std::vector<void*>* cache = nullptr;
// How often each kind of release happened, so that the run shows it exercised them.
int hookCalls = 0, compactions = 0, discardedRaw = 0, discardedHandles = 0;
// Stage 2 is the closing progress call, so a compaction that runs adds one, while a Compress that
// returns at once makes no progress call and adds nothing.
void CountCompaction(int stage, int, int) {
    compactions += stage == 2;
}

// Gives cached raw blocks back one at a time until the heap says the request is served.
void ReleaseCache(unsigned) {
    ++hookCalls;
    while (cache && !cache->empty()) {
        ZORMEMTmp::Free(cache->back());
        cache->pop_back();
        // Asking after each single free keeps the rest of the cache for later shortages; emptying
        // it at once would leave later hook calls with nothing to give.
        if (ZORSystem::IsMallocRequestDone()) return;
    }
}

// A size of 0 yields true without reading p, so an empty record passes even with a null pointer.
bool Holds(const void* p, unsigned size, unsigned char fill) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (unsigned i = 0; i < size; ++i)
        if (b[i] != fill) return false;
    return true;
}

class RandomHeap : public ::testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override {
        zor_test::StdoutCapture quiet;
        zor_testing::ReinstallHeap(HeapBytes);
        zor_platform::SetDebugSink([](const char*) {});
        zor_platform::SetClock(zor_test::FastClock); // a fatal stop must not sleep
        // The array has no initializer, and Step and Verify read a non-null slot as a live block,
        // so the slots must be null before the first step.
        for (auto& v : vars)
            v = nullptr;
    }
    void TearDown() override {
        // This also runs after a failed assertion has ended the test early. The vector behind
        // cache is already destroyed by then, so the hook has to go before anything can call it.
        ZORSystem::RemoveCleanUpHook(ReleaseCache);
        cache = nullptr;
        zor_platform::SetDebugSink(nullptr);
        zor_platform::SetClock(nullptr);
    }

    // Adds up the requested sizes, not the rounded ones: a 100-byte request counts as 100 although
    // its block holds 104 and has tags besides.
    unsigned RawBytes() const {
        unsigned n = 0;
        for (const Raw& r : raws)
            n += r.size;
        return n;
    }
    // Leaves out swappable and volatile handles, whose memory the heap can win back. A swappable
    // handle starts to count once a resize has cleared its mark.
    unsigned PlainHandleBytes() const {
        unsigned n = 0;
        for (size_t i = 0; i < handles.size(); ++i)
            if (!handles[i].isVolatile && !swappable[i]) n += handles[i].size;
        return n;
    }
    // The low bit is forced on, so a fill is odd and cannot be zero; zeroed memory therefore fails
    // the check. Counter values 2 and 3 both give 3, and 4 gives 5.
    unsigned char NextFill() { return static_cast<unsigned char>(++fillCounter | 1); }

    // Checks everything without swapping anything in (unless `swapIn`).
    void Verify(int step, bool swapIn) {
        // The structure is checked first, because the block contents below are read through
        // pointers that mean little in a damaged heap.
        std::string why;
        ASSERT_TRUE(zor_testing::CheckHeap(&why)) << "step " << step << ": " << why;
        for (const Raw& r : raws)
            ASSERT_TRUE(Holds(r.p, r.size, r.fill)) << "raw block, step " << step;
        // Cached blocks are not filled with known bytes, so validity is all that can be checked.
        for (void* p : *cache)
            ASSERT_TRUE(ZORMEMTmp::IsValid(p)) << "cached block, step " << step;
        for (int i = 0; i < VolatileSlots; ++i) {
            // A null variable with a recorded size means the heap discarded the block, since
            // deliberate frees set the size to 0. Clearing it here counts the discard once.
            if (!vars[i] && varSize[i]) {
                ++discardedRaw;
                varSize[i] = 0;
            }
            if (vars[i]) {
                ASSERT_TRUE(Holds(vars[i], varSize[i], varFill[i]))
                    << "volatile block, step " << step;
            }
        }
        unsigned swapped = 0;
        for (size_t i = 0; i < handles.size(); ++i) {
            Handle& h = handles[i];
            // Handle n lives in items[n - 1]. An entry of 0 has no block, an odd entry is swapped
            // out, and other values are resident blocks.
            uintptr_t e = ZORMemHandles::Handles.items[h.h - 1].entry;
            if (e & 1) {
                ++swapped;
                char name[40];
                // The file number is the entry without its low bit: entry 0x2B gives 0x15 and the
                // name SWAP/00000015.swp.
                std::snprintf(name, sizeof name, "SWAP/%08lX.swp",
                              static_cast<unsigned long>(e >> 1));
                ASSERT_TRUE(zor_platform::FileExists(name)) << name << ", step " << step;
                if (!swapIn) continue;
            }
            if (e == 0 && h.size) {
                ASSERT_TRUE(h.isVolatile) << "a plain handle lost its block, step " << step;
                h.size = 0; // discarded under pressure
                ++discardedHandles;
                continue;
            }
            if (!h.size) continue;
            void* p = ZORMemHandles::GetPtr(h.h);
            ASSERT_NE(p, nullptr) << "step " << step;
            ASSERT_TRUE(Holds(p, h.size, h.fill)) << "handle " << h.h << ", step " << step;
            // Compaction can drop the mark too when it moves a block. Without marking it again,
            // the block would stop being a candidate for swapping while the records still leave it
            // out of the budget.
            if (swappable[i]) ZORMem::SetSwapable(HAny<void>(h.h)); // a swap-in clears it
        }
        std::vector<zor_platform::DirEntry> files;
        zor_platform::ListDir("SWAP", files);
        // With swapIn the loop has brought blocks back after counting them, and may have pushed
        // others out, so the count no longer matches the directory.
        if (!swapIn) {
            ASSERT_EQ(files.size(), swapped) << "swap files outlive their handles, step " << step;
        }
    }

    // One step of the workload.
    void Step(std::mt19937& rng) {
        // n must not be 0, hence the empty checks before the calls. Plain remainders of mt19937
        // output also repeat a seed's sequence with any standard library, which the library's
        // distributions do not promise.
        auto pick = [&](size_t n) { return size_t(rng() % n); };
        // Both ends are included: size(16, 6000) is 16 plus a remainder of 0 to 5984.
        auto size = [&](unsigned lo, unsigned hi) { return lo + unsigned(rng() % (hi - lo + 1)); };
        switch (rng() % 16) {
        case 0:
        case 1: { // raw block
            unsigned n = size(1, 2048);
            if (RawBytes() + n > FixedBudget) break;
            Raw r{ZORMEMTmp::Malloc(n), n, NextFill()};
            ASSERT_NE(r.p, nullptr);
            std::memset(r.p, r.fill, n);
            raws.push_back(r);
            break;
        }
        case 2:
            if (!raws.empty()) {
                size_t i = pick(raws.size());
                ZORMEMTmp::Free(raws[i].p);
                raws.erase(raws.begin() + long(i));
            }
            break;
        case 3:
            if (!raws.empty()) { // resize, keeping the common bytes
                Raw& r = raws[pick(raws.size())];
                unsigned n = size(1, 2048);
                // The old size is taken off first because the new block replaces it: with 12000
                // bytes held, a 2000-byte block may grow to 2288.
                if (RawBytes() - r.size + n > FixedBudget) break;
                void* q = ZORMEMTmp::Realloc(r.p, n);
                ASSERT_NE(q, nullptr);
                ASSERT_TRUE(Holds(q, std::min(n, r.size), r.fill));
                r = {q, n, NextFill()};
                std::memset(q, r.fill, n);
            }
            break;
        case 4: { // volatile raw block: allocate, resize or free
            int i = int(pick(VolatileSlots));
            unsigned n = size(16, 6000);
            unsigned what = rng() % 3;
            if (!vars[i] || what == 0) {
                if (vars[i]) ZORMEMTmp::FreeVolatile(vars[i]);
                // Zeroed before the allocation so that a slot left null is not mistaken by Verify
                // for a discarded block.
                varSize[i] = 0;
                ZORMEMTmp::MallocVolatile(vars[i], n);
            } else if (what == 1) {
                ZORMEMTmp::ReallocVolatile(vars[i], n);
            } else {
                ZORMEMTmp::FreeVolatile(vars[i]);
                ASSERT_EQ(vars[i], nullptr);
                varSize[i] = 0;
                break;
            }
            if (vars[i]) {
                varSize[i] = n;
                varFill[i] = NextFill();
                std::memset(vars[i], varFill[i], n);
            }
            break;
        }
        case 5:
        case 6:
        case 10: { // handle block (more made than released, so that the heap fills): plain,
                   // swappable or volatile
            unsigned n = size(1, 4096);
            unsigned kind = rng() % 3;
            // Only plain blocks are charged to the budget; the other two kinds can leave memory
            // when room is needed.
            if (kind == 0 && PlainHandleBytes() + n > FixedBudget) break;
            Handle h{ZORMemHandles::Null, n, NextFill(), kind == 2};
            ZORMemHandles::MallocPtr(h.h, n);
            void* p = ZORMemHandles::GetPtr(h.h);
            ASSERT_NE(p, nullptr);
            std::memset(p, h.fill, n);
            if (kind == 1) ZORMem::SetSwapable(HAny<void>(h.h));
            if (kind == 2) {
                ASSERT_TRUE(ZORMem::SetVolatile(HAny<void>(h.h)));
            }
            handles.push_back(h);
            swappable.push_back(kind == 1);
            break;
        }
        case 7:
            if (!handles.empty()) { // read back (swapping in) and rewrite
                size_t i = pick(handles.size());
                Handle& h = handles[i];
                void* p = ZORMemHandles::GetPtr(h.h);
                if (!h.size) {
                    ASSERT_EQ(p, nullptr);
                    break;
                }
                // A swap-in during Verify can cause a shortage that discards a volatile handle
                // Verify has already passed, so the record may lag behind here.
                if (!p && h.isVolatile) { // discarded while checks were not looking
                    h.size = 0;
                    break;
                }
                ASSERT_NE(p, nullptr);
                ASSERT_TRUE(Holds(p, h.size, h.fill));
                h.fill = NextFill();
                std::memset(p, h.fill, h.size);
                if (swappable[i]) ZORMem::SetSwapable(HAny<void>(h.h)); // swap-in cleared it
            }
            break;
        case 8:
            if (!handles.empty()) { // resize through the handle
                size_t i = pick(handles.size());
                Handle& h = handles[i];
                if (!h.size) break;
                unsigned n = size(1, 4096);
                // The old size of a plain handle is still in the sum, which makes this stricter
                // than the raw case: with 10000 bytes held, resizing a 3000-byte block to 3000 is
                // skipped.
                if (!h.isVolatile && PlainHandleBytes() + n > FixedBudget) break;
                ZORMemHandles::ReallocPtr(h.h, n);
                void* p = ZORMemHandles::GetPtr(h.h);
                ASSERT_NE(p, nullptr);
                // This holds for a swapped-out handle as well: its bytes must come back from the
                // file before the resize.
                ASSERT_TRUE(Holds(p, std::min(n, h.size), h.fill));
                ASSERT_FALSE(zor_testing::HeaderWord(p) & zor_testing::SwapBit);
                // The resized block no longer carries the swap mark, so from here on it is
                // recorded as plain and counts against the budget.
                swappable[i] = false;
                h.isVolatile = h.isVolatile && ZORMem::IsVolatile(p);
                h.size = n;
                h.fill = NextFill();
                std::memset(p, h.fill, n);
            }
            break;
        case 9:
            if (!handles.empty()) { // release
                size_t i = pick(handles.size());
                // Releasing a swapped-out handle must also remove its file, or the next Verify
                // without swap-in finds one file too many.
                ZORMemHandles::FreePtr(handles[i].h);
                ZORMemHandles::RemoveHandle(handles[i].h);
                handles.erase(handles.begin() + long(i));
                swappable.erase(swappable.begin() + long(i));
            }
            break;
        case 11:
            if (!handles.empty()) { // explicit swap-out of a swappable handle
                size_t i = pick(handles.size());
                if (swappable[i] && ZORMem::IsSwapable(HAny<void>(handles[i].h)))
                    ZORMemHandles::Handles.items[handles[i].h - 1].swapOut();
            }
            break;
        case 12:
            // The requests reach half the heap, so some find enough free space and return at once
            // while others have to move blocks.
            ZORMEMTmp::Compress(int(size(1024, 128 * 1024)), CountCompaction);
            break;
        case 13: {                // pressure: a large block, freed again
            if (rng() % 3 == 0) { // without volatile blocks the clean-up hook is asked first
                // FreeVolatile is called on null slots too. The sizes go to 0 along with the
                // blocks so that these frees are not counted as discards.
                for (int i = 0; i < VolatileSlots; ++i) {
                    ZORMEMTmp::FreeVolatile(vars[i]);
                    varSize[i] = 0;
                }
                for (Handle& h : handles)
                    if (h.isVolatile) {
                        ZORMemHandles::FreePtr(h.h);
                        h.size = 0;
                    }
            }
            // The block is freed within the same step, so it stays outside the budget even at 24
            // KiB.
            void* p = ZORMEMTmp::Malloc(size(4096, 24 * 1024));
            ASSERT_NE(p, nullptr);
            ZORMEMTmp::Free(p);
            break;
        }
        case 14: { // the clean-up hook's cache
            unsigned n = size(64, 4096);
            // Malloc may run the hook and shrink this very vector; the new block is not in it yet,
            // so the hook cannot free it. 24 blocks of 4096 bytes cap the cache at 96 KiB.
            if (cache->size() < 24) cache->push_back(ZORMEMTmp::Malloc(n));
            break;
        }
        case 15:
            if (!raws.empty()) { // queries on a raw block
                const Raw& r = raws[pick(raws.size())];
                // Probes the middle and the last requested byte: for 5 bytes the offsets are 2 and
                // 4, and for 1 byte both are 0.
                ASSERT_EQ(ZORMem::GetBase(static_cast<char*>(r.p) + r.size / 2), r.p);
                ASSERT_EQ(ZORMEMTmp::FindBase(static_cast<char*>(r.p) + r.size - 1), r.p);
                ASSERT_GE(ZORMem::GetPtrSize(r.p), r.size);
                ASSERT_EQ(ZORMEMTmp::Memfree(),
                          ZORMEMTmp::FreeSize() + zor_testing::GetHeapInfo().topSpace);
            }
            break;
        }
    }

    std::vector<Raw> raws;
    std::vector<Handle> handles;
    // Runs parallel to handles, so both must grow and shrink at the same index. It records the
    // wanted mark, which the heap itself may drop.
    std::vector<bool> swappable;
    // The heap keeps the addresses of these variables and writes null into them on a discard, so
    // they must stay put; a growing vector would move them.
    void* vars[VolatileSlots];
    unsigned varSize[VolatileSlots] = {};
    unsigned char varFill[VolatileSlots] = {};
    unsigned fillCounter = 0;
};

TEST_P(RandomHeap, StaysConsistent) {
    zor_test::TempDir dir(true);
    std::vector<void*> cached;
    cache = &cached;
    ASSERT_TRUE(ZORSystem::AddCleanUpHook(ReleaseCache));
    // These are globals shared by the seeds. Without the reset, the closing checks could pass on
    // counts from an earlier seed.
    hookCalls = compactions = discardedRaw = discardedHandles = 0;
    std::mt19937 rng(GetParam());
    const int steps = 5000;
    for (int step = 0; step < steps; ++step) {
        // An ASSERT inside Step or Verify leaves just that function, so the wrapper is needed to
        // stop the whole run at the first failure.
        ASSERT_NO_FATAL_FAILURE(Step(rng)) << "step " << step;
        // Steps 99, 199 and so on also read the swapped-out blocks back; doing so after each step
        // would leave few of them on disk.
        ASSERT_NO_FATAL_FAILURE(Verify(step, step % 100 == 99));
        ASSERT_FALSE(ZORError::GoingDown);
    }
    // Releasing everything leaves the heap empty and no swap file behind.
    for (Handle& h : handles) {
        ZORMemHandles::FreePtr(h.h);
        ZORMemHandles::RemoveHandle(h.h);
    }
    for (Raw& r : raws)
        ZORMEMTmp::Free(r.p);
    for (void* p : cached)
        ZORMEMTmp::Free(p);
    // Emptied while the hook is still registered, so that a late call cannot free these blocks a
    // second time.
    cached.clear();
    for (auto& v : vars)
        ZORMEMTmp::FreeVolatile(v);
    // The hook list itself takes heap room, so it must go before the top can be expected back at
    // the base.
    ZORSystem::RemoveCleanUpHook(ReleaseCache);
    std::vector<zor_platform::DirEntry> files;
    zor_platform::ListDir("SWAP", files);
    EXPECT_TRUE(files.empty());
    std::string why;
    EXPECT_TRUE(zor_testing::CheckHeap(&why)) << why;
    EXPECT_EQ(zor_testing::GetHeapInfo().top, zor_testing::GetHeapInfo().base);
    // From here on, the checks demand that this seed alone reached each kind of release. Changing
    // the budget, sizes, weights or step count can make them fail with a correct heap.
    EXPECT_GT(zor_testing::GetHeapInfo().swapCounter, 0u);
    EXPECT_GT(hookCalls, 0);
    EXPECT_GT(compactions, 0);
    EXPECT_GT(discardedRaw, 0);
    EXPECT_GT(discardedHandles, 0);
    std::printf(
        "swap-outs %u, hook calls %d, compactions %d, volatile blocks discarded %d + %d handles\n",
        unsigned(zor_testing::GetHeapInfo().swapCounter), hookCalls, compactions, discardedRaw,
        discardedHandles);
}

// Each seed runs as its own test on a fresh heap. The test names end in the position, 0 to 3, not
// in the seed.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomHeap, ::testing::Values(1u, 2u, 3u, 20240611u));

} // namespace
