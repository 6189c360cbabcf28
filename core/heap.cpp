// The engine heap: installation at library load, boundary-tagged blocks, the size-sorted
// free chain with its 32 class entries, allocation at the top, resizing, the memory
// pressure sequence, volatile raw-pointer blocks, compaction and the heap queries.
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
#include <vector>

#include "core_internal.h"
#include "heap_internal.h"
#include "heap_testing.h"
#include "zor_platform.h"

#include <unistd.h>

// Defined (C linkage, non-zero) by a program that wants the load banner kept off a
// standard output that is not a terminal; absent in games.
extern "C" __attribute__((weak)) const int zor_quiet_load_banner;

static_assert(zor_heap::Unit >= 8, "free blocks keep a forward and a backward link");

int ZORMem::MallocCount = 0;
int ZORMem::FreeCount = 0;
int ZORMem::GlobalSize = 0;

namespace zor_heap {

State H;

namespace {

constexpr uint64_t IllegalSize = uint64_t(1) << 31;

uint64_t RoundUp(unsigned size) {
    return (uint64_t(size) + Unit - 1) & ~uint64_t(Unit - 1);
}

// --- the free chain -----------------------------------------------------------------
//
// The chain functions take the block's size from the caller, which has just read its
// header, and read the heap base once: stores into heap words may alias any state, so
// the compiler would otherwise load it again after each one. Links are passed on as
// they are stored, without decoding and encoding them again.

inline unsigned char* FromLink(uint32_t link) {
    return H.base + (link & ~LinkBit);
}
inline uint32_t LinkTo(const unsigned char* p) {
    return LinkBit | uint32_t(p - H.base);
}
inline uint32_t NextLink(const unsigned char* p) {
    return Load32(p);
}
inline uint32_t PrevLink(const unsigned char* p) {
    return Load32(p + 4);
}
inline unsigned char* ChainNext(const unsigned char* p) {
    uint32_t l = NextLink(p);
    return l == ChainEnd ? nullptr : FromLink(l);
}
inline unsigned char* ChainPrev(const unsigned char* p) {
    uint32_t l = PrevLink(p);
    return l == ChainEnd ? nullptr : FromLink(l);
}
inline int ClassOf(uint32_t size) {
    return 31 - __builtin_clz(size);
}
// floor(log2 x) == floor(log2 y) for non-zero sizes, without two bit scans.
inline bool SameClass(uint32_t x, uint32_t y) {
    return (x ^ y) <= (x & y);
}

// The first free block of class k, or null.
inline unsigned char* FirstOfClass(int k) {
    uint32_t e = H.classEntry[k];
    if (e == 0) return nullptr;
    if (e == ClassHead) return FromLink(H.freeChain);
    return ChainNext(FromLink(e));
}

void CheckTopDone() {
    if (H.requestPending && TopSpace() >= H.requestSize) H.requestDone = true;
}

// The first free block of at least `size` bytes, as its link (ChainEnd if none): the
// chain is sorted, so this is the best fit, and of equal blocks the newest. Small sizes
// are found through the exact-size index, larger ones by walking from their class entry.
inline uint32_t FirstLinkAtLeast(uint32_t size) {
    if (__builtin_expect(size < IndexedLimit, 1)) {
        unsigned b = size / Unit;
        unsigned w = b / 64;
        uint64_t bits = H.sizeBits[w] & (~uint64_t(0) << (b % 64));
        for (;;) {
            if (bits) return H.firstOfSize[w * 64 + unsigned(__builtin_ctzll(bits))];
            if (++w == IndexedBuckets / 64) break;
            bits = H.sizeBits[w];
        }
        size = IndexedLimit; // nothing small enough fits: the first large block does
    }
    for (int j = ClassOf(size); j < 32; ++j) {
        unsigned char* b = FirstOfClass(j);
        if (!b) continue;
        while (b && SizeOf(b) < size)
            b = ChainNext(b);
        return b ? LinkTo(b) : ChainEnd;
    }
    return ChainEnd;
}

// Puts free block p of size s (tags already written) into the chain: before the first
// block of at least its size, so the newest of equal blocks comes first.
void ChainInsert(unsigned char* p, uint32_t s) {
    unsigned char* const base = H.base;
    const uint32_t me = LinkBit | uint32_t(p - base);
    const uint32_t bl = FirstLinkAtLeast(s);
    const bool hasB = bl != ChainEnd;
    unsigned char* const b = base + (bl & ~LinkBit);
    const uint32_t al = hasB ? Load32(b + 4) : H.freeTail;
    const bool hasA = al != ChainEnd;
    unsigned char* const a = base + (al & ~LinkBit);
    const uint32_t sa = hasA ? SizeOf(a) : 0;
    const uint32_t sb = hasB ? SizeOf(b) : 0;
    Store32(p, bl);
    Store32(p + 4, al);
    if (hasA)
        Store32(a, me);
    else
        H.freeChain = me;
    if (hasB)
        Store32(b + 4, me);
    else
        H.freeTail = me;
    // p is now the first of its class unless a is of the same class; b, when of a larger
    // class, was the first of it and now follows p. Whether the neighbours share p's class
    // is data-dependent, so the entries are written without branches.
    uint32_t& ek = H.classEntry[ClassOf(s)];
    ek = (hasA && SameClass(sa, s)) ? ek : (hasA ? al : ClassHead);
    if (hasB && !SameClass(sb, s)) H.classEntry[ClassOf(sb)] = me;
    if (s < IndexedLimit) {
        H.firstOfSize[s / Unit] = me;
        H.sizeBits[s / Unit / 64] |= uint64_t(1) << (s / Unit % 64);
    }
    if (__builtin_expect(H.requestPending, 0) && s >= H.requestSize) H.requestDone = true;
}
inline void ChainInsert(unsigned char* p) {
    ChainInsert(p, SizeOf(p));
}

// Takes free block p of size s out of the chain.
void ChainUnlink(unsigned char* p, uint32_t s) {
    unsigned char* const base = H.base;
    const uint32_t bl = Load32(p);
    const uint32_t al = Load32(p + 4);
    const bool hasA = al != ChainEnd;
    const bool hasB = bl != ChainEnd;
    unsigned char* const a = base + (al & ~LinkBit);
    unsigned char* const b = base + (bl & ~LinkBit);
    const uint32_t sa = hasA ? SizeOf(a) : 0;
    const uint32_t sb = hasB ? SizeOf(b) : 0;
    const bool first = !hasA || !SameClass(sa, s);
    const bool bSame = hasB && SameClass(sb, s);
    if (hasA)
        Store32(a, bl);
    else
        H.freeChain = bl;
    if (hasB)
        Store32(b + 4, al);
    else
        H.freeTail = al;
    // The class entry names the block before the first of the class, so it only changes
    // when the class empties, or for b's class when b was the first of it.
    if (first && !bSame) H.classEntry[ClassOf(s)] = 0;
    if (hasB && !bSame) H.classEntry[ClassOf(sb)] = hasA ? al : ClassHead;
    if (s < IndexedLimit) {
        const unsigned i = s / Unit;
        if (H.firstOfSize[i] == (LinkBit | uint32_t(p - base))) {
            // b is the next of this size if it has it; otherwise the size leaves the index
            // (the entry only counts where its bit is set).
            H.firstOfSize[i] = bl;
            H.sizeBits[i / 64] &= ~(uint64_t(sb != s) << (i % 64));
        }
    }
}
inline void ChainUnlink(unsigned char* p) {
    ChainUnlink(p, SizeOf(p));
}

// A free remainder r of rs bytes (not in the chain): merged with a following free block,
// or given back to the top when nothing follows it; then put into the chain.
void MergeFollowingAndInsert(unsigned char* r, uint32_t rs) {
    unsigned char* const n = r + rs + TagBytes;
    if (n - 4 == H.top) {
        SetTags(r, rs | FreeFlag);
        H.top = r - 4;
        CheckTopDone();
        return;
    }
    const uint32_t hn = HeaderOf(n);
    if (hn & FreeFlag) {
        const uint32_t ns = hn & SizeMask;
        ChainUnlink(n, ns);
        rs += ns + TagBytes;
    }
    SetTags(r, rs | FreeFlag);
    ChainInsert(r, rs);
}
inline void MergeFollowingAndInsert(unsigned char* r) {
    MergeFollowingAndInsert(r, SizeOf(r));
}

// Cuts a used block p of `total` bytes down to `size` when the rest makes a block of its
// own; the block gets `flags`.
inline void SplitUsed(unsigned char* p, uint32_t total, uint32_t size, uint32_t flags) {
    if (total - size >= SplitMin) {
        SetTags(p, flags | size);
        MergeFollowingAndInsert(p + size + TagBytes, total - size - TagBytes);
    } else {
        SetTags(p, flags | total);
    }
}

inline unsigned char* BestFit(uint32_t size) {
    const uint32_t l = FirstLinkAtLeast(size);
    if (l == ChainEnd) return nullptr;
    unsigned char* b = FromLink(l);
    const uint32_t bs = SizeOf(b);
    ChainUnlink(b, bs);
    SplitUsed(b, bs, size, 0);
    return b;
}

inline unsigned char* TopAlloc(uint32_t size) {
    unsigned char* p = H.top + 4;
    SetTags(p, size);
    H.top += size + TagBytes;
    return p;
}

// --- the volatile list ----------------------------------------------------------------

constexpr unsigned VolatileStep = 64;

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

void RemoveVolatileAt(unsigned i) {
    std::memmove(H.volatileList + i, H.volatileList + i + 1,
                 (H.volatileCount - i - 1) * sizeof(uintptr_t));
    --H.volatileCount;
}

// The block a list entry designates, or null when the entry no longer holds a volatile
// block (variable cleared or reassigned, handle emptied).
unsigned char* VolatileEntryBlock(uintptr_t e) {
    void* p;
    if (e & VolatileHandleBit) {
        unsigned short h = static_cast<unsigned short>(e & 0xFFFF);
        if (!ZORMemHandles::IsValid(h)) return nullptr;
        uintptr_t v = EntryOf(h);
        if (v == 0 || (v & (ZORMemHandles::FreeBit | 1))) return nullptr;
        p = reinterpret_cast<void*>(v & ~ZORMemHandles::PinBit);
    } else {
        p = *reinterpret_cast<void**>(e);
    }
    if (!p || !IsUsedBlock(p) || !(HeaderOf(Bytes(p)) & VolatileFlag)) return nullptr;
    return Bytes(p);
}

// Drops every list entry that designates block p.
void DropVolatileRefs(unsigned char* p) {
    bool removed = false;
    for (unsigned i = 0; i < H.volatileCount;) {
        uintptr_t e = H.volatileList[i];
        void* q;
        if (e & VolatileHandleBit) {
            unsigned short h = static_cast<unsigned short>(e & 0xFFFF);
            q = ZORMemHandles::IsValid(h)
                    ? reinterpret_cast<void*>(EntryOf(h) & ~ZORMemHandles::PinBit)
                    : nullptr;
        } else {
            q = *reinterpret_cast<void**>(e);
        }
        if (q == p) {
            RemoveVolatileAt(i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (removed) ShrinkVolatileList();
}

// Frees what a list entry holds, the entry first, so that the list always shrinks.
void DiscardVolatileEntry(uintptr_t e) {
    RemoveVolatileEntry(e);
    if (e & VolatileHandleBit) {
        ZORMemHandles::FreePtr(static_cast<unsigned short>(e & 0xFFFF));
    } else {
        ZORMEMTmp::FreeVolatile(*reinterpret_cast<void**>(e));
    }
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

// --- allocation -------------------------------------------------------------------------

void PrintFailure(const char* what, uint64_t size, const char* file, unsigned line, bool located) {
    if (located)
        std::printf(
            "\n\nERROR: ZORMEMTmp::Malloc, %s\nDEBUG: File: %s, Line: %u\nDEBUG: size: %llu\n\n",
            what, file ? file : "", line, static_cast<unsigned long long>(size));
    else
        std::printf("\n\nERROR: ZORMEMTmp::Malloc, %s\nDEBUG: size: %llu\n\n", what,
                    static_cast<unsigned long long>(size));
    std::fflush(stdout);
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
        H.requestSize = s;
        H.requestPending = true;
        H.requestDone = false;
        bool served = DiscardVolatile() || zor_core::RunCleanUpHooks(s) || MakeRoom(s);
        H.requestPending = false;
        H.requestSize = 0;
        if (!HeapOpen()) return nullptr;
        if (!served) {
            PrintFailure("There is not enough memory available.", s, file, line, located);
            zor_core::FatalStop();
            return nullptr;
        }
        if (unsigned char* p = BestFit(s)) return p;
        if (s <= TopSpace()) return TopAlloc(s);
    }
}

inline void* Allocate(unsigned request, const char* file, unsigned line, bool located) {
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

// Steps of Realloc that keep the block where it is; false when it has to move.
bool ResizeInPlace(unsigned char* p, uint64_t size) {
    const uint32_t h = HeaderOf(p);
    const uint32_t flags = h & ~SizeMask;
    const uint32_t old = h & SizeMask;
    if (size >= IllegalSize) return false;
    const uint32_t s = uint32_t(size);
    if (IsLast(p) && p + size + 4 <= H.end) {
        SetTags(p, flags | s);
        H.top = p + s + 4;
        CheckTopDone();
        return true;
    }
    if (s < old) {
        if (old - s >= SplitMin) SplitUsed(p, old, s, flags);
        return true;
    }
    if (!IsLast(p)) {
        unsigned char* n = NextOf(p);
        if ((HeaderOf(n) & FreeFlag) && uint64_t(old) + SizeOf(n) + TagBytes >= s) {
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
    if (size == old || ResizeInPlace(p, size)) return p;
    DetachForMove(p);
    void* q = Allocate(request, file, line, located);
    if (!q) return nullptr;
    std::memcpy(q, p, old);
    ZORMEMTmp::Free(p);
    return q;
}

void MallocVolatileImpl(void*& p, unsigned size, const char* file, unsigned line, bool located) {
    p = Allocate(size, file, line, located);
    if (!p || !VolatileListRoom()) return;
    AppendVolatile(reinterpret_cast<uintptr_t>(&p));
    SetFlags(Bytes(p), VolatileFlag, SwapFlag);
}

bool NotDeletable(const void* p) {
    for (int i = 0; i < H.notDeletableCount; ++i)
        if (H.notDeletable[i] == p) return true;
    return false;
}

void FreeVolatileImpl(void*& p) {
    if (!HeapOpen() || !p || NotDeletable(p)) return;
    RemoveVolatileEntry(reinterpret_cast<uintptr_t>(&p));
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
    RemoveVolatileEntry(reinterpret_cast<uintptr_t>(&p));
    DetachForMove(old);
    MallocVolatileImpl(p, size, file, line, located);
    if (!p) {
        p = old;
        return;
    }
    std::memcpy(p, old, std::min<uint64_t>(oldSize, want));
    ZORMEMTmp::Free(old);
}

uint32_t LargestFree() {
    return H.freeTail == ChainEnd ? 0 : SizeOf(FromLink(H.freeTail));
}

// The banner is left off a standard output that is not a terminal when the program asks
// for it by defining zor_quiet_load_banner (see zor/heap.h): a tool's output in a pipe
// then holds only what it was asked for.
bool QuietBanner() {
    return &zor_quiet_load_banner != nullptr && zor_quiet_load_banner != 0 &&
           ::isatty(STDOUT_FILENO) != 1;
}

// Installs a heap of `bytes` bytes: takes the block from the C run time and prints the
// banner. Used at load and by the test seam.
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
                     static_cast<unsigned long long>(zor_platform::FreePages() * 4));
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
    std::memset(H.sizeBits, 0, sizeof H.sizeBits);
    H.usable = true;
    H.closed = false;
    if (QuietBanner()) return;
    std::printf("ZORMemory manager installed: %u [ kBytes ] free", TopSpace() / 1024);
    std::fflush(stdout);
    std::printf(".\n");
    std::fflush(stdout);
}

// Library load installs the heap before any game code runs.
const bool installedAtLoad = (Install(), true);

} // namespace

void Install() {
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
inline void FreePlain(unsigned char* p, uint32_t h) {
    uint32_t size = h & SizeMask;
    unsigned char* const n = p + size + TagBytes;
    const bool first = p - 4 == H.base;
    if (n - 4 == H.top) { // the last block: lower the top
        H.top = p - 4;
        if (!first) {
            const uint32_t t = Load32(p - 8);
            if (t & FreeFlag) {
                unsigned char* q = p - TagBytes - (t & SizeMask);
                ChainUnlink(q, t & SizeMask);
                H.top = q - 4;
            }
        }
        CheckTopDone();
        return;
    }
    unsigned char* start = p;
    const uint32_t hn = HeaderOf(n);
    if (hn & FreeFlag) {
        ChainUnlink(n, hn & SizeMask);
        size += (hn & SizeMask) + TagBytes;
    }
    if (!first) {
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

[[gnu::noinline]] void FreeVolatileBlock(unsigned char* p) {
    SetFlags(p, 0, VolatileFlag);
    DropVolatileRefs(p); // may resize the list block, so neighbours are read afterwards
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
    FreeUsed(p, HeaderOf(p));
}

bool HasRoomFor(uint64_t bytes) {
    return std::max<uint64_t>(TopSpace(), LargestFree()) >= bytes;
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

uint32_t LatentFree(unsigned char* p) {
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
    FreeUsed(Bytes(p), HeaderOf(Bytes(p)));
    ++ZORMem::FreeCount;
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
    if (H.notDeletableCount < 64) H.notDeletable[H.notDeletableCount++] = p;
}

void ZORMEMTmp::RemoveNotDeletable(const void* p) {
    for (int i = 0; i < H.notDeletableCount; ++i) {
        if (H.notDeletable[i] != p) continue;
        for (int j = i + 1; j < H.notDeletableCount; ++j)
            H.notDeletable[j - 1] = H.notDeletable[j];
        --H.notDeletableCount;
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
        if (x < p - 4) return nullptr;
        if (!(HeaderOf(p) & FreeFlag) && x >= p && x < p + SizeOf(p) + slack) return p;
    }
    return nullptr;
}
} // namespace

bool ZORMEMTmp::IsValid(const void* p) {
    return WalkFind(p, 0) != nullptr;
}
void* ZORMEMTmp::FindBase(const void* p) {
    return WalkFind(p, 4);
}

unsigned ZORMEMTmp::FreeSize() {
    if (!H.usable) return 0;
    uint64_t total = 0;
    for (uint32_t l = H.freeChain; l != ChainEnd; l = Load32(H.base + (l & ~LinkBit)))
        total += SizeOf(H.base + (l & ~LinkBit));
    return unsigned(total);
}

unsigned ZORMEMTmp::Memfree() {
    return FreeSize() + TopSpace();
}

unsigned ZORMEMTmp::GetLargestBlock() {
    return std::max<unsigned>(TopSpace(), H.usable ? LargestFree() : 0);
}

namespace {

// Work arrays of Compress on the C run-time heap, grown in steps of 1024 records.
template <class T> struct WorkArray {
    T* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    ~WorkArray() { std::free(items); }
    bool push(const T& v) {
        if (count == capacity) {
            T* grown = static_cast<T*>(std::realloc(items, (capacity + 1024) * sizeof(T)));
            if (!grown) return false;
            items = grown;
            capacity += 1024;
        }
        items[count++] = v;
        return true;
    }
    void removeAt(size_t i) {
        items[i] = items[count - 1];
        --count;
    }
};

struct HandleRecord {
    unsigned char* block;
    unsigned short handle;
};

class Compactor {
  public:
    explicit Compactor(void (*progress)(int, int, int)) : progress_(progress) {}

    bool collect() {
        auto& t = ZORMemHandles::Handles;
        for (unsigned i = 0; i < t.count; ++i) {
            uintptr_t e = t.items[i].entry;
            if (e == 0 || (e & (ZORMemHandles::FreeBit | 1))) continue;
            unsigned char* p = reinterpret_cast<unsigned char*>(e & ~ZORMemHandles::PinBit);
            if (!IsUsedBlock(p)) continue;
            if (!handles_.push({p, static_cast<unsigned short>(i + 1)})) return false;
        }
        std::sort(handles_.items, handles_.items + handles_.count,
                  [](const HandleRecord& a, const HandleRecord& b) { return a.block < b.block; });
        return true;
    }

    void walk() {
        unsigned char* p = H.base + 4;
        while (p < H.top) {
            if (progress_) progress_(1, int((p - 4) - H.base + 10240), int(H.top - H.base + 10240));
            const uint32_t h = HeaderOf(p);
            if (h & FreeFlag) {
                p = atFree(p);
            } else if (movable(p)) {
                unsigned char* hole = smallestHole(SizeOf(p));
                if (hole)
                    moveInto(p, hole); // p's old place is free now: visit it again
                else
                    p = NextOf(p);
            } else {
                p = NextOf(p);
            }
        }
    }

  private:
    // The records of the handles designating p (looked up at original addresses only).
    std::pair<HandleRecord*, HandleRecord*> recordsOf(unsigned char* p) {
        return std::equal_range(
            handles_.items, handles_.items + handles_.count, HandleRecord{p, 0},
            [](const HandleRecord& a, const HandleRecord& b) { return a.block < b.block; });
    }
    bool movable(unsigned char* p) {
        if (!(HeaderOf(p) & HandleFlag)) return false;
        auto r = recordsOf(p);
        return r.first != r.second;
    }

    unsigned char* smallestHole(uint32_t size) {
        size_t best = holes_.count;
        for (size_t i = 0; i < holes_.count; ++i) {
            uint32_t s = SizeOf(holes_.items[i]);
            if (s >= size && (best == holes_.count || s < SizeOf(holes_.items[best]))) best = i;
        }
        return best == holes_.count ? nullptr : holes_.items[best];
    }
    void dropHole(unsigned char* hole) {
        for (size_t i = 0; i < holes_.count; ++i)
            if (holes_.items[i] == hole) return holes_.removeAt(i);
    }

    // Points every handle (and raw volatile registration) of a moved block at its new place.
    void retarget(std::pair<HandleRecord*, HandleRecord*> records, unsigned char* from,
                  unsigned char* to) {
        for (HandleRecord* r = records.first; r != records.second; ++r) {
            uintptr_t& e = EntryOf(r->handle);
            if ((e & ~ZORMemHandles::PinBit) == reinterpret_cast<uintptr_t>(from))
                e = reinterpret_cast<uintptr_t>(to) | (e & ZORMemHandles::PinBit);
        }
        for (unsigned i = 0; i < H.volatileCount; ++i) {
            uintptr_t v = H.volatileList[i];
            if (v & VolatileHandleBit) continue;
            void*& var = *reinterpret_cast<void**>(v);
            if (var == from) var = to;
        }
    }

    // Moves block b into a recorded hole below it; the hole's rest becomes a new hole.
    void moveInto(unsigned char* b, unsigned char* hole) {
        auto records = recordsOf(b);
        dropHole(hole);
        ChainUnlink(hole);
        const uint32_t hs = SizeOf(hole);
        const uint32_t bs = SizeOf(b);
        const uint32_t flags = HeaderOf(b) & (HandleFlag | VolatileFlag);
        std::memcpy(hole, b, bs);
        if (hs - bs >= SplitMin) {
            SetTags(hole, flags | bs);
            unsigned char* rest = hole + bs + TagBytes;
            SetTags(rest, (hs - bs - TagBytes) | FreeFlag);
            ChainInsert(rest);
            holes_.push(rest);
        } else {
            SetTags(hole, flags | hs);
        }
        retarget(records, b, hole);
        SetTags(b, bs); // the old place, now without flags, is freed
        FreeBlock(b);
    }

    // At free block p: swap out swappable blocks and free raw volatile blocks after it,
    // then move the next handle block into a hole or slide the run of handle blocks down.
    unsigned char* atFree(unsigned char* p) {
        for (;;) {
            if (p >= H.top || !(HeaderOf(p) & FreeFlag)) return p;
            if (IsLast(p)) { // cannot stay: give it back to the top
                ChainUnlink(p);
                H.top = p - 4;
                return p;
            }
            unsigned char* n = NextOf(p);
            const uint32_t hn = HeaderOf(n);
            if (hn & SwapFlag) {
                auto r = recordsOf(n);
                if (r.first == r.second) break;
                SwapOutHandle(r.first->handle);
                continue;
            }
            if ((hn & VolatileFlag) && !(hn & HandleFlag)) {
                void** owner = nullptr;
                for (unsigned i = 0; i < H.volatileCount && !owner; ++i) {
                    uintptr_t v = H.volatileList[i];
                    if (!(v & VolatileHandleBit) && *reinterpret_cast<void**>(v) == n)
                        owner = reinterpret_cast<void**>(v);
                }
                if (!owner) break;
                ZORMEMTmp::FreeVolatile(*owner);
                continue;
            }
            break;
        }
        if (p >= H.top) return p;
        unsigned char* n = NextOf(p);
        if (!movable(n)) {
            holes_.push(p);
            return n;
        }
        if (unsigned char* hole = smallestHole(SizeOf(n))) {
            moveInto(n, hole);
            return p;
        }
        return slide(p);
    }

    // Slides the run of handle blocks after free block p down over it; the free space
    // ends up after the run. Returns the block after the run.
    unsigned char* slide(unsigned char* p) {
        const uint32_t fs = SizeOf(p);
        const uint32_t shift = fs + TagBytes;
        std::vector<std::pair<unsigned char*, std::pair<HandleRecord*, HandleRecord*>>> run;
        unsigned char* q = NextOf(p);
        while (q < H.top && !(HeaderOf(q) & FreeFlag) && movable(q)) {
            run.push_back({q, recordsOf(q)});
            q = NextOf(q);
        }
        ChainUnlink(p);
        unsigned char* first = run.front().first;
        std::memmove(p - 4, first - 4, size_t(q - first));
        for (auto& r : run)
            retarget(r.second, r.first, r.first - shift);
        unsigned char* freed = q - shift;
        SetTags(freed, fs | FreeFlag);
        MergeFollowingAndInsert(freed);
        return freed;
    }

    void (*progress_)(int, int, int);
    WorkArray<HandleRecord> handles_;
    WorkArray<unsigned char*> holes_;
};

} // namespace

void ZORMEMTmp::Compress(int minSize, void (*progress)(int, int, int)) {
    EnsureInstalled();
    if (!HeapOpen()) return;
    auto largest = [] { return int64_t(std::max<uint32_t>(TopSpace(), LargestFree())); };
    if (minSize < largest()) {
        H.compressed = false;
        return;
    }
    if (H.compressed) return;
    if (int64_t(FreeSize()) + TopSpace() < largest() * 3 / 2) return;
    if (progress) progress(0, 0, 0);
    while (largest() < int64_t(minSize) * 3 / 2 && H.volatileCount > 0) {
        uintptr_t e = H.volatileList[H.volatileCursor++ % H.volatileCount];
        if (VolatileEntryBlock(e))
            DiscardVolatileEntry(e);
        else
            RemoveVolatileEntry(e);
    }
    {
        Compactor c(progress);
        H.holdList = true;
        if (c.collect()) c.walk();
        H.holdList = false;
    }
    ShrinkVolatileList();
    if (progress) progress(2, 0, 0);
    H.compressed = true;
}

void ZORMEMTmp::ShowUsed(bool) {}
void ZORMEMTmp::DumpMem() {}
void ZORMEMTmp::Check(const char*) {}
void ZORMEMTmp::UpdateList() {}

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
    H.closed = true;
}
bool RequestDone() {
    return H.requestDone;
}

void ClearVolatileList() {
    for (unsigned i = 0; i < H.volatileCount; ++i) {
        uintptr_t e = H.volatileList[i];
        unsigned char* p = nullptr;
        if (e & VolatileHandleBit) {
            unsigned short h = static_cast<unsigned short>(e & 0xFFFF);
            if (ZORMemHandles::IsValid(h)) {
                uintptr_t v = EntryOf(h);
                if (v && !(v & (ZORMemHandles::FreeBit | 1)))
                    p = Bytes(reinterpret_cast<void*>(v & ~ZORMemHandles::PinBit));
            }
        } else {
            p = Bytes(*reinterpret_cast<void**>(e));
        }
        if (p && IsUsedBlock(p)) SetFlags(p, 0, VolatileFlag);
    }
    H.volatileCount = 0;
    ShrinkVolatileList();
}

} // namespace zor_core

// --- test seam (used by the test programs only) ------------------------------------------

namespace zor_testing {

void ReinstallHeap(uint64_t bytes) {
    zor_core::ClearCleanUpHooks();
    ZORError::GoingDown = false;
    ZORError::Error = nullptr;
    ZORError::NError = 0;
    ZORError::NMaxError = 0;
    zor_heap::ResetHandleTable();
    zor_heap::ResetSwapState();
    std::free(H.block);
    H = State{};
    H.installed = true;
    InstallWithSize(std::min(bytes, MaxHeap));
}

namespace {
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

bool CheckHeap(std::string* why) {
    if (!H.usable) return true;
    std::vector<unsigned char*> frees;
    std::vector<unsigned char*> volatiles;
    bool prevFree = false;
    unsigned char* p = H.base + 4;
    while (p < H.top + 4) {
        if (p + 4 > H.top) return Fail(why, "block header runs past the top at " + Hex(p));
        uint32_t h = HeaderOf(p);
        uint32_t s = h & SizeMask;
        if (s < Unit || s % Unit) return Fail(why, "bad size at " + Hex(p));
        if (p + s + 4 > H.top) return Fail(why, "block runs past the top at " + Hex(p));
        if (Load32(p + s) != h) return Fail(why, "header differs from trailer at " + Hex(p));
        if (h & FreeFlag) {
            if (h & (VolatileFlag | SwapFlag | HandleFlag))
                return Fail(why, "free block with flags at " + Hex(p));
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
    if (prevFree) return Fail(why, "a free block ends the heap");
    if (H.top > H.end) return Fail(why, "top beyond the end");

    // The chain: every free block once, sizes non-decreasing, links both ways.
    std::vector<unsigned char*> chain;
    unsigned char* prev = nullptr;
    for (uint32_t l = H.freeChain; l != ChainEnd; l = NextLink(FromLink(l))) {
        if (!(l & LinkBit)) return Fail(why, "chain link without bit 31");
        unsigned char* q = FromLink(l);
        if (chain.size() > frees.size()) return Fail(why, "chain longer than the free blocks");
        if (!(HeaderOf(q) & FreeFlag)) return Fail(why, "used block in the chain at " + Hex(q));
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
    if (sorted != frees) return Fail(why, "chain does not hold every free block once");

    // Class entries: the block before the first of each class.
    uint32_t expect[32] = {};
    for (size_t i = 0; i < chain.size(); ++i) {
        int k = ClassOf(SizeOf(chain[i]));
        if (i == 0 || ClassOf(SizeOf(chain[i - 1])) != k)
            expect[k] = i == 0 ? ClassHead : LinkTo(chain[i - 1]);
    }
    for (int k = 0; k < 32; ++k)
        if (expect[k] != H.classEntry[k])
            return Fail(why, "class entry " + std::to_string(k) + " wrong");
    // The exact-size index: the first block of each small size.
    std::vector<unsigned char*> firstOf(IndexedBuckets, nullptr);
    for (unsigned char* q : chain)
        if (SizeOf(q) < IndexedLimit && !firstOf[SizeOf(q) / Unit]) firstOf[SizeOf(q) / Unit] = q;
    for (unsigned bucket = 0; bucket < IndexedBuckets; ++bucket) {
        unsigned char* want = firstOf[bucket];
        bool bit = (H.sizeBits[bucket / 64] >> (bucket % 64)) & 1;
        if (bit != (want != nullptr) || (want && H.firstOfSize[bucket] != LinkTo(want)))
            return Fail(why, "size index wrong for " + std::to_string(bucket * Unit) + " bytes");
    }

    // Volatile list and volatile blocks match.
    if (H.volatileCount > H.volatileCapacity) return Fail(why, "volatile list overfull");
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

uint32_t HeaderWord(const void* p) {
    return HeaderOf(static_cast<const unsigned char*>(p));
}

} // namespace zor_testing
