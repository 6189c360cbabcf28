// ZORMem's block flags (volatile, swappable, movable) and block queries.
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>

#include "heap_internal.h"

using namespace zor_heap;

namespace {

// The block of a handle, swapped in if needed; null unless a used block of the heap.
unsigned char* BlockOf(HAny<void> h) {
    void* p = ZORMemHandles::GetPtr(h.h);
    return IsUsedBlock(p) ? Bytes(p) : nullptr;
}

unsigned char* UsedBlock(const void* p) {
    return IsUsedBlock(p) ? Bytes(p) : nullptr;
}

bool MakeVolatile(unsigned char* p, uintptr_t entry) {
    // A block that is already volatile is refused, so a second call neither adds another list
    // entry nor reports success.
    if (!p || (HeaderOf(p) & VolatileFlag)) return false;
    if (!VolatileListRoom()) return false;
    AppendVolatile(entry);
    // Volatile and swappable exclude each other: the swap flag is dropped here, and SetSwapable
    // turns a volatile block away.
    SetFlags(p, VolatileFlag, SwapFlag);
    return true;
}

// A header that could belong to a block: used, or free without other flags, at least one
// unit long, its trailer equal and its end inside the heap.
bool Plausible(const unsigned char* q) {
    if (q < H.base + 4 || q + 4 > H.top || (reinterpret_cast<uintptr_t>(q) % Unit)) return false;
    // The header sits in the four bytes before q, so the bounds test above must pass before it is
    // read.
    uint32_t h = HeaderOf(q);
    uint32_t s = h & SizeMask;
    if ((h & FreeFlag) && (h & (VolatileFlag | SwapFlag | HandleFlag))) return false;
    if (s < Unit || q + s + 4 > H.top) return false;
    return Load32(q + s) == h;
}

} // namespace

void ZORMem::SetSwapable(HAny<void> h) {
    unsigned char* p = BlockOf(h);
    if (!p) return;
    uint32_t w = HeaderOf(p);
    if ((w & HandleFlag) && !(w & (SwapFlag | VolatileFlag))) SetFlags(p, SwapFlag, 0);
}

void ZORMem::ClrSwapable(HAny<void> h) {
    unsigned char* p = BlockOf(h);
    if (p && (HeaderOf(p) & SwapFlag)) SetFlags(p, 0, SwapFlag);
}

bool ZORMem::IsSwapable(HAny<void> h) {
    // Even this query goes through BlockOf, so asking about a swapped-out block brings it back
    // into memory.
    unsigned char* p = BlockOf(h);
    return p && (HeaderOf(p) & SwapFlag);
}

void ZORMem::ClrMovable(HAny<void> h) {
    unsigned char* p = BlockOf(h);
    // SetSwapable demands HandleFlag, so a block that loses it must lose the swap flag too.
    if (p && (HeaderOf(p) & HandleFlag)) SetFlags(p, 0, HandleFlag | SwapFlag);
}

bool ZORMem::SetVolatile(void*& p) {
    // The list entry is the address of the caller's variable, not of the block. The variable must
    // therefore stay where it is while registered, and ClrVolatile must be given the same variable
    // to find the entry.
    return MakeVolatile(UsedBlock(p), reinterpret_cast<uintptr_t>(&p));
}

bool ZORMem::SetVolatile(HAny<void> h) {
    if (!h.isValid()) return false;
    return MakeVolatile(BlockOf(h), VolatileEntryOfHandle(h.h));
}

void ZORMem::ClrVolatile(void*& p) {
    unsigned char* b = UsedBlock(p);
    if (!b || !(HeaderOf(b) & VolatileFlag)) return;
    RemoveVolatileEntry(reinterpret_cast<uintptr_t>(&p));
    SetFlags(b, 0, VolatileFlag);
}

void ZORMem::ClrVolatile(HAny<void> h) {
    if (!h.isValid()) return;
    unsigned char* b = BlockOf(h);
    // The entry is removed even if the handle no longer leads to a used block; only clearing the
    // flag needs one.
    RemoveVolatileEntry(VolatileEntryOfHandle(h.h));
    if (b && (HeaderOf(b) & VolatileFlag)) SetFlags(b, 0, VolatileFlag);
}

bool ZORMem::IsVolatile(const void* p) {
    unsigned char* b = UsedBlock(p);
    return b && (HeaderOf(b) & VolatileFlag);
}

unsigned ZORMem::GetPtrSize(const void* p) {
    unsigned char* b = UsedBlock(p);
    // This is the block's own size, rounded up to Unit when it was allocated, so it can exceed the
    // size requested. Anything but a used block gives 0.
    return b ? SizeOf(b) : 0;
}

unsigned ZORMem::GetLatentFreePtrSize(const void* p) {
    unsigned char* b = UsedBlock(p);
    return b ? LatentFree(b) : 0;
}

void* ZORMem::GetBase(const void* ptr) {
    if (!H.usable) return nullptr;
    const unsigned char* x = static_cast<const unsigned char*>(ptr);
    if (x < H.base || x >= H.top) return nullptr;
    // A pointer to a block's start is answered at once, without the neighbour checks made below.
    if (reinterpret_cast<uintptr_t>(x) % Unit == 0 && Plausible(x))
        return const_cast<unsigned char*>(x);
    unsigned char* q =
        Bytes(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(x) & ~uintptr_t(Unit - 1)));
    for (; q >= H.base + 4; q -= Unit) {
        if (!Plausible(q)) continue;
        // Data inside a block can happen to look like a header with a matching trailer. A
        // candidate found by stepping back therefore counts only if the blocks before and after
        // it, where they exist, look right too. Free blocks pass as well as used ones.
        if (!IsFirst(q) && !Plausible(PrevOf(q))) continue;
        if (!IsLast(q) && !Plausible(NextOf(q))) continue;
        return q;
    }
    return nullptr;
}

void ZORMem::SetPtrData(const void*, const void*) {}
void* ZORMem::GetPtrData(const void*) {
    return nullptr;
}
void ZORMem::CheckEnd(unsigned) {}
