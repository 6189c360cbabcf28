// The handle table: 16-bit handles designating engine-heap blocks, slots reused last-in
// first-out, the table grown in steps of 16384 entries on the C run-time heap.
#include <zor/error.h>
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heap_internal.h"

ZORMemHandles::Array ZORMemHandles::Handles = {nullptr, 0, 0};
unsigned ZORMemHandles::NGetPtr = 0;
unsigned ZORMemHandles::NAddCheckPtr = 0;

namespace zor_heap {

namespace {

// A handle is the slot index plus one, which leaves 0xFFFF free to mark the end of the free chain.
constexpr unsigned MaxHandles = 0xFFFE; // handle values 1..0xFFFE
// Growth in steps of 16384 would reach 65536 on the fourth step, which wraps to 0 in 16 bits; the
// capacity is cut to 65535 instead.
constexpr unsigned MaxEntries = 0xFFFF; // what the 16-bit capacity can count
// The table's own state beside ZORMemHandles::Handles: the most recently released slot,
// head of the chain of free slots (0xFFFF: none).
struct TableState {
    unsigned short freeSlot = 0xFFFF;
};
TableState table;

using Entry = ZORMemHandles::Array::VoidPointer;

// A slot for `value`: the most recently released one, else a new one at the end.
unsigned short TakeSlot(const void* value) {
    auto& t = ZORMemHandles::Handles;
    if (table.freeSlot != 0xFFFF) {
        unsigned short idx = table.freeSlot;
        // A free slot stores the index of the next free one in its low 16 bits. After handles 5
        // and then 9 are released, the head is 8 and slot 8 holds 4, so 9 is handed out first,
        // then 5.
        table.freeSlot = static_cast<unsigned short>(t.items[idx].entry & 0xFFFF);
        t.items[idx] = value;
        return static_cast<unsigned short>(idx + 1);
    }
    if (t.count >= MaxHandles) {
        std::fprintf(ZORReportStream(),
                     "\n\nERROR: ZORMemHandles, no handle left ( %u in use ).\n\n", MaxHandles);
        std::fflush(ZORReportStream());
        return ZORMemHandles::Null;
    }
    if (unsigned(t.count) + 1 > t.capacity) {
        unsigned cap = unsigned(t.capacity) + ZORMemHandles::Growth;
        if (cap > MaxEntries) cap = MaxEntries;
        // The old table stays in use until the copy is complete, so a failed allocation loses no
        // handles. Growth moves the entries: references into the table do not survive this
        // function.
        Entry* grown = static_cast<Entry*>(std::malloc(cap * sizeof(Entry)));
        if (!grown) {
            std::fputs("\n\nERROR: ZORMemHandles, the handle table cannot grow.\n\n",
                       ZORReportStream());
            std::fflush(ZORReportStream());
            return ZORMemHandles::Null;
        }
        if (t.count) std::memcpy(grown, t.items, t.count * sizeof(Entry));
        std::free(t.items);
        t.items = grown;
        t.capacity = static_cast<unsigned short>(cap);
    }
    t.items[t.count] = value;
    return ++t.count;
}

// The handle must be valid and its slot not yet free, which the callers check; a second release
// would link the slot to itself.
void ReleaseSlot(unsigned short& h) {
    ZORMemHandles::Handles.items[h - 1] = table.freeSlot;
    table.freeSlot = static_cast<unsigned short>(h - 1);
    h = ZORMemHandles::Null;
}

// Drops the handle's volatile registration (the list entry and the block's flag).
void DropVolatileHandle(unsigned short h, unsigned char* block) {
    // The block's flag is cleared just when this handle's entry was really in the list, so
    // dropping an unregistered alias does not touch a registration made through another handle.
    if (RemoveVolatileEntry(VolatileEntryOfHandle(h)) && block && IsUsedBlock(block))
        SetFlags(block, 0, VolatileFlag);
}

} // namespace

unsigned short FindHandleOf(const void* p) {
    auto& t = ZORMemHandles::Handles;
    const uintptr_t want = reinterpret_cast<uintptr_t>(p);
    for (unsigned i = 0; i < t.count; ++i) {
        uintptr_t e = t.items[i].entry;
        // Free and swapped slots hold no block address and are passed over. If several handles
        // share the block, the lowest one is returned.
        if (!IsFreeSlot(e) && !IsSwapped(e) &&
            BlockOfEntry(e) == reinterpret_cast<unsigned char*>(want))
            return static_cast<unsigned short>(i + 1);
    }
    return ZORMemHandles::Null;
}

void ResetHandleTable() {
    // The array and its capacity are kept for reuse. The free chain must be emptied together with
    // the count, or TakeSlot would hand out slots beyond the end.
    ZORMemHandles::Handles.count = 0;
    table = TableState();
}

} // namespace zor_heap

using namespace zor_heap;

unsigned short ZORMemHandles::AddPtr(const void* p) {
    EnsureInstalled();
    unsigned short h = TakeSlot(p);
    // A pointer that is not a used block of this heap still gets a handle, but has no header to
    // mark.
    if (h != Null && IsUsedBlock(p)) SetFlags(Bytes(p), HandleFlag, 0);
    return h;
}

unsigned short ZORMemHandles::AddCheckPtr(const void* p) {
    const uintptr_t want = reinterpret_cast<uintptr_t>(p);
    for (unsigned i = 0; i < Handles.count; ++i)
        if (Handles.items[i].entry == want) return static_cast<unsigned short>(i + 1);
    return AddPtr(p);
}

// Unlike AddPtr this leaves the block's flags alone.
unsigned short ZORMemHandles::CreateAlias(const void* p) {
    return TakeSlot(p);
}

void ZORMemHandles::MallocPtr(unsigned short& h, unsigned size) {
    void* p = ZORMEMTmp::Malloc(size);
    h = TakeSlot(p);
    // A full table frees the new block again. A failed allocation, by contrast, still yields a
    // valid handle, one that holds null.
    if (h == Null) {
        ZORMEMTmp::Free(p);
        return;
    }
    if (p) SetFlags(Bytes(p), HandleFlag, 0);
}

void* ZORMemHandles::GetPtrSlow(unsigned short h) {
    if (!IsValid(h)) return nullptr;
    Entry& e = Handles.items[h - 1];
    if (IsFreeSlot(e.entry)) return nullptr;
    if (IsSwapped(e.entry)) {
        e.swapIn();
        // The handle is checked again and the slot is then read by index, not through `e`, which
        // would dangle if the table had grown during the swap-in.
        if (!IsValid(h)) return nullptr;
    }
    return BlockOfEntry(Handles.items[h - 1].entry);
}

// Replaces the entry alone: the former block is not freed, and neither block's flags change.
bool ZORMemHandles::SetPtr(unsigned short h, const void* p) {
    if (!IsValid(h)) return false;
    Handles.items[h - 1] = p;
    return true;
}

void ZORMemHandles::FreePtr(unsigned short h) {
    if (!IsValid(h)) return;
    uintptr_t& slot = EntryOf(h);
    const uintptr_t e = slot;
    if ((e & ~PinBit) == 0 || IsFreeSlot(e)) return;
    // The slot is emptied before the block goes, but it stays reserved: the handle now gives null
    // until RemoveHandle releases it.
    slot = 0;
    // The low bit marks a swapped entry, whose contents are in a file and not in the heap.
    if (e & 1) {
        DeleteSwapFile(e);
        return;
    }
    unsigned char* p = BlockOfEntry(e);
    if (!IsUsedBlock(p)) return; // not a block of this heap: nothing to free
    if (HeaderOf(p) & HandleFlag)
        SetFlags(p, 0, HandleFlag | SwapFlag);
    else
        H.compressed = false;
    if (HeaderOf(p) & VolatileFlag) DropVolatileHandle(h, p);
    ZORMEMTmp::Free(p);
}

void ZORMemHandles::ReallocPtr(unsigned short h, unsigned size) {
    if (!IsValid(h)) return;
    unsigned char* p = Bytes(GetPtr(h));
    bool wasVolatile = false;
    if (p && IsUsedBlock(p)) {
        // The marks come off before the block can move, and are put on the resulting block
        // afterwards.
        SetFlags(p, 0, HandleFlag | SwapFlag);
        if (HeaderOf(p) & VolatileFlag) {
            DropVolatileHandle(h, p);
            wasVolatile = true;
        }
    }
    void* r = ZORMEMTmp::Realloc(p, size);
    if (!IsValid(h)) return;
    Handles.items[h - 1] = r;
    if (!r) return;
    SetFlags(Bytes(r), HandleFlag, 0);
    // If the volatile list has no room, the block simply stays non-volatile.
    if (wasVolatile && VolatileListRoom()) {
        AppendVolatile(VolatileEntryOfHandle(h));
        SetFlags(Bytes(r), VolatileFlag, SwapFlag);
    }
}

// Releases the handle but not the block, which stays allocated without its handle marks. Swapped
// contents are deleted with their file.
void ZORMemHandles::RemoveHandle(unsigned short& h) {
    if (!IsValid(h)) return;
    const uintptr_t e = EntryOf(h);
    if (IsFreeSlot(e)) return;
    if (IsSwapped(e)) {
        DeleteSwapFile(e);
    } else if (unsigned char* p = BlockOfEntry(e)) {
        if (IsUsedBlock(p)) {
            SetFlags(p, 0, HandleFlag | SwapFlag);
            if (HeaderOf(p) & VolatileFlag) DropVolatileHandle(h, p);
        }
    }
    ReleaseSlot(h);
}

// HandleFlag stays set, unlike in RemoveHandle, because the block may still be held through its
// main handle.
void ZORMemHandles::RemoveAlias(unsigned short& h) {
    if (!IsValid(h)) return;
    const uintptr_t e = EntryOf(h);
    if (IsFreeSlot(e)) return;
    // A volatile registration through this handle cannot outlive the slot.
    DropVolatileHandle(h, BlockOfEntry(e));
    ReleaseSlot(h);
}
