// Heap internals shared by heap.cpp, handles.cpp, swap.cpp and flags.cpp: the block
// layout, the heap state and the operations the files call in each other.
//
// Block layout: a 4-byte header before the data pointer P and a 4-byte copy of it (the
// trailer) right after the data. The data size is a multiple of the unit (the pointer
// size), so with the heap base placed 4 bytes below a unit boundary every data pointer is
// unit-aligned and a block occupies size + 8 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zor/error.h>
#include <zor/handles.h>

namespace zor_heap {

// Blocks are whole units: a free block's body holds its forward and backward links, so a
// unit is a pointer wide, and 8 bytes where pointers are narrower (the browser's wasm32).
constexpr unsigned Unit = sizeof(void*) < 8 ? 8 : unsigned(sizeof(void*));
constexpr unsigned TagBytes = 8;               // header + trailer
constexpr unsigned SplitMin = Unit + TagBytes; // smallest remainder worth a new block
constexpr uint64_t MaxHeap = uint64_t(1) << 30;

// Header bits.
constexpr uint32_t FreeFlag = 1u;
constexpr uint32_t VolatileFlag = 2u;
constexpr uint32_t SizeMask = 0x3FFFFFFCu;
constexpr uint32_t SwapFlag = 0x40000000u;
constexpr uint32_t HandleFlag = 0x80000000u;

// Free-chain links and class entries: 32-bit offsets of data pointers from the heap
// base with bit 31 set; 0x80000000 ends the chain. A class entry is 0 (class empty),
// 0xFFFFFFFF (its first block heads the chain) or the link of the block before it.
constexpr uint32_t LinkBit = 0x80000000u;
constexpr uint32_t ChainEnd = 0x80000000u;
constexpr uint32_t ClassHead = 0xFFFFFFFFu;

// Volatile list entries: the address of the owner's pointer variable (a positive
// value), or VolatileHandleBit + handle for a volatile handle.
constexpr uintptr_t VolatileHandleBit = ZORMemHandles::FreeBit;

// Free blocks smaller than IndexedLimit are kept in one list per exact size (the first of
// each size in firstOfSize, a bitmap of the sizes present); larger ones in the sorted list
// from freeChain to freeTail with its class entries (heap_chain.h).
constexpr uint32_t IndexedLimit = 8192;
constexpr unsigned IndexedBuckets = IndexedLimit / Unit;
static_assert(IndexedBuckets % 64 == 0 && IndexedBuckets / 64 <= 32, "one summary bit a word");

struct State {
    unsigned char* block = nullptr; // from the C run time
    uint64_t size = 0;              // bytes asked for
    unsigned char* base = nullptr;  // first block header
    unsigned char* top = nullptr;   // where the next top block's header goes
    unsigned char* end = nullptr;   // end of the usable region
    bool installed = false;
    bool usable = false;
    bool closed = false;
    bool compressed = false;

    uint32_t freeChain = ChainEnd;             // head of the large blocks (the smallest of them)
    uint32_t freeTail = ChainEnd;              // last (the largest block)
    uint32_t classEntry[32] = {};              // for the classes of the large blocks
    uint32_t firstOfSize[IndexedBuckets] = {}; // ChainEnd for a size without blocks
    uint64_t sizeBits[IndexedBuckets / 64] = {};
    uint32_t sizeWords = 0; // bit w set when sizeBits[w] is not 0
    uint32_t sink = 0;      // takes the stores the chain makes for a missing neighbour

    bool requestPending = false;
    bool requestDone = false;
    unsigned requestSize = 0;
    unsigned volatileCursor = 0;

    uintptr_t* volatileList = nullptr; // an ordinary engine-heap block
    unsigned volatileCount = 0;
    unsigned volatileCapacity = 0;
    bool holdList = false; // no shrinking while Compress keeps addresses of free blocks

    const void* notDeletable[64] = {};
    int notDeletableCount = 0;
};

extern State H;

inline uint32_t Load32(const unsigned char* a) {
    uint32_t v;
    std::memcpy(&v, a, 4);
    return v;
}
inline void Store32(unsigned char* a, uint32_t v) {
    std::memcpy(a, &v, 4);
}

inline unsigned char* Bytes(const void* p) {
    return static_cast<unsigned char*>(const_cast<void*>(p));
}
inline uint32_t HeaderOf(const unsigned char* p) {
    return Load32(p - 4);
}
inline uint32_t SizeOf(const unsigned char* p) {
    return HeaderOf(p) & SizeMask;
}
inline void SetTags(unsigned char* p, uint32_t word) {
    Store32(p - 4, word);
    Store32(p + (word & SizeMask), word);
}
// The block after p (its data pointer); equals top + 4 when p is the last block.
inline unsigned char* NextOf(unsigned char* p) {
    return p + SizeOf(p) + TagBytes;
}
// The block before p, through its trailer; only when p is not the first block.
inline unsigned char* PrevOf(unsigned char* p) {
    return p - TagBytes - (Load32(p - 8) & SizeMask);
}
inline bool IsFirst(const unsigned char* p) {
    return p - 4 == H.base;
}
inline bool IsLast(const unsigned char* p) {
    return p + SizeOf(p) + 4 == H.top;
}

// Installed, usable, not closed, not going down.
inline bool HeapOpen() {
    return H.usable && !H.closed && !ZORError::GoingDown;
}
// The largest data size a new top block can have (0 when the heap is not open).
inline uint32_t TopSpace() {
    if (!HeapOpen()) return 0;
    intptr_t room = H.end - H.top - intptr_t(TagBytes);
    return room > 0 ? uint32_t(room) : 0;
}

// p is the data pointer of a block inside the heap whose header and trailer agree.
inline bool IsBlock(const void* q) {
    const unsigned char* p = static_cast<const unsigned char*>(q);
    if (!H.usable || p < H.base + 4 || p >= H.top || (reinterpret_cast<uintptr_t>(p) % Unit))
        return false;
    uint32_t h = HeaderOf(p);
    uint32_t s = h & SizeMask;
    if (s < Unit || uint64_t(s) > H.size || p + s + 4 > H.top) return false;
    return Load32(p + s) == h;
}
inline bool IsUsedBlock(const void* p) {
    return IsBlock(p) && !(HeaderOf(Bytes(p)) & FreeFlag);
}
inline void SetFlags(unsigned char* p, uint32_t set, uint32_t clear) {
    SetTags(p, (HeaderOf(p) & ~clear) | set);
}

// --- handle-table entries (layout in zor/handles.h), decoded here only ---
inline bool IsFreeSlot(uintptr_t e) {
    return (e & ZORMemHandles::FreeBit) != 0;
}
inline bool IsSwapped(uintptr_t e) {
    return !IsFreeSlot(e) && (e & 1);
}
// The data pointer an entry holds, the pin mark dropped; null when it holds none (empty,
// free slot, swapped out).
inline unsigned char* BlockOfEntry(uintptr_t e) {
    if (e & (ZORMemHandles::FreeBit | 1)) return nullptr;
    return reinterpret_cast<unsigned char*>(e & ~ZORMemHandles::PinBit);
}

// --- volatile-list entries, decoded here only ---
inline uintptr_t VolatileEntryOfHandle(unsigned short h) {
    return VolatileHandleBit + h;
}
inline uintptr_t VolatileEntryOfVariable(void*& variable) {
    return reinterpret_cast<uintptr_t>(&variable);
}
struct VolatileRef {
    unsigned short handle; // the volatile handle, or Null for a pointer variable
    void** variable;       // the owner's pointer variable, or null for a handle
};
inline VolatileRef DecodeVolatile(uintptr_t e) {
    if (e & VolatileHandleBit) return {static_cast<unsigned short>(e & 0xFFFF), nullptr};
    return {ZORMemHandles::Null, reinterpret_cast<void**>(e)};
}
// What an entry designates now: the handle's block in memory or the variable's pointer;
// null when the handle is invalid, empty or swapped out, or the variable is null.
inline unsigned char* VolatileTarget(uintptr_t e);

// --- heap.cpp ---
void Install();
// Installs a heap of `bytes` bytes: takes the block from the C run time and prints the
// banner. Used at load and by the test seam.
void InstallWithSize(uint64_t bytes);
inline void EnsureInstalled() {
    if (!H.installed) Install();
}
// Frees a used block (volatile registrations dropped, neighbours merged or the top
// lowered); does not count it in FreeCount.
void FreeBlock(unsigned char* p);
// Unused heap room of at least `bytes` exists without releasing anything.
bool HasRoomFor(uint64_t bytes);
// Size of the largest free block (0 when none).
uint32_t LargestFree();

// --- heap_volatile.cpp: the volatile list ---
bool VolatileListRoom(); // one more entry fits (growing the list if needed)
void AppendVolatile(uintptr_t entry);
bool RemoveVolatileEntry(uintptr_t entry);
// Gives back list capacity no longer needed (not while Compress holds the list).
void ShrinkVolatileList();
// The block a list entry designates, or null when the entry no longer holds a volatile
// block (variable cleared or reassigned, handle emptied).
unsigned char* VolatileEntryBlock(uintptr_t e);
// Frees what a list entry holds, the entry first, so that the list always shrinks.
void DiscardVolatileEntry(uintptr_t e);
// Drops every list entry that designates block p.
void DropVolatileRefs(unsigned char* p);
// Pressure step 1: discards volatile blocks; true when the pending request was served.
bool DiscardVolatile();
// Size of the free area freeing p would create (its size plus free neighbours).
uint32_t LatentFree(unsigned char* p);

// --- handles.cpp ---
// The entry value of handle h's slot, or 0 for an invalid handle.
inline uintptr_t& EntryOf(unsigned short h) {
    return ZORMemHandles::Handles.items[h - 1].entry;
}
inline unsigned char* VolatileTarget(uintptr_t e) {
    const VolatileRef r = DecodeVolatile(e);
    if (r.variable) return Bytes(*r.variable);
    return ZORMemHandles::IsValid(r.handle) ? BlockOfEntry(EntryOf(r.handle)) : nullptr;
}
// The first handle whose entry holds data pointer p (the pin mark ignored); Null if none.
unsigned short FindHandleOf(const void* p);
void ResetHandleTable();

// --- swap.cpp ---
// Makes room for `size` bytes by swapping swappable handle blocks out.
bool MakeRoom(unsigned size);
void DeleteSwapFile(uintptr_t entry);
void SwapOutHandle(unsigned short h);
void ResetSwapState();
uintptr_t SwapCounter();

} // namespace zor_heap
