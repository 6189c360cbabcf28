// Block flags and swapping: the flag rules, swap-out under pressure and swap-in through
// GetPtr, swap numbers and files, volatile handles, the block queries, DeinitMem and the
// fatal stops of swapping. Each test runs in its own folder (the SWAP folder goes there).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "../../core/heap_testing.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

using zor_testing::GetHeapInfo;
using zor_testing::HandleBit;
using zor_testing::HeaderWord;
using zor_testing::SwapBit;

// Collects what the debug sink receives, so that tests can compare the exact swap messages and
// their order.
std::string debugLines;
void CaptureDebug(const char* text) {
    debugLines += text;
}
void DebugToStderr(const char* text) {
    std::fputs(text, stderr);
}

using zor_test::FastClock;

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class Swap : public ::testing::Test {
  protected:
    // The heap is small so that a few blocks fill it, and it is made anew for each test because
    // the tests expect their first swap file to be 00000000.swp. The sink goes in last, which
    // keeps installation messages out of debugLines.
    void SetUp() override {
        zor_test::StdoutCapture quiet;
        zor_testing::ReinstallHeap(64 * 1024);
        debugLines.clear();
        zor_platform::SetDebugSink(CaptureDebug);
    }
    void TearDown() override {
        zor_platform::SetDebugSink(nullptr);
        std::string why;
        EXPECT_TRUE(zor_testing::CheckHeap(&why)) << why;
    }

    // Handle numbers start at 1, hence the h - 1. An entry of 0 is empty, an odd one is a
    // swapped-out block holding swap number * 2 + 1 (number 1 gives 3), and an even one belongs to
    // a block in memory. Reading it directly does not bring the block back, as GetPtr would.
    static uintptr_t Entry(unsigned short h) { return ZORMemHandles::Handles.items[h - 1].entry; }
    static unsigned short Block(unsigned size, unsigned char fill) {
        unsigned short h;
        ZORMemHandles::MallocPtr(h, size);
        std::memset(ZORMemHandles::GetPtr(h), fill, size);
        return h;
    }
    // GetPtr swaps the block in, so checks on the swapped-out state must come before this call.
    static bool Holds(unsigned short h, unsigned size, unsigned char fill) {
        auto* p = static_cast<unsigned char*>(ZORMemHandles::GetPtr(h));
        if (!p || ZORMem::GetPtrSize(p) < size) return false;
        for (unsigned i = 0; i < size; ++i)
            if (p[i] != fill) return false;
        return true;
    }
    // Uses up the top space, first in 1024-byte blocks and then with one block as large as what
    // remains. Afterwards a larger request can only be met by moving something out. The vector
    // does not own the blocks; they stay allocated when it goes.
    static std::vector<void*> Fill() {
        std::vector<void*> v;
        while (GetHeapInfo().topSpace > 1024 + 16)
            v.push_back(ZORMEMTmp::Malloc(1024));
        if (GetHeapInfo().topSpace >= 16) v.push_back(ZORMEMTmp::Malloc(GetHeapInfo().topSpace));
        return v;
    }
    zor_test::TempDir dir{true}; // the SWAP folder goes with it
    void* vol = nullptr;
};

TEST_F(Swap, FlagRules) {
    void* raw = ZORMEMTmp::Malloc(32);
    HAny<void> alias(ZORMemHandles::CreateAlias(raw));
    // An alias refers to a block that was allocated without a handle, so the block lacks the flag
    // that SetSwapable requires.
    ZORMem::SetSwapable(alias); // no handle flag: nothing
    EXPECT_FALSE(ZORMem::IsSwapable(alias));

    HAny<void> h(Block(32, 1));
    ZORMem::SetSwapable(h);
    EXPECT_TRUE(ZORMem::IsSwapable(h));
    ASSERT_TRUE(ZORMem::SetVolatile(h)); // volatile clears swappable
    EXPECT_FALSE(ZORMem::IsSwapable(h));
    ZORMem::SetSwapable(h); // and a volatile block cannot become swappable
    EXPECT_FALSE(ZORMem::IsSwapable(h));
    EXPECT_FALSE(ZORMem::SetVolatile(h)); // already volatile
    ZORMem::ClrVolatile(h);
    EXPECT_FALSE(ZORMem::IsVolatile(h.getPtr()));
    ZORMem::SetSwapable(h);
    ZORMem::ClrMovable(h); // clearing the handle flag clears swappable
    // Zero under the combined mask means that neither flag is left.
    EXPECT_FALSE(HeaderWord(h.getPtr()) & (HandleBit | SwapBit));
    ZORMem::SetSwapable(h);
    EXPECT_FALSE(ZORMem::IsSwapable(h));

    ZORMEMTmp::Malloc(8);
    vol = ZORMEMTmp::Malloc(40);
    EXPECT_TRUE(ZORMem::SetVolatile(vol));
    EXPECT_TRUE(ZORMem::IsVolatile(vol));
    ZORMem::ClrVolatile(vol);
    EXPECT_FALSE(ZORMem::IsVolatile(vol));
    EXPECT_EQ(GetHeapInfo().volatileCount, 0u);
    void* none = nullptr;
    EXPECT_FALSE(ZORMem::SetVolatile(none));
    EXPECT_EQ(ZORMem::GetPtrSize(vol), 40u);
    EXPECT_EQ(ZORMem::GetPtrSize(nullptr), 0u);
    EXPECT_TRUE(ZORMem::InitMem());
    EXPECT_EQ(ZORMem::GetPtrData(vol), nullptr);
}

TEST_F(Swap, PressureSwapsABlockOutAndGetPtrBringsItBack) {
    HAny<void> h(Block(4000, 0x5C));
    ZORMem::SetSwapable(h);
    ZORMEMTmp::Malloc(8);
    auto filler = Fill();
    // With the top space gone, 3000 bytes can only come from h, whose 4000 bytes are enough alone.
    void* p = ZORMEMTmp::Malloc(3000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Entry(h.h), 1u); // swap number 0, out
    EXPECT_EQ(debugLines, "Swap 00000000.swp (4000) out.\n");
    ASSERT_TRUE(Exists("SWAP/00000000.swp"));
    EXPECT_EQ(zor_test::ReadFile("SWAP/00000000.swp"), std::string(4000, '\x5C'));

    // Gives back the place taken from h; the 4000 bytes need it to return.
    ZORMEMTmp::Free(p);
    debugLines.clear();
    EXPECT_TRUE(Holds(h.h, 4000, 0x5C));
    EXPECT_EQ(debugLines, "Swap 00000000.swp (4000) in.\n");
    // Swapping in drops the swappable flag but keeps the handle flag, so a block must be marked
    // again before pressure can move it out a second time.
    EXPECT_FALSE(HeaderWord(h.getPtr()) & SwapBit);
    EXPECT_TRUE(HeaderWord(h.getPtr()) & HandleBit);
    EXPECT_FALSE(Exists("SWAP/00000000.swp"));
}

TEST_F(Swap, MakingRoomSwapsARunOfBlocks) {
    HAny<void> a(Block(2000, 0xA)), b(Block(2000, 0xB)), c(Block(2000, 0xC));
    for (auto h : {a, b, c})
        ZORMem::SetSwapable(h);
    ZORMEMTmp::Malloc(8);
    auto filler = Fill();
    // Two neighbours of 2000 bytes cover the 3000, so the run stops before c.
    ASSERT_NE(ZORMEMTmp::Malloc(3000), nullptr); // no single block is enough: a and b go
    EXPECT_TRUE(Entry(a.h) & 1);
    EXPECT_TRUE(Entry(b.h) & 1);
    EXPECT_FALSE(Entry(c.h) & 1);
    EXPECT_EQ(GetHeapInfo().swapCounter, 2u);
}

TEST_F(Swap, EachSwapOutTakesANewNumber) {
    HAny<void> h(Block(64, 0x21));
    // Called on the entry itself, swapOut moves the block without the swappable flag being set.
    ZORMemHandles::Handles.items[h.h - 1].swapOut();
    EXPECT_EQ(Entry(h.h), 1u);
    EXPECT_TRUE(Holds(h.h, 64, 0x21));
    ZORMemHandles::Handles.items[h.h - 1].swapOut();
    EXPECT_EQ(Entry(h.h), 3u);
    EXPECT_TRUE(Exists("SWAP/00000001.swp"));
    EXPECT_EQ(debugLines, "Swap 00000000.swp (64) out.\nSwap 00000000.swp (64) in.\n"
                          "Swap 00000001.swp (64) out.\n");
    EXPECT_TRUE(Holds(h.h, 64, 0x21));
}

TEST_F(Swap, IsSwapableOfASwappedOutHandleSwapsItInAndSaysNo) {
    HAny<void> h(Block(48, 0x33));
    ZORMem::SetSwapable(h);
    ZORMemHandles::Handles.items[h.h - 1].swapOut();
    // The question itself brings the block back, and swapping in clears the flag, so the answer is
    // no even though the block was marked before it went out.
    EXPECT_FALSE(ZORMem::IsSwapable(h));
    EXPECT_FALSE(Entry(h.h) & 1);
    EXPECT_TRUE(Holds(h.h, 48, 0x33));
}

TEST_F(Swap, FreeingOrRemovingASwappedOutHandleDeletesItsFile) {
    HAny<void> a(Block(48, 1)), b(Block(48, 2));
    ZORMemHandles::Handles.items[a.h - 1].swapOut();
    ZORMemHandles::Handles.items[b.h - 1].swapOut();
    ASSERT_TRUE(Exists("SWAP/00000000.swp"));
    ASSERT_TRUE(Exists("SWAP/00000001.swp"));
    ZORMemHandles::FreePtr(a.h);
    EXPECT_FALSE(Exists("SWAP/00000000.swp"));
    // FreePtr empties the entry but leaves the caller's handle number as it was, while
    // RemoveHandle also resets that variable to Null.
    EXPECT_EQ(Entry(a.h), 0u);
    ZORMemHandles::RemoveHandle(b.h);
    EXPECT_FALSE(Exists("SWAP/00000001.swp"));
    EXPECT_EQ(b.h, ZORMemHandles::Null);
}

TEST_F(Swap, AVolatileHandleIsEmptiedByAShortage) {
    HAny<void> h(Block(5000, 9));
    ASSERT_TRUE(ZORMem::SetVolatile(h));
    ZORMEMTmp::Malloc(8);
    auto filler = Fill();
    // The shortage takes the volatile block's memory and its contents are lost. The handle stays
    // valid, so users have to test the pointer and not just isValid.
    ASSERT_NE(ZORMEMTmp::Malloc(4000), nullptr);
    EXPECT_TRUE(h.isValid());
    EXPECT_EQ(h.getPtr(), nullptr);
    EXPECT_EQ(GetHeapInfo().volatileCount, 0u);
}

TEST_F(Swap, LatentFreeSizeCountsFreeNeighboursWithTheirTags) {
    void* a = ZORMEMTmp::Malloc(16);
    void* b = ZORMEMTmp::Malloc(8);
    void* c = ZORMEMTmp::Malloc(32);
    // Keeps c from bordering on the top space, so that freeing c adds just its own 40 bytes.
    void* guard = ZORMEMTmp::Malloc(8);
    EXPECT_EQ(ZORMem::GetLatentFreePtrSize(b), 8u);
    ZORMEMTmp::Free(a);
    ZORMEMTmp::Free(c);
    // A free neighbour counts with 8 bytes of tags: 16 + 8 = 24 before b and 32 + 8 = 40 after it,
    // 72 in all.
    EXPECT_EQ(ZORMem::GetLatentFreePtrSize(b), 8u + 24 + 40);
    EXPECT_EQ(ZORMem::GetLatentFreePtrSize(a), 0u); // free
    EXPECT_EQ(ZORMem::GetLatentFreePtrSize(static_cast<char*>(b) + 1), 0u);
    (void)guard;
}

TEST_F(Swap, GetBaseFindsTheBlockOfInteriorPointers) {
    ZORMEMTmp::Malloc(24);
    auto* p = static_cast<unsigned char*>(ZORMEMTmp::Malloc(64));
    ZORMEMTmp::Malloc(24);
    std::memset(p, 0, 64);
    // The offsets run from the first byte to the last, 63, and the neighbours on both sides would
    // show a search that steps too far.
    for (unsigned off : {0u, 1u, 7u, 8u, 33u, 63u})
        EXPECT_EQ(ZORMem::GetBase(p + off), p) << off;
    int x = 0;
    EXPECT_EQ(ZORMem::GetBase(&x), nullptr);
    EXPECT_EQ(ZORMem::GetBase(nullptr), nullptr);
}

TEST_F(Swap, CompressSwapsOutASwappableBlockAfterAFreeOne) {
    void* f = ZORMEMTmp::Malloc(64);
    HAny<void> s(Block(128, 0x66));
    ZORMem::SetSwapable(s);
    void* fixed = ZORMEMTmp::Malloc(8);
    void* f2 = ZORMEMTmp::Malloc(64);
    ZORMEMTmp::Malloc(8);
    auto filler = Fill();
    ZORMEMTmp::Free(f);
    ZORMEMTmp::Free(f2);
    ZORMEMTmp::Compress(64, nullptr);
    EXPECT_TRUE(Entry(s.h) & 1);
    // Before it: the free block and the swapped block's place as one; after it: f2.
    EXPECT_EQ(ZORMem::GetLatentFreePtrSize(fixed), 8u + (64 + 8 + 128 + 8) + (64 + 8));
    EXPECT_TRUE(Holds(s.h, 128, 0x66));
}

TEST_F(Swap, DeinitMemRemovesTheSwapFolderAndClosesTheHeap) {
    HAny<void> a(Block(48, 1)), b(Block(48, 2));
    ZORMemHandles::Handles.items[a.h - 1].swapOut();
    // Closing now meets a swapped-out block, one in memory and a volatile one.
    ZORMEMTmp::MallocVolatile(vol, 32);
    ASSERT_TRUE(Exists("SWAP"));
    ZORMem::DeinitMem(false);
    EXPECT_FALSE(Exists("SWAP"));
    EXPECT_EQ(GetHeapInfo().volatileCount, 0u);
    EXPECT_EQ(ZORMEMTmp::Malloc(16), nullptr);
    EXPECT_EQ(a.getPtr(), nullptr); // stays out: there is no heap to come back to
    void* p = b.getPtr();
    ZORMEMTmp::Free(p); // does nothing once closed
    EXPECT_TRUE(ZORMEMTmp::IsValid(p));
}

// --- fatal stops of swapping (child processes) ---

TEST_F(Swap, AFolderThatCannotBeMadeIsFatal) {
    // A plain file named SWAP makes creating the folder fail.
    zor_test::WriteFile("SWAP", "a file in the way");
    HAny<void> h(Block(48, 1));
    // The block runs in a child process, so the parent's heap stays intact for TearDown. gtest
    // matches standard error only, hence the dup2 that sends standard output there too. Reaching
    // exit(0) would mean that swapOut returned, and the wrong exit code then fails the test.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            zor_platform::SetClock(FastClock);
            zor_platform::SetDebugSink(DebugToStderr);
            ZORMemHandles::Handles.items[h.h - 1].swapOut();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        ::testing::Eq("Cannot create directory SWAP at destination.\n"));
}

TEST_F(Swap, AMissingSwapFileIsFatal) {
    HAny<void> h(Block(48, 1));
    ZORMemHandles::Handles.items[h.h - 1].swapOut();
    // The entry still says swapped out, so the next getPtr looks for a file that is gone.
    ASSERT_TRUE(zor_platform::DeleteFile("SWAP/00000000.swp"));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            zor_platform::SetClock(FastClock);
            h.getPtr();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(""));
}

} // namespace
