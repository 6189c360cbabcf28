// Test seam of the memory manager. Test programs only: nothing in the engine calls these.
// They re-install the heap with a chosen size (dropping all heap, handle and swap state)
// and check the heap's invariants.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <zor/export.h>

namespace zor_testing {

// Drops the current heap (its C block is released) and resets the core's subsystems: the
// handle table, the volatile list, the clean-up and exit hooks, the error trace and
// GoingDown, the swap-folder state and the swap counter; then installs a fresh heap of
// `bytes` bytes (banner included). The platform layer keeps its replacements (its own
// reset is zor_platform::ResetState).
ZOR_MEM_API void ReinstallHeap(uint64_t bytes);

// Checks that the blocks tile the heap from its base to its top, each header equals its
// trailer, no two free blocks touch and none ends the heap, flags obey their rules, the
// free chain holds every free block exactly once in non-decreasing size order with
// consistent links (each small size's list, then the large blocks), the class entries of
// the large blocks are right, and every volatile-list entry designates
// a volatile block (and every volatile block is listed). On failure, `why` says what.
ZOR_MEM_API bool CheckHeap(std::string* why = nullptr);

struct HeapInfo {
    uintptr_t base; // first block header
    uintptr_t top;  // next top block header
    uintptr_t end;  // end of the usable region
    unsigned topSpace;
    unsigned volatileCount;
    unsigned volatileCapacity;
    bool compressed;
    uintptr_t swapCounter;   // next swap number
    unsigned handleCapacity; // entries allocated in the handle table
};
ZOR_MEM_API HeapInfo GetHeapInfo();

// Every block from the base to the top, in address order: the data pointer's offset from
// the base (the first block's header) and the header word.
struct BlockInfo {
    uint64_t offset;
    uint32_t header;
    bool operator==(const BlockInfo& o) const { return offset == o.offset && header == o.header; }
};
ZOR_MEM_API std::vector<BlockInfo> Blocks();
// The free chain in its order (smallest first, the newest of equal sizes first), as the
// blocks' data offsets from the base.
ZOR_MEM_API std::vector<uint64_t> FreeChainOrder();

// The header word of the block whose data pointer is p.
ZOR_MEM_API uint32_t HeaderWord(const void* p);

// Header bits, as the heap lays them out.
constexpr uint32_t FreeBit = 1u;
constexpr uint32_t VolatileBit = 2u;
constexpr uint32_t SizeBits = 0x3FFFFFFCu;
constexpr uint32_t SwapBit = 0x40000000u;
constexpr uint32_t HandleBit = 0x80000000u;

} // namespace zor_testing
