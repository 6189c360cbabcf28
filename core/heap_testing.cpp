// The heap's test seam: re-installation with a chosen size (every subsystem reset) and the
// invariant checks. Compiled only into the test twin of mem_kt7w (libmem_kt7w.so.0 in the
// build's lib/testing folder), never into the installed library.
#include <zor/error.h>
#include <zor/handles.h>
#include <zor/heap.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core_internal.h"
#include "heap_chain.h"
#include "heap_internal.h"
#include "heap_testing.h"

using namespace zor_heap;

namespace zor_testing {

// Rebuilds the heap at a chosen size and inspects its state for tests. Re-installation resets the
// surrounding subsystems, replaces the shared state H and installs afresh, so pointers and handles
// from the old heap are dead afterwards. The checker first walks the blocks by address, gathering
// free and volatile ones, then holds the free lists and the volatile list against what the walk
// found. It stops at the first broken rule and reports it as text. The remaining functions return
// snapshots as addresses, offsets from the heap base and raw header words.
void ReinstallHeap(uint64_t bytes) {
    zor_core::ResetHooks();
    zor_core::ResetErrorTrace();
    zor_heap::ResetHandleTable();
    zor_heap::ResetSwapState();
    std::free(H.block);
    H = State{};
    H.installed = true;
    InstallWithSize(std::min(bytes, MaxHeap));
}

namespace {
// Returns false so that a check can store its message and leave in one statement; a null why just
// drops the text.
bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}
std::string Hex(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}
} // namespace

// Returns true for an unusable heap, which has no blocks to check. The order matters: the list
// checks compare against frees and volatiles, which are complete only once the block walk has
// reached the top.
bool CheckHeap(std::string* why) {
    if (!H.usable) return true;
    std::vector<unsigned char*> frees;
    std::vector<unsigned char*> volatiles;
    bool prevFree = false;
    unsigned char* p = H.base + 4;
    // p is a data pointer, 4 bytes past its header, so a sound walk ends at top + 4. One 16-byte
    // block at the base takes 24 bytes: p goes from base + 4 to base + 28, and top is base + 24.
    while (p < H.top + 4) {
        if (p + 4 > H.top) return Fail(why, "block header runs past the top at " + Hex(p));
        uint32_t h = HeaderOf(p);
        uint32_t s = h & SizeMask;
        if (s < Unit || s % Unit) return Fail(why, "bad size at " + Hex(p));
        if (p + s + 4 > H.top) return Fail(why, "block runs past the top at " + Hex(p));
        // The trailer is read only after the size is known to stay below the top, so a damaged
        // size cannot lead the read outside the heap.
        if (Load32(p + s) != h) return Fail(why, "header differs from trailer at " + Hex(p));
        if (h & FreeFlag) {
            if (h & (VolatileFlag | SwapFlag | HandleFlag))
                return Fail(why, "free block with flags at " + Hex(p));
            // Freeing merges free neighbours, so two in a row mean that a merge was missed.
            if (prevFree) return Fail(why, "two free blocks touch at " + Hex(p));
            frees.push_back(p);
        } else {
            if ((h & SwapFlag) && !(h & HandleFlag))
                return Fail(why, "swappable without handle flag at " + Hex(p));
            if ((h & SwapFlag) && (h & VolatileFlag))
                return Fail(why, "volatile and swappable at " + Hex(p));
            if (h & VolatileFlag) volatiles.push_back(p);
        }
        prevFree = h & FreeFlag;
        p += s + TagBytes;
    }
    if (p != H.top + 4) return Fail(why, "blocks do not end at the top");
    // A free block at the end is given back by lowering the top, so the last block must be a used
    // one.
    if (prevFree) return Fail(why, "a free block ends the heap");
    if (H.top > H.end) return Fail(why, "top beyond the end");

    // The small sizes: each listed size's blocks, newest first, linked both ways but for
    // the first one's back link.
    std::vector<unsigned char*> chain;
    // A bucket number is the block size divided by Unit. With 8-byte units, 24-byte blocks are in
    // bucket 3, which is bit 3 of sizeBits[0].
    for (unsigned bucket = 0; bucket < IndexedBuckets; ++bucket) {
        if (!((H.sizeBits[bucket / 64] >> (bucket % 64)) & 1)) {
            if (H.firstOfSize[bucket] != ChainEnd)
                return Fail(why, "first block named for an unlisted size: " +
                                     std::to_string(bucket * Unit));
            continue;
        }
        unsigned char* prev = nullptr;
        for (uint32_t l = H.firstOfSize[bucket]; l != ChainEnd; l = NextLink(FromLink(l))) {
            if (!(l & LinkBit)) return Fail(why, "chain link without bit 31");
            unsigned char* q = FromLink(l);
            // Ends the loop if links form a cycle: a chain can't hold more blocks than the walk
            // found free.
            if (chain.size() > frees.size()) return Fail(why, "chain longer than the free blocks");
            if (!(HeaderOf(q) & FreeFlag)) return Fail(why, "used block in the chain at " + Hex(q));
            if (SizeOf(q) != bucket * Unit)
                return Fail(why, "block of another size in the list of " +
                                     std::to_string(bucket * Unit) + " bytes at " + Hex(q));
            if (prev && ChainPrev(q) != prev) return Fail(why, "back link wrong at " + Hex(q));
            chain.push_back(q);
            prev = q;
        }
        if (!prev) return Fail(why, "empty size listed: " + std::to_string(bucket * Unit));
    }
    for (unsigned w = 0; w < IndexedBuckets / 64; ++w)
        if (((H.sizeWords >> w) & 1) != (H.sizeBits[w] != 0))
            return Fail(why, "size summary wrong for word " + std::to_string(w));
    // The large blocks: sizes non-decreasing, links both ways, the class entries.
    unsigned char* prev = nullptr;
    // Marks where the large blocks start in chain, because the class entries are worked out from
    // those alone.
    const size_t small = chain.size();
    for (uint32_t l = H.freeChain; l != ChainEnd; l = NextLink(FromLink(l))) {
        if (!(l & LinkBit)) return Fail(why, "chain link without bit 31");
        unsigned char* q = FromLink(l);
        if (chain.size() > frees.size()) return Fail(why, "chain longer than the free blocks");
        if (!(HeaderOf(q) & FreeFlag)) return Fail(why, "used block in the chain at " + Hex(q));
        if (SizeOf(q) < IndexedLimit)
            return Fail(why, "small block in the large list at " + Hex(q));
        // prev is null for the head, so its back link has to read as null too.
        if (ChainPrev(q) != prev) return Fail(why, "back link wrong at " + Hex(q));
        if (prev && SizeOf(prev) > SizeOf(q))
            return Fail(why, "chain out of size order at " + Hex(q));
        chain.push_back(q);
        prev = q;
    }
    if ((prev ? LinkTo(prev) : ChainEnd) != H.freeTail) return Fail(why, "chain tail wrong");
    if (chain.size() != frees.size()) return Fail(why, "chain and free blocks differ in number");
    std::vector<unsigned char*> sorted = chain;
    std::sort(sorted.begin(), sorted.end());
    // The walk gathered frees in address order, so sorting the chain makes the two comparable.
    // Equal counts are not enough: one block chained twice and another missing would pass that
    // test but fail here.
    if (sorted != frees) return Fail(why, "chain does not hold every free block once");
    // Rebuilds the class entries from the list. Sizes never decrease, so a class begins where the
    // class number changes. For blocks A and B of one class followed by C of another, the first
    // entry is ClassHead, the second is the link of B, and absent classes stay 0.
    uint32_t expect[32] = {};
    for (size_t i = small; i < chain.size(); ++i) {
        int k = ClassOf(SizeOf(chain[i]));
        if (i == small || ClassOf(SizeOf(chain[i - 1])) != k)
            expect[k] = i == small ? ClassHead : LinkTo(chain[i - 1]);
    }
    for (int k = 0; k < 32; ++k)
        if (expect[k] != H.classEntry[k])
            return Fail(why, "class entry " + std::to_string(k) + " wrong");

    // Volatile list and volatile blocks match.
    if (H.volatileCount > H.volatileCapacity) return Fail(why, "volatile list overfull");
    // The list's storage is itself a block in this heap, so it must be a valid used block before
    // its entries are read.
    if (H.volatileCapacity && !IsUsedBlock(H.volatileList))
        return Fail(why, "volatile list block invalid");
    std::vector<unsigned char*> listed;
    for (unsigned i = 0; i < H.volatileCount; ++i) {
        unsigned char* b = VolatileEntryBlock(H.volatileList[i]);
        if (!b)
            return Fail(why, "volatile entry " + std::to_string(i) + " holds no volatile block");
        listed.push_back(b);
    }
    std::sort(listed.begin(), listed.end());
    if (std::adjacent_find(listed.begin(), listed.end()) != listed.end())
        return Fail(why, "a volatile block is listed twice");
    // volatiles is already in address order from the walk. Equality means that each block flagged
    // volatile has an entry and each entry designates such a block.
    if (listed != volatiles) return Fail(why, "volatile blocks and list entries differ");
    return true;
}

HeapInfo GetHeapInfo() {
    HeapInfo i{};
    i.base = reinterpret_cast<uintptr_t>(H.base);
    i.top = reinterpret_cast<uintptr_t>(H.top);
    i.end = reinterpret_cast<uintptr_t>(H.end);
    i.topSpace = TopSpace();
    i.volatileCount = H.volatileCount;
    i.volatileCapacity = H.volatileCapacity;
    i.compressed = H.compressed;
    i.swapCounter = zor_heap::SwapCounter();
    i.handleCapacity = ZORMemHandles::Handles.capacity;
    return i;
}

// Offsets are those of data pointers, so the first block is at 4, not 0.
std::vector<BlockInfo> Blocks() {
    std::vector<BlockInfo> out;
    if (!H.usable) return out;
    for (unsigned char* p = H.base + 4; p < H.top; p = NextOf(p))
        out.push_back(BlockInfo{uint64_t(p - H.base), HeaderOf(p)});
    return out;
}

std::vector<uint64_t> FreeChainOrder() {
    std::vector<uint64_t> out;
    if (!H.usable) return out;
    ForEachInChain([&](const unsigned char* p) { out.push_back(uint64_t(p - H.base)); });
    return out;
}

// p must be a data pointer, since the word is read from the 4 bytes before it; the result holds
// the size and the flag bits together.
uint32_t HeaderWord(const void* p) {
    return HeaderOf(static_cast<const unsigned char*>(p));
}

} // namespace zor_testing
