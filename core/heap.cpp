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
#include "heap_chain.h"
#include "heap_internal.h"
#include "zor_platform.h"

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
    RemoveVolatileEntry(VolatileEntryOfVariable(p));
    DetachForMove(old);
    MallocVolatileImpl(p, size, file, line, located);
    if (!p) {
        p = old;
        return;
    }
    std::memcpy(p, old, std::min<uint64_t>(oldSize, want));
    ZORMEMTmp::Free(old);
}

} // namespace

uint32_t LargestFree() {
    return H.freeTail == ChainEnd ? 0 : SizeOf(FromLink(H.freeTail));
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
    std::memset(H.sizeBits, 0, sizeof H.sizeBits);
    H.usable = true;
    H.closed = false;
    std::printf("ZORMemory manager installed: %u [ kBytes ] free", TopSpace() / 1024);
    std::fflush(stdout);
    std::printf(".\n");
    std::fflush(stdout);
}

namespace {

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
            unsigned char* p = BlockOfEntry(t.items[i].entry);
            if (!p || !IsUsedBlock(p)) continue;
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
            void** var = DecodeVolatile(H.volatileList[i]).variable;
            if (var && *var == from) *var = to;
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
                    void** var = DecodeVolatile(H.volatileList[i]).variable;
                    if (var && *var == n) owner = var;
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

} // namespace zor_core
