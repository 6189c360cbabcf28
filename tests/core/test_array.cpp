// The array templates: chunk and step arithmetic, the buffer's handle, flags and pin mark,
// order after removal and destruction of elements in place.
#include <gtest/gtest.h>
#include <zor/array.h>
#include <zor/mem.h>

#include <new>
#include <vector>

#include "../../core/heap_testing.h"
#include "test_support.h"

namespace {

template <class A> bool Swapable(const A& a) {
    return ZORMem::IsSwapable(HAny<void>(a.handle()));
}
template <class A> bool PinMark(const A& a) {
    return (ZORMemHandles::Handles.items[a.handle() - 1].entry & ZORMemHandles::PinBit) != 0;
}
template <class A> void Append(A& a, int value) {
    ASSERT_TRUE(a.insert(a.size(), 1));
    a.data()[a.size() - 1] = value;
}
template <class A> std::vector<int> Values(const A& a) {
    return std::vector<int>(a.data(), a.data() + a.size());
}

TEST(ArrayChunks, ChunkOf16GrowsAndShrinksByWholeChunks) {
    ZORArray<int, 16> a;
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.handle(), ZORMemHandles::Null);
    for (int i = 0; i < 17; ++i) {
        Append(a, i);
        EXPECT_EQ(a.capacity(), i < 16 ? 16 : 32) << "after " << i + 1;
    }
    a.remove(16, 1);
    EXPECT_EQ(a.capacity(), 16);
    a.remove(0, 15);
    EXPECT_EQ(a.capacity(), 16);
    unsigned short h = a.handle();
    EXPECT_TRUE(ZORMemHandles::IsValid(h));
    a.remove(0, 1);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.handle(), ZORMemHandles::Null);
    EXPECT_EQ(ZORMemHandles::GetPtr(h), nullptr); // released
}

TEST(ArrayChunks, CapacityTable) {
    // ZORArray<T, 1> always has capacity = count; several elements at once take as many
    // chunks as they need.
    ZORArray<int, 1> one;
    for (int n : {1, 2, 5}) {
        ASSERT_TRUE(one.insert(0, n));
        EXPECT_EQ(one.capacity(), one.size());
    }
    one.remove(2, 3);
    EXPECT_EQ(one.capacity(), 5);
    ZORArray<int, 16> many;
    ASSERT_TRUE(many.insert(0, 40));
    EXPECT_EQ(many.capacity(), 48);
    many.remove(0, 25);
    EXPECT_EQ(many.capacity(), 16);
    EXPECT_TRUE(many.setCapacity(20));
    EXPECT_EQ(many.capacity(), 32);
    using A16 = ZORArray<int, 16>;
    EXPECT_EQ(A16::Chunks(0), 0);
    EXPECT_EQ(A16::Chunks(16), 1);
    EXPECT_EQ(A16::Chunks(17), 2);
}

TEST(ArrayStep, StepOfTwoGrows0246) {
    ZORStepArray<int, 2> a;
    std::vector<int> caps{a.capacity()};
    for (int i = 0; i < 6; ++i) {
        Append(a, i);
        caps.push_back(a.capacity());
    }
    EXPECT_EQ(caps, (std::vector<int>{0, 2, 2, 4, 4, 6, 6}));
    a.remove(0, 3);
    EXPECT_EQ(a.capacity(), 4);
    ASSERT_TRUE(a.insert(0, 5));
    EXPECT_EQ(a.capacity(), 8);
}

TEST(ArrayStep, RefusesOutOfRangeInsertsAndIgnoresBadRemoves) {
    ZORStepArray<int, 2> a;
    EXPECT_FALSE(a.insert(1, 1));
    EXPECT_FALSE(a.insert(-1, 1));
    Append(a, 7);
    a.remove(1, 1);
    a.remove(-1, 1);
    a.remove(0, 0);
    EXPECT_EQ(Values(a), (std::vector<int>{7}));
}

TEST(ArrayOrder, RemovingAndInsertingInTheMiddleKeepsTheOrder) {
    ZORArray<int, 4> a;
    for (int i = 0; i < 10; ++i)
        Append(a, i);
    a.remove(3, 4);
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2, 7, 8, 9}));
    ASSERT_TRUE(a.insert(1, 2));
    a.data()[1] = 40;
    a.data()[2] = 41;
    EXPECT_EQ(Values(a), (std::vector<int>{0, 40, 41, 1, 2, 7, 8, 9}));
    a.remove(5, 100); // limited to the end
    EXPECT_EQ(Values(a), (std::vector<int>{0, 40, 41, 1, 2}));
}

TEST(ArrayFlags, SwappableAfterResizeButNotDuringAWalk) {
    ZORArray<int, 2> a;
    Append(a, 1);
    EXPECT_TRUE(Swapable(a));
    EXPECT_FALSE(PinMark(a));

    int* p = a.begin();
    EXPECT_EQ(p, a.data());
    EXPECT_FALSE(Swapable(a));
    EXPECT_TRUE(PinMark(a));
    a.begin(); // walks nest
    a.end();
    EXPECT_FALSE(Swapable(a));
    EXPECT_TRUE(PinMark(a));
    // A resize during the walk keeps the buffer pinned.
    Append(a, 2);
    Append(a, 3);
    EXPECT_FALSE(Swapable(a));
    EXPECT_TRUE(PinMark(a));
    a.end();
    EXPECT_TRUE(Swapable(a));
    EXPECT_FALSE(PinMark(a));
    EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));

    // A pin mark present before the walk stays; a buffer that was not swappable stays so.
    ZORMem::ClrSwapable(HAny<void>(a.handle()));
    ZORMemHandles::Handles.items[a.handle() - 1].entry |= ZORMemHandles::PinBit;
    a.begin();
    a.end();
    EXPECT_TRUE(PinMark(a));
    EXPECT_FALSE(Swapable(a));
    ZORMemHandles::Handles.items[a.handle() - 1].entry &= ~ZORMemHandles::PinBit;
    Append(a, 4);
    Append(a, 5); // resized: swappable again
    EXPECT_TRUE(Swapable(a));
}

// Elements that live on the engine heap are destroyed through their deleting destructor,
// whose Free of the element's address must be ignored.
struct HeapElement : ZORHeapObject {
    static int destroyed;
    int value;
    explicit HeapElement(int v) : value(v) {}
    virtual ~HeapElement() { ++destroyed; }
};
int HeapElement::destroyed = 0;

struct PlainElement {
    static int destroyed;
    int value;
    ~PlainElement() { ++destroyed; }
};
int PlainElement::destroyed = 0;

TEST(ArrayElements, DestroyedInPlaceOnRemoveAndWithTheArray) {
    HeapElement::destroyed = PlainElement::destroyed = 0;
    {
        ZORArray<HeapElement, 4> heap;
        ZORStepArray<PlainElement, 2> plain;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(heap.insert(i, 1));
            ::new (heap.data() + i) HeapElement(i);
            ASSERT_TRUE(plain.insert(i, 1));
            new (plain.data() + i) PlainElement{i};
        }
        heap.remove(0, 2); // the first element lies at the start of the buffer block
        plain.remove(0, 2);
        EXPECT_EQ(HeapElement::destroyed, 2);
        EXPECT_EQ(PlainElement::destroyed, 2);
        ASSERT_EQ(heap.size(), 4);
        EXPECT_TRUE(ZORMEMTmp::IsValid(heap.data())); // the buffer was not freed
        const int kept[] = {2, 3, 4, 5};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(heap.data()[i].value, kept[i]);
            EXPECT_EQ(plain.data()[i].value, kept[i]);
        }
    }
    EXPECT_EQ(HeapElement::destroyed, 6);
    EXPECT_EQ(PlainElement::destroyed, 6);
}

// Under memory pressure the heap swaps swappable blocks out; a buffer being walked is
// passed over, and one that is not comes back with its contents when read.
TEST(ArrayFlags, APinnedBufferIsNotSwappedOutUnderPressure) {
    zor_test::TempDir dir(true); // the SWAP folder goes here
    zor_testing::ReinstallHeap(64 * 1024);
    {
        // Two 28 KB buffers, the walked one first in the heap: both are candidates for
        // swapping, and without the pin the first would go.
        ZORArray<unsigned char, 512> walked, idle;
        ASSERT_TRUE(walked.insert(0, 28 * 1024));
        ASSERT_TRUE(idle.insert(0, 28 * 1024));
        std::memset(walked.data(), 'w', 28 * 1024);
        std::memset(idle.data(), 'i', 28 * 1024);
        auto entry = [](const auto& a) {
            return ZORMemHandles::Handles.items[a.handle() - 1].entry;
        };

        walked.begin();
        void* big = ZORMEMTmp::Malloc(26 * 1024); // more than the top holds
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(entry(walked) & 1, 0u) << "the walked buffer stays in memory";
        EXPECT_EQ(entry(idle) & 1, 1u) << "the other one was swapped out";
        EXPECT_EQ(walked.data()[28 * 1024 - 1], 'w');
        walked.end();
        ZORMEMTmp::Free(big);
        const unsigned char* back = idle.data(); // swapped in
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), 28 * 1024),
                  std::string(28 * 1024, 'i'));
    }
    zor_testing::ReinstallHeap(64 * 1024 * 1024);
}

} // namespace
