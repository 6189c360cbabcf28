// Compaction (ZORMEMTmp::Compress): discards volatile blocks until the wanted room could
// exist, then walks the heap from its base, moving movable blocks down into the holes
// before them and pointing their handles and volatile owners at the new places.
#include <zor/handles.h>
#include <zor/heap.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "heap_chain.h"
#include "heap_internal.h"

using namespace zor_heap;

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
