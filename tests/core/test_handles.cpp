// The handle table: validity, slot reuse order, growth, the 65534-handle limit, the
// handle flag, freeing, resizing, the pin mark and the smart-handle templates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zor/zor.h>

#include "../../core/heap_testing.h"
#include "test_support.h"

namespace {

using zor_testing::HandleBit;
using zor_testing::HeaderWord;
using zor_testing::SwapBit;
using zor_testing::VolatileBit;

// Each test starts on a freshly installed 256 KiB heap with an empty handle table, which is why
// tests can expect exact numbers such as 1 for the first handle. Teardown checks the heap's
// consistency but not that it is empty, so a test may leave blocks allocated but must not damage
// their headers.
class Handles : public ::testing::Test {
  protected:
    void SetUp() override {
        zor_test::StdoutCapture quiet;
        zor_testing::ReinstallHeap(256 * 1024);
    }
    void TearDown() override {
        std::string why;
        EXPECT_TRUE(zor_testing::CheckHeap(&why)) << why;
    }
    // Returns the raw slot word, with the mark bits that GetPtr hides. Handle h lives in slot h -
    // 1, so h must be at least 1 and no greater than the table's count.
    static uintptr_t Entry(unsigned short h) { return ZORMemHandles::Handles.items[h - 1].entry; }
};

TEST_F(Handles, InvalidHandlesReadAsNull) {
    void* p = ZORMEMTmp::Malloc(16);
    unsigned short h = ZORMemHandles::AddPtr(p);
    ASSERT_EQ(h, 1);
    // Handles start at 1, so 0 lies below the table. With one handle in use, count + 1 is 2, the
    // first number past it.
    for (unsigned short bad : {ZORMemHandles::Null, static_cast<unsigned short>(0),
                               static_cast<unsigned short>(ZORMemHandles::Handles.count + 1)}) {
        EXPECT_EQ(ZORMemHandles::GetPtr(bad), nullptr) << bad;
        EXPECT_FALSE(ZORMemHandles::SetPtr(bad, p)) << bad;
    }
    // The refused SetPtr calls must not have reached the one real slot.
    EXPECT_EQ(ZORMemHandles::GetPtr(h), p);
}

// The pin mark is set and cleared on blocks in memory only and never shows in GetPtr.
TEST_F(Handles, PinMarkOnBlocksInMemoryOnly) {
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, 16);
    void* p = ZORMemHandles::GetPtr(h);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(ZORMemHandles::IsPinned(h));
    ZORMemHandles::SetPinned(h, true);
    EXPECT_TRUE(ZORMemHandles::IsPinned(h));
    EXPECT_EQ(p, ZORMemHandles::GetPtr(h));
    ZORMemHandles::SetPinned(h, false);
    EXPECT_FALSE(ZORMemHandles::IsPinned(h));
    EXPECT_EQ(p, ZORMemHandles::GetPtr(h));
    // An empty slot must refuse the mark, or its word would no longer be zero although it holds no
    // block.
    ZORMemHandles::FreePtr(h); // the handle now holds no block
    ZORMemHandles::SetPinned(h, true);
    EXPECT_FALSE(ZORMemHandles::IsPinned(h));
    EXPECT_EQ(nullptr, ZORMemHandles::GetPtr(h));
    ZORMemHandles::RemoveHandle(h);
    // Only one slot was ever used here, so 60000 is far outside the table.
    for (unsigned short bad : {ZORMemHandles::Null, (unsigned short)0, (unsigned short)60000}) {
        ZORMemHandles::SetPinned(bad, true);
        EXPECT_FALSE(ZORMemHandles::IsPinned(bad));
    }
}

TEST_F(Handles, FreePtrEmptiesAndRemoveHandleReleasesTheSlot) {
    unsigned short h;
    ZORMemHandles::MallocPtr(h, 40);
    void* p = ZORMemHandles::GetPtr(h);
    ASSERT_NE(p, nullptr);
    ZORMemHandles::FreePtr(h);
    EXPECT_TRUE(ZORMemHandles::IsValid(h));
    EXPECT_EQ(ZORMemHandles::GetPtr(h), nullptr);
    EXPECT_FALSE(ZORMEMTmp::IsValid(p));
    ZORMemHandles::FreePtr(h); // empty: nothing happens

    // RemoveHandle overwrites its argument with Null, so the number is saved first to look at the
    // slot afterwards.
    unsigned short kept = h;
    ZORMemHandles::RemoveHandle(h);
    EXPECT_EQ(h, ZORMemHandles::Null);
    EXPECT_EQ(ZORMemHandles::GetPtr(kept), nullptr); // a free slot reads as null
    EXPECT_EQ(ZORMemHandles::CreateAlias(nullptr), kept);
}

TEST_F(Handles, ReleasedSlotsAreReusedLastInFirstOut) {
    unsigned short hs[10];
    for (auto& h : hs)
        h = ZORMemHandles::CreateAlias(nullptr);
    EXPECT_EQ(hs[9], 10);
    for (unsigned short n : {5, 2, 9}) {
        unsigned short h = n;
        ZORMemHandles::RemoveAlias(h);
        EXPECT_EQ(h, ZORMemHandles::Null);
    }
    // Slots were released in the order 5, 2, 9 and come back as 9, 2, 5. Once no released slot is
    // left, the table extends past the ten used so far and gives 11.
    EXPECT_EQ(ZORMemHandles::AddPtr(nullptr), 9);
    EXPECT_EQ(ZORMemHandles::AddPtr(nullptr), 2);
    EXPECT_EQ(ZORMemHandles::AddPtr(nullptr), 5);
    EXPECT_EQ(ZORMemHandles::AddPtr(nullptr), 11);
}

TEST_F(Handles, TheTableGrowsBy16384AndRefusesThe65535thHandle) {
    // These handles fill the table exactly, so the next one forces it to grow from 16384 to 32768.
    for (unsigned i = 0; i < 16384; ++i)
        ZORMemHandles::CreateAlias(nullptr);
    EXPECT_EQ(ZORMemHandles::Handles.capacity, 16384);
    EXPECT_EQ(ZORMemHandles::CreateAlias(nullptr), 16385);
    EXPECT_EQ(ZORMemHandles::Handles.capacity, 32768);

    while (ZORMemHandles::Handles.count < 0xFFFE)
        ZORMemHandles::CreateAlias(nullptr);
    // Growth goes 32768, 49152, and the next step would be 65536, which 16 bits cannot hold, so
    // the capacity stops at 65535.
    EXPECT_EQ(ZORMemHandles::Handles.capacity, 0xFFFF); // the 16-bit count's limit
    zor_test::StdoutCapture out;
    EXPECT_EQ(ZORMemHandles::CreateAlias(nullptr), ZORMemHandles::Null);
    // Starting from 0 shows that the failing MallocPtr itself stores Null. It must also free the
    // 64-byte block it could not attach to a handle, or nobody could reach that block again.
    unsigned short h = 0;
    ZORMemHandles::MallocPtr(h, 64);
    EXPECT_EQ(h, ZORMemHandles::Null);
    EXPECT_EQ(ZORMEMTmp::FreeSize() + zor_testing::GetHeapInfo().topSpace, ZORMEMTmp::Memfree());
    // Both failing calls report, each message with two line ends before and after it, hence four
    // in a row between them.
    EXPECT_EQ(out.text(), std::string(2, '\n') +
                              "ERROR: ZORMemHandles, no handle left ( 65534 in use ).\n\n" +
                              "\n\nERROR: ZORMemHandles, no handle left ( 65534 in use ).\n\n");
    EXPECT_EQ(zor_testing::GetHeapInfo().top, zor_testing::GetHeapInfo().base); // block given back

    unsigned short last = 0xFFFE;
    ZORMemHandles::RemoveAlias(last);
    EXPECT_EQ(ZORMemHandles::CreateAlias(nullptr), 0xFFFE); // a released slot is usable again
}

TEST_F(Handles, AddCheckPtrFindsAnExistingEntry) {
    void* p = ZORMEMTmp::Malloc(24);
    unsigned short a = ZORMemHandles::AddCheckPtr(p);
    EXPECT_EQ(ZORMemHandles::AddCheckPtr(p), a);
    // AddPtr does not search for the pointer, so the same block now has three separate handles.
    unsigned short b = ZORMemHandles::AddPtr(p);
    unsigned short c = ZORMemHandles::AddPtr(p);
    EXPECT_NE(b, c);
    EXPECT_NE(a, b);
}

TEST_F(Handles, OnlyAddPtrAndMallocPtrSetTheHandleFlag) {
    void* raw = ZORMEMTmp::Malloc(32);
    unsigned short alias = ZORMemHandles::CreateAlias(raw);
    EXPECT_FALSE(HeaderWord(raw) & HandleBit);
    EXPECT_EQ(ZORMemHandles::GetPtr(alias), raw);
    unsigned short added = ZORMemHandles::AddPtr(raw);
    EXPECT_TRUE(HeaderWord(raw) & HandleBit);
    unsigned short made;
    ZORMemHandles::MallocPtr(made, 32);
    EXPECT_TRUE(HeaderWord(ZORMemHandles::GetPtr(made)) & HandleBit);
    int x = 0;
    unsigned short outside = ZORMemHandles::AddPtr(&x); // any pointer is accepted
    EXPECT_EQ(ZORMemHandles::GetPtr(outside), &x);

    ZORMemHandles::RemoveHandle(added); // clears the flag, keeps the block
    EXPECT_FALSE(HeaderWord(raw) & HandleBit);
    EXPECT_TRUE(ZORMEMTmp::IsValid(raw));
    ZORMemHandles::RemoveAlias(alias);
    EXPECT_TRUE(ZORMEMTmp::IsValid(raw));
}

TEST_F(Handles, FreePtrOfABlockWithoutTheHandleFlagClearsCompressed) {
    unsigned short h = ZORMemHandles::CreateAlias(ZORMEMTmp::Malloc(64));
    // This block sits behind the freed one and keeps its 64 bytes from joining the free space at
    // the top of the heap, which FreeSize does not count.
    ZORMEMTmp::Malloc(8);
    ZORMemHandles::FreePtr(h);
    EXPECT_FALSE(zor_testing::GetHeapInfo().compressed);
    EXPECT_EQ(ZORMEMTmp::FreeSize(), 64u);
}

TEST_F(Handles, ReallocPtrKeepsBytesAndDropsTheSwappableFlag) {
    zor_test::TempDir dir(true);
    unsigned short h;
    ZORMemHandles::MallocPtr(h, 32);
    std::memset(ZORMemHandles::GetPtr(h), 0x42, 32);
    ZORMEMTmp::Malloc(8); // keeps the block from growing in place
    ZORMem::SetSwapable(HAny<void>(h));
    ASSERT_TRUE(ZORMem::IsSwapable(HAny<void>(h)));
    // The block has to move, so byte 31, the last of the old contents, shows that all 32 bytes
    // were copied. The new header must carry the handle flag again.
    ZORMemHandles::ReallocPtr(h, 4000);
    unsigned char* p = static_cast<unsigned char*>(ZORMemHandles::GetPtr(h));
    EXPECT_EQ(ZORMem::GetPtrSize(p), 4000u);
    EXPECT_EQ(p[31], 0x42);
    EXPECT_TRUE(HeaderWord(p) & HandleBit);
    EXPECT_FALSE(HeaderWord(p) & SwapBit);

    // Size 0 frees the block but keeps the handle, so the same h can be filled again below.
    ZORMemHandles::ReallocPtr(h, 0);
    EXPECT_EQ(ZORMemHandles::GetPtr(h), nullptr);
    ZORMemHandles::ReallocPtr(h, 16); // an empty handle allocates
    EXPECT_EQ(ZORMem::GetPtrSize(ZORMemHandles::GetPtr(h)), 16u);
}

TEST_F(Handles, ReallocPtrOfAVolatileHandleRegistersItAgain) {
    unsigned short h;
    ZORMemHandles::MallocPtr(h, 32);
    ZORMEMTmp::Malloc(8);
    ASSERT_TRUE(ZORMem::SetVolatile(HAny<void>(h)));
    ZORMemHandles::ReallocPtr(h, 2000);
    void* p = ZORMemHandles::GetPtr(h);
    EXPECT_TRUE(HeaderWord(p) & VolatileBit);
    // The count stays at 1 because the new block's registration replaces the old one. A count of 2
    // would mean a stale entry for the freed block.
    EXPECT_EQ(zor_testing::GetHeapInfo().volatileCount, 1u);
    ZORMemHandles::FreePtr(h);
    EXPECT_EQ(zor_testing::GetHeapInfo().volatileCount, 0u);
}

TEST_F(Handles, RemovingAVolatileHandleDropsItsRegistration) {
    unsigned short h;
    ZORMemHandles::MallocPtr(h, 32);
    void* p = ZORMemHandles::GetPtr(h);
    ASSERT_TRUE(ZORMem::SetVolatile(HAny<void>(h)));
    // The block outlives its handle here, so its volatile registration has to be removed
    // explicitly. p was read beforehand because h becomes Null.
    ZORMemHandles::RemoveHandle(h);
    EXPECT_EQ(zor_testing::GetHeapInfo().volatileCount, 0u);
    EXPECT_FALSE(ZORMem::IsVolatile(p));
    EXPECT_TRUE(ZORMEMTmp::IsValid(p));
}

TEST_F(Handles, ThePinMarkIsMaskedOnRead) {
    unsigned short h;
    ZORMemHandles::MallocPtr(h, 16);
    void* p = ZORMemHandles::GetPtr(h);
    // Sets the bit directly in the slot, so this test depends on masking in GetPtr and not on
    // SetPinned.
    ZORMemHandles::Handles.items[h - 1].entry |= ZORMemHandles::PinBit;
    EXPECT_EQ(ZORMemHandles::GetPtr(h), p);
    EXPECT_EQ(Entry(h) & ZORMemHandles::PinBit, ZORMemHandles::PinBit);
    ZORMemHandles::FreePtr(h);
    // The whole word is cleared, mark included, so the next block in this slot does not start out
    // pinned.
    EXPECT_EQ(Entry(h), 0u);
}

TEST_F(Handles, VoidPointerEntryOperations) {
    ZORMemHandles::Array::VoidPointer e{};
    int x = 0;
    // The casts select the assignment: a pointer is stored as its address, an unsigned short as
    // FreeBit plus the number.
    e = static_cast<const void*>(&x);
    EXPECT_EQ(e.entry, reinterpret_cast<uintptr_t>(&x));
    e = static_cast<unsigned short>(7);
    EXPECT_EQ(e.entry, ZORMemHandles::FreeBit + 7);
    struct Case {
        uintptr_t entry;
        unsigned short h;
        bool valid;
    } cases[] = {{0xFFFF, 0, true}, {5, 6, true}, {5, 5, false}, {5, 0, false}, {0, 1, true}};
    for (const Case& c : cases) {
        e.entry = c.entry;
        EXPECT_EQ(e.isValidHandle(c.h), c.valid) << c.entry << " " << c.h;
    }
}

// Counts destructor runs, so the test can tell destroying an object from merely freeing its
// memory.
struct Thing : ZORHeapObject {
    static int destroyed;
    virtual ~Thing() { ++destroyed; }
};
int Thing::destroyed = 0;

TEST_F(Handles, SmartHandlesShareOneHandleAndReleaseExplicitly) {
    HAny<int> none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getPtr(), nullptr);

    int* block = static_cast<int*>(ZORMEMTmp::Malloc(4 * sizeof(int)));
    HSimple<int> a(block);
    // Copying duplicates the handle number, not the block, so a write through one is seen through
    // the other.
    HSimple<int> copy = a;
    EXPECT_TRUE(a == copy);
    copy[2] = 17;
    EXPECT_EQ(a.getPtr()[2], 17);
    EXPECT_TRUE(HeaderWord(block) & HandleBit);
    HAny<void> asVoid = a;
    EXPECT_EQ(asVoid.handle(), a.handle());
    // Handles are not counted: this frees the block at once although copy and asVoid still exist,
    // so neither may be dereferenced afterwards.
    a.release();
    EXPECT_FALSE(ZORMEMTmp::IsValid(block));
    EXPECT_EQ(a.handle(), ZORMemHandles::Null);

    HClass<Thing> t(new Thing);
    ASSERT_TRUE(t.isValid());
    Thing::destroyed = 0;
    // destroy sets the handle to Null, so the number is kept to show below that the slot was
    // released and is handed out next.
    unsigned short slot = t.handle();
    t.destroy();
    EXPECT_EQ(Thing::destroyed, 1);
    EXPECT_EQ(t.handle(), ZORMemHandles::Null);
    EXPECT_EQ(ZORMemHandles::CreateAlias(nullptr), slot);
}

} // namespace
