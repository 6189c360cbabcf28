// The volatile list: one entry per volatile block (the owner's pointer variable or the
// volatile handle), grown and shrunk in steps of 64 entries, and the first step of the
// pressure sequence, which discards volatile blocks.
#include <zor/handles.h>
#include <zor/heap.h>

#include <cstring>

#include "core_internal.h"
#include "heap_internal.h"

namespace zor_heap {

namespace {

constexpr unsigned VolatileStep = 64;

void RemoveVolatileAt(unsigned i) {
    std::memmove(H.volatileList + i, H.volatileList + i + 1,
                 (H.volatileCount - i - 1) * sizeof(uintptr_t));
    --H.volatileCount;
}

} // namespace

void DiscardVolatileEntry(uintptr_t e) {
    RemoveVolatileEntry(e);
    const VolatileRef r = DecodeVolatile(e);
    if (r.variable)
        ZORMEMTmp::FreeVolatile(*r.variable);
    else
        ZORMemHandles::FreePtr(r.handle);
}

void ShrinkVolatileList() {
    if (H.holdList) return;
    if (H.volatileCount == 0) {
        void* list = H.volatileList;
        H.volatileList = nullptr;
        H.volatileCapacity = 0;
        ZORMEMTmp::Free(list);
        return;
    }
    while (H.volatileCapacity >= H.volatileCount + VolatileStep) {
        unsigned cap = H.volatileCapacity - VolatileStep;
        void* q = ZORMEMTmp::Realloc(H.volatileList, unsigned(cap * sizeof(uintptr_t)));
        if (!q) return;
        H.volatileList = static_cast<uintptr_t*>(q);
        H.volatileCapacity = cap;
    }
}

// The block a list entry designates, or null when the entry no longer holds a volatile
// block (variable cleared or reassigned, handle emptied).
unsigned char* VolatileEntryBlock(uintptr_t e) {
    unsigned char* p = VolatileTarget(e);
    if (!p || !IsUsedBlock(p) || !(HeaderOf(p) & VolatileFlag)) return nullptr;
    return p;
}

// Drops every list entry that designates block p.
void DropVolatileRefs(unsigned char* p) {
    bool removed = false;
    for (unsigned i = 0; i < H.volatileCount;) {
        if (VolatileTarget(H.volatileList[i]) == p) {
            RemoveVolatileAt(i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (removed) ShrinkVolatileList();
}

// Pressure step 1: discard a volatile block that alone makes enough room, else discard
// blocks in ring order until the request is served or the list is empty.
bool DiscardVolatile() {
    const unsigned n = H.volatileCount;
    for (unsigned i = 0; i < n && H.volatileCount > 0; ++i) {
        unsigned idx = H.volatileCursor++ % H.volatileCount;
        uintptr_t e = H.volatileList[idx];
        unsigned char* p = VolatileEntryBlock(e);
        if (!p) {
            RemoveVolatileEntry(e);
            continue;
        }
        if (LatentFree(p) >= H.requestSize) {
            DiscardVolatileEntry(e);
            return H.requestDone;
        }
    }
    while (H.volatileCount > 0 && !H.requestDone) {
        uintptr_t e = H.volatileList[H.volatileCursor % H.volatileCount];
        if (VolatileEntryBlock(e))
            DiscardVolatileEntry(e);
        else
            RemoveVolatileEntry(e);
    }
    return H.requestDone;
}

bool VolatileListRoom() {
    if (H.volatileCount < H.volatileCapacity) return true;
    const unsigned cap = H.volatileCapacity + VolatileStep;
    const uint64_t bytes = uint64_t(cap) * sizeof(uintptr_t);
    if (!HasRoomFor(bytes)) return false;
    void* q = ZORMEMTmp::Realloc(H.volatileList, unsigned(bytes));
    if (!q) return false;
    H.volatileList = static_cast<uintptr_t*>(q);
    H.volatileCapacity = cap;
    return true;
}

void AppendVolatile(uintptr_t entry) {
    H.volatileList[H.volatileCount++] = entry;
}

bool RemoveVolatileEntry(uintptr_t entry) {
    for (unsigned i = 0; i < H.volatileCount; ++i) {
        if (H.volatileList[i] != entry) continue;
        RemoveVolatileAt(i);
        ShrinkVolatileList();
        return true;
    }
    return false;
}

} // namespace zor_heap

using namespace zor_heap;

namespace zor_core {

void ClearVolatileList() {
    for (unsigned i = 0; i < H.volatileCount; ++i) {
        unsigned char* p = VolatileTarget(H.volatileList[i]);
        if (p && IsUsedBlock(p)) SetFlags(p, 0, VolatileFlag);
    }
    H.volatileCount = 0;
    ShrinkVolatileList();
}

} // namespace zor_core
