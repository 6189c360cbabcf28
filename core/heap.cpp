// The engine heap: installation at library load, allocation (best fit from the free chain
// of heap_chain.h, else at the top), the memory pressure sequence, freeing, resizing,
// volatile raw-pointer blocks and the heap queries. The volatile list lives in
// heap_volatile.cpp, compaction in heap_compact.cpp, the test seam in heap_testing.cpp.
#include <zor/error.h>
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/system.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"
#include "heap_chain.h"
#include "heap_internal.h"
#include "zor_platform.h"

// Defined (C linkage, non-zero) by a program that wants the load banner kept off a
// standard output that is not a terminal; absent in games.
extern "C" __attribute__((weak)) const int zor_quiet_load_banner;

static_assert(zor_heap::Unit >= 8, "free blocks keep a forward and a backward link");

int ZORMem::MallocCount = 0;
int ZORMem::FreeCount = 0;
int ZORMem::GlobalSize = 0;

namespace zor_heap {

// Blocks lie end to end from H.base to H.top, and the room from there to H.end belongs to none.
// Each block's data stands between a 4-byte header and an equal 4-byte trailer holding size and
// flags. Free blocks also keep their chain links in the data area.
State H;

namespace {

constexpr uint64_t IllegalSize = uint64_t(1) << 31;

uint64_t RoundUp(unsigned size) {
    // The sum is made in 64 bits so that a request near 4 GB cannot wrap round to a small size. A
    // request of 0 stays 0, and 1 becomes Unit.
    return (uint64_t(size) + Unit - 1) & ~uint64_t(Unit - 1);
}

// --- allocation -------------------------------------------------------------------------

void PrintFailure(const char* what, uint64_t size, const char* file, unsigned line, bool located) {
    std::FILE* to = ZORReportStream();
    if (located)
        std::fprintf(
            to,
            "\n\nERROR: ZORMEMTmp::Malloc, %s\nDEBUG: File: %s, Line: %u\nDEBUG: size: %llu\n\n",
            what, file ? file : "", line, static_cast<unsigned long long>(size));
    else
        std::fprintf(to, "\n\nERROR: ZORMEMTmp::Malloc, %s\nDEBUG: size: %llu\n\n", what,
                     static_cast<unsigned long long>(size));
    std::fflush(to);
}

[[gnu::noinline, gnu::cold]] void* IllegalRequest(uint64_t size, const char* file, unsigned line,
                                                  bool located) {
    PrintFailure("Illegal size.", size, file, line, located);
    zor_core::FatalStop();
    return nullptr;
}

// Neither a free block nor the top serves the request: the pressure sequence, then best
// fit and the top again after each step that made room.
[[gnu::noinline]] void* AllocateUnderPressure(uint32_t s, const char* file, unsigned line,
                                              bool located) {
    for (;;) {
        // ChainInsert and CheckTopDone compare new room with this size and set requestDone once a
        // single free block or the top can hold it.
        H.requestSize = s;
        H.requestPending = true;
        H.requestDone = false;
        // The steps run in this order and stop at the first that reports success, so hooks run
        // only when no volatile block was discarded, and MakeRoom only when the hooks gave
        // nothing.
        bool served = DiscardVolatile() || zor_core::RunCleanUpHooks(s) || MakeRoom(s);
        H.requestPending = false;
        H.requestSize = 0;
        // The steps above run other code, so the heap may have been closed meanwhile.
        if (!HeapOpen()) return nullptr;
        if (!served) {
            PrintFailure("There is not enough memory available.", s, file, line, located);
            zor_core::FatalStop();
            return nullptr;
        }
        // A step that made room may still have left no single piece big enough. In that case the
        // loop starts another round with requestDone cleared.
        if (unsigned char* p = BestFit(s)) return p;
        if (s <= TopSpace()) return TopAlloc(s);
    }
}

// Allocate once the request is counted and no small block fits it.
[[gnu::noinline]] void* AllocateBeyondSmall(uint32_t s, const char* file, unsigned line,
                                            bool located) {
    if (unsigned char* p = BestFitLarge(s)) return p;
    if (s <= TopSpace()) return TopAlloc(s);
    return AllocateUnderPressure(s, file, line, located);
}

[[gnu::noinline]] void* AllocateSlowly(unsigned request, const char* file, unsigned line,
                                       bool located) {
    if (__builtin_expect(!H.installed, 0)) Install();
    const uint64_t size = RoundUp(request);
    if (size == 0 || !HeapOpen()) return nullptr;
    if (__builtin_expect(size >= IllegalSize, 0)) return IllegalRequest(size, file, line, located);
    ++ZORMem::MallocCount;
    const uint32_t s = uint32_t(size);
    if (unsigned char* p = BestFit(s)) return p;
    if (s <= TopSpace()) return TopAlloc(s);
    return AllocateUnderPressure(s, file, line, located);
}

// The common case inline: an installed open heap and a small request, served from the
// lists of exact sizes; anything else takes AllocateSlowly, with the same checks in full.
inline void* Allocate(unsigned request, const char* file, unsigned line, bool located) {
    const uint64_t size = RoundUp(request);
    if (__builtin_expect(!H.installed || size - 1 >= IndexedLimit - 1 || !HeapOpen(), 0))
        return AllocateSlowly(request, file, line, located);
    ++ZORMem::MallocCount;
    const uint32_t s = uint32_t(size);
    if (unsigned char* p = TakeSmall(s)) return p;
    return AllocateBeyondSmall(s, file, line, located);
}

// Steps of Realloc that keep the block where it is; false when it has to move.
bool ResizeInPlace(unsigned char* p, uint64_t size) {
    const uint32_t h = HeaderOf(p);
    const uint32_t flags = h & ~SizeMask;
    const uint32_t old = h & SizeMask;
    if (size >= IllegalSize) return false;
    const uint32_t s = uint32_t(size);
    // The last block can grow into the room above it or shrink and give the rest back, simply by
    // moving H.top to just behind its new trailer.
    if (IsLast(p) && p + size + 4 <= H.end) {
        SetTags(p, flags | s);
        H.top = p + s + 4;
        CheckTopDone();
        return true;
    }
    if (s < old) {
        // A rest below SplitMin cannot stand as a block of its own, so the block keeps its old
        // size and the call still succeeds.
        if (old - s >= SplitMin) SplitUsed(p, old, s, flags);
        return true;
    }
    if (!IsLast(p)) {
        unsigned char* n = NextOf(p);
        // Joining two blocks also frees the trailer and header between them. A block of 64 bytes
        // followed by a free one of 48 can therefore grow to 64 + 48 + 8 = 120.
        if ((HeaderOf(n) & FreeFlag) && uint64_t(old) + SizeOf(n) + TagBytes >= s) {
            // The neighbour must leave the chain first, since its links lie in the area that is
            // about to become data.
            ChainUnlink(n);
            SplitUsed(p, old + SizeOf(n) + TagBytes, s, flags);
            return true;
        }
    }
    return false;
}

// A block about to move loses its volatile registration and swappable flag first, so
// that the allocation making room for its copy cannot discard or swap it meanwhile.
void DetachForMove(unsigned char* p) {
    if (HeaderOf(p) & VolatileFlag) {
        // All references to the block go, whichever variable or handle registered it, so a
        // volatile block moved by plain Realloc ends up as an ordinary one.
        DropVolatileRefs(p);
        SetFlags(p, 0, VolatileFlag);
    }
    if (HeaderOf(p) & SwapFlag) SetFlags(p, 0, SwapFlag);
}

void* Resize(void* ptr, unsigned request, const char* file, unsigned line, bool located) {
    EnsureInstalled();
    if (!HeapOpen()) return nullptr;
    if (!ptr) return Allocate(request, file, line, located);
    if (request == 0) {
        ZORMEMTmp::Free(ptr);
        return nullptr;
    }
    if (!IsUsedBlock(ptr)) return nullptr; // not a block of this heap
    unsigned char* p = Bytes(ptr);
    const uint64_t size = RoundUp(request);
    const uint32_t old = SizeOf(p);
    // A return of p means the caller's pointer still holds. Only growth can get past this line, as
    // ResizeInPlace settles every smaller size.
    if (size == old || ResizeInPlace(p, size)) return p;
    DetachForMove(p);
    void* q = Allocate(request, file, line, located);
    // On failure the old block stays allocated with its contents, but it has already lost its
    // volatile and swappable flags.
    if (!q) return nullptr;
    // The new block is larger than the old one, so copying all the old bytes cannot overrun it.
    std::memcpy(q, p, old);
    ZORMEMTmp::Free(p);
    return q;
}

void MallocVolatileImpl(void*& p, unsigned size, const char* file, unsigned line, bool located) {
    p = Allocate(size, file, line, located);
    // If the list has no room, the caller still gets the block, only as an ordinary one that will
    // not be discarded.
    if (!p || !VolatileListRoom()) return;
    AppendVolatile(VolatileEntryOfVariable(p));
    SetFlags(Bytes(p), VolatileFlag, SwapFlag);
}

bool NotDeletable(const void* p) {
    for (int i = 0; i < H.notDeletableCount; ++i)
        if (H.notDeletable[i] == p) return true;
    return false;
}

void FreeVolatileImpl(void*& p) {
    if (!HeapOpen() || !p || NotDeletable(p)) return;
    // The variable's entry is removed, and p is nulled below, even if p does not point to a used
    // block. A pointer on the not-deletable list is left entirely alone.
    RemoveVolatileEntry(VolatileEntryOfVariable(p));
    if (IsUsedBlock(p)) {
        FreeBlock(Bytes(p));
        ++ZORMem::FreeCount;
    }
    p = nullptr;
}

void ReallocVolatileImpl(void*& p, unsigned size, const char* file, unsigned line, bool located) {
    if (!p) return MallocVolatileImpl(p, size, file, line, located);
    if (size == 0) return FreeVolatileImpl(p);
    EnsureInstalled();
    if (!HeapOpen() || !IsUsedBlock(p)) return;
    unsigned char* old = Bytes(p);
    const uint32_t oldSize = SizeOf(old);
    const uint64_t want = RoundUp(size);
    if (want == oldSize || ResizeInPlace(old, want)) return;
    // The variable is registered anew by MallocVolatileImpl, so its old entry has to go first.
    RemoveVolatileEntry(VolatileEntryOfVariable(p));
    DetachForMove(old);
    MallocVolatileImpl(p, size, file, line, located);
    if (!p) {
        // MallocVolatileImpl has overwritten p with null, so the old address is put back and the
        // data stays reachable, though no longer volatile.
        p = old;
        return;
    }
    std::memcpy(p, old, std::min<uint64_t>(oldSize, want));
    ZORMEMTmp::Free(old);
}

} // namespace

uint32_t LargestFree() {
    return LargestFreeSize();
}

// The banner is left off a standard output that is not a terminal when the program asks
// for it by defining zor_quiet_load_banner (see zor/heap.h): a tool's output in a pipe
// then holds only what it was asked for.
bool QuietBanner() {
    return &zor_quiet_load_banner != nullptr && zor_quiet_load_banner != 0 &&
           !zor_platform::IsTerminal(stdout);
}

void InstallWithSize(uint64_t bytes) {
    H.size = bytes;
    H.block = bytes ? static_cast<unsigned char*>(std::malloc(bytes)) : nullptr;
    if (!H.block) {
        unsigned long long kb = bytes / 1024;
        std::fprintf(
            stderr,
            "\nERROR: unable to alloc %llu [ kBytes ] memory.\n       You need at least %llu "
            "[ kBytes ] of FREE XMS memory.\n",
            kb, kb + 2048);
        std::fprintf(stderr, "       There are only %llu [ kBytes ] of free XMS memory.\n",
                     static_cast<unsigned long long>(zor_platform::FreePages()) * 4);
        std::fflush(stderr);
        H.usable = false;
        return;
    }
    uintptr_t first =
        ((reinterpret_cast<uintptr_t>(H.block) + 4 + Unit - 1) & ~uintptr_t(Unit - 1)) - 4;
    H.base = H.top = reinterpret_cast<unsigned char*>(first);
    uintptr_t limit = reinterpret_cast<uintptr_t>(H.block) + bytes;
    H.end = H.base + (limit > first ? ((limit - first) & ~uintptr_t(Unit - 1)) : 0);
    H.freeChain = H.freeTail = ChainEnd;
    std::memset(H.classEntry, 0, sizeof H.classEntry);
    std::fill(std::begin(H.firstOfSize), std::end(H.firstOfSize), ChainEnd);
    std::memset(H.sizeBits, 0, sizeof H.sizeBits);
    H.sizeWords = 0;
    H.usable = true;
    H.closed = false;
    if (QuietBanner()) return;
    std::printf("ZORMemory manager installed: %u [ kBytes ] free", TopSpace() / 1024);
    std::fflush(stdout);
    std::printf(".\n");
    std::fflush(stdout);
}

namespace {

// Library load installs the heap before any game code runs.
const bool installedAtLoad = (Install(), true);

} // namespace

[[gnu::noinline, gnu::cold]] void Install() {
    if (H.installed) return;
    H.installed = true;
    H.compressed = false;
    uint64_t bytes;
    unsigned kilobytes = 0;
    if (zor_core::ReadConfiguredMemory(kilobytes)) {
        bytes = uint64_t(kilobytes) * 1024;
    } else {
        uint64_t pages = zor_platform::FreePages();
        bytes = pages > 256 ? (pages - 256) * 4096 : 0;
    }
    InstallWithSize(std::min(bytes, MaxHeap));
    zor_core::ReadStartupSettings();
}

namespace {
// FreeBlock for a block without the volatile flag, whose header h has just been read. The
// neighbour before is found through its trailer, which equals its header.
// The last block: the top comes down to it, or to a free block before it.
[[gnu::noinline]] void FreeLast(unsigned char* p) {
    H.top = p - 4;
    if (!IsFirst(p)) {
        const uint32_t t = Load32(p - 8);
        if (t & FreeFlag) {
            unsigned char* q = p - TagBytes - (t & SizeMask);
            ChainUnlink(q, t & SizeMask);
            H.top = q - 4;
        }
    }
    CheckTopDone();
}

// FreePlain for a block that is not the last, with a neighbour or the merged block large.
[[gnu::noinline]] void FreeMerging(unsigned char* p, uint32_t size) {
    unsigned char* const n = p + size + TagBytes;
    unsigned char* start = p;
    const uint32_t hn = HeaderOf(n);
    if (hn & FreeFlag) {
        ChainUnlink(n, hn & SizeMask);
        size += (hn & SizeMask) + TagBytes;
    }
    if (!IsFirst(p)) {
        const uint32_t t = Load32(p - 8);
        if (t & FreeFlag) {
            const uint32_t qs = t & SizeMask;
            start = p - TagBytes - qs;
            ChainUnlink(start, qs);
            size += qs + TagBytes;
        }
    }
    SetTags(start, size | FreeFlag);
    ChainInsert(start, size);
}

// Both neighbours' tags are read first: when the merged block is small, so are its parts,
// and only the lists of exact sizes are touched.
[[gnu::always_inline]] inline void FreePlain(unsigned char* p, uint32_t h) {
    const uint32_t size = h & SizeMask;
    unsigned char* const n = p + size + TagBytes;
    if (__builtin_expect(n - 4 == H.top, 0)) return FreeLast(p);
    const uint32_t hn = HeaderOf(n);
    const uint32_t t = p - 4 == H.base ? 0 : Load32(p - 8);
    const uint32_t after = (hn & FreeFlag) ? (hn & SizeMask) + TagBytes : 0;
    const uint32_t before = (t & FreeFlag) ? (t & SizeMask) + TagBytes : 0;
    const uint32_t total = size + after + before;
    if (__builtin_expect(total >= IndexedLimit, 0)) return FreeMerging(p, size);
    if (after) ChainUnlinkSmall(n, after - TagBytes);
    unsigned char* const start = p - before;
    if (before) ChainUnlinkSmall(start, before - TagBytes);
    SetTags(start, total | FreeFlag);
    ChainInsertSmall(start, total);
}

[[gnu::noinline]] void FreeVolatileBlock(unsigned char* p) {
    SetFlags(p, 0, VolatileFlag);
    DropVolatileRefs(p); // may resize the list block, so neighbours are read afterwards
    // The header is read again because the copy the caller holds still has the volatile flag.
    FreePlain(p, HeaderOf(p));
}

inline void FreeUsed(unsigned char* p, uint32_t h) {
    if (__builtin_expect(h & VolatileFlag, 0))
        FreeVolatileBlock(p);
    else
        FreePlain(p, h);
}
} // namespace

void FreeBlock(unsigned char* p) {
    // This checks nothing and leaves FreeCount alone: the caller must pass a used block and do the
    // counting.
    FreeUsed(p, HeaderOf(p));
}

bool HasRoomFor(uint64_t bytes) {
    // A request needs one unbroken piece, so the larger of the two counts and not their sum: 4 MB
    // at the top and a free block of 3 MB do not serve 5 MB.
    return std::max<uint64_t>(TopSpace(), LargestFree()) >= bytes;
}

uint32_t LatentFree(unsigned char* p) {
    // This is the size the area would have after freeing the block: its own plus that of each free
    // neighbour and the tags between them. Nothing is changed.
    uint32_t size = SizeOf(p);
    if (!IsFirst(p)) {
        unsigned char* q = PrevOf(p);
        if (HeaderOf(q) & FreeFlag) size += SizeOf(q) + TagBytes;
    }
    if (!IsLast(p)) {
        unsigned char* n = NextOf(p);
        if (HeaderOf(n) & FreeFlag) size += SizeOf(n) + TagBytes;
    }
    return size;
}

} // namespace zor_heap

using namespace zor_heap;

// --- ZORMEMTmp --------------------------------------------------------------------------

void* ZORMEMTmp::Malloc(unsigned size) {
    return Allocate(size, nullptr, 0, false);
}
void* ZORMEMTmp::Malloc(unsigned size, char* file, unsigned line) {
    return Allocate(size, file, line, true);
}
void* ZORMEMTmp::Realloc(void* p, unsigned size) {
    return Resize(p, size, nullptr, 0, false);
}
void* ZORMEMTmp::Realloc(void* p, unsigned size, char* file, unsigned line) {
    return Resize(p, size, file, line, true);
}

void ZORMEMTmp::Free(void* p) {
    if (!HeapOpen() || !p || NotDeletable(p) || !IsUsedBlock(p)) return;
    ++ZORMem::FreeCount; // first, so that the freeing's own slow paths are tail calls
    FreeUsed(Bytes(p), HeaderOf(Bytes(p)));
}
void ZORMEMTmp::Free(void* p, char*, unsigned) {
    Free(p);
}

void ZORMEMTmp::MallocVolatile(void*& p, unsigned size) {
    MallocVolatileImpl(p, size, nullptr, 0, false);
}
void ZORMEMTmp::MallocVolatile(void*& p, unsigned size, char* file, unsigned line) {
    MallocVolatileImpl(p, size, file, line, true);
}
void ZORMEMTmp::ReallocVolatile(void*& p, unsigned size) {
    ReallocVolatileImpl(p, size, nullptr, 0, false);
}
void ZORMEMTmp::ReallocVolatile(void*& p, unsigned size, char* file, unsigned line) {
    ReallocVolatileImpl(p, size, file, line, true);
}
void ZORMEMTmp::FreeVolatile(void*& p) {
    FreeVolatileImpl(p);
}
void ZORMEMTmp::FreeVolatile(void*& p, char*, unsigned) {
    FreeVolatileImpl(p);
}

void ZORMEMTmp::AddNotDeletable(const void* p) {
    // The list holds 64 pointers, and further ones are dropped silently. Adding the same pointer
    // twice takes two places.
    if (H.notDeletableCount < 64) H.notDeletable[H.notDeletableCount++] = p;
}

void ZORMEMTmp::RemoveNotDeletable(const void* p) {
    for (int i = 0; i < H.notDeletableCount; ++i) {
        if (H.notDeletable[i] != p) continue;
        for (int j = i + 1; j < H.notDeletableCount; ++j)
            H.notDeletable[j - 1] = H.notDeletable[j];
        --H.notDeletableCount;
        // Only the first match is removed, so a pointer added twice stays protected until it is
        // removed twice.
        return;
    }
}

namespace {
// Walks the blocks from the start; the used block whose data, extended by `slack` bytes,
// contains p.
unsigned char* WalkFind(const void* ptr, unsigned slack) {
    if (!H.usable) return nullptr;
    const unsigned char* x = static_cast<const unsigned char*>(ptr);
    if (x < H.base || x >= H.top) return nullptr;
    for (unsigned char* p = H.base + 4; p < H.top; p = NextOf(p)) {
        if (!IsBlock(p)) return nullptr; // inconsistent: stop rather than wander
        // Blocks are visited in rising order, so once x lies before this header no later block can
        // contain it; it was in a free block or in a trailer.
        if (x < p - 4) return nullptr;
        if (!(HeaderOf(p) & FreeFlag) && x >= p && x < p + SizeOf(p) + slack) return p;
    }
    return nullptr;
}
} // namespace

bool ZORMEMTmp::IsValid(const void* p) {
    // A pointer anywhere inside the data counts as valid, not just the block's start. The search
    // walks the heap block by block, so its cost grows with their number.
    return WalkFind(p, 0) != nullptr;
}
void* ZORMEMTmp::FindBase(const void* p) {
    // The slack of 4 takes in the trailer: for a block of 32 bytes, offsets 0 to 35 lead to its
    // start, where IsValid accepts 0 to 31.
    return WalkFind(p, 4);
}

unsigned ZORMEMTmp::FreeSize() {
    if (!H.usable) return 0;
    uint64_t total = 0;
    ForEachInChain([&](const unsigned char* p) { total += SizeOf(p); });
    return unsigned(total);
}

unsigned ZORMEMTmp::Memfree() {
    // This is a total over scattered pieces; use GetLargestBlock to learn what a single request
    // can get.
    return FreeSize() + TopSpace();
}

unsigned ZORMEMTmp::GetLargestBlock() {
    return std::max<unsigned>(TopSpace(), H.usable ? LargestFree() : 0);
}

void ZORMEMTmp::ShowUsed(bool) {}
void ZORMEMTmp::DumpMem() {}
void ZORMEMTmp::Check(const char*) {}
void ZORMEMTmp::UpdateList() {}

// This and the three functions below return the pointer without looking at the heap, so a non-null
// result says nothing about the block.
void* __findHeapBase(const void* p, const char*, const char*, const char*, int) {
    return const_cast<void*>(p);
}
void* __findBase(const void* p, const char*, const char*, const char*, int) {
    return const_cast<void*>(p);
}
void* __isValidHeap(const void* p, unsigned, const char*, const char*, const void*, const char*,
                    int) {
    return const_cast<void*>(p);
}
void* __isValid(const void* p, unsigned, const char*, const char*, const void*, const char*, int) {
    return const_cast<void*>(p);
}

// --- the core library's view ------------------------------------------------------------

namespace zor_core {

void InstallMemoryManager() {
    zor_heap::Install();
}
bool HeapUsable() {
    return H.usable;
}
void CloseHeap() {
    // Only the flag is set; the heap's memory is not released here.
    H.closed = true;
}
bool RequestDone() {
    // A clean-up hook can ask this while it frees memory to learn whether the pending request
    // already fits. The answer stands until the next pressure round clears it.
    return H.requestDone;
}

} // namespace zor_core
