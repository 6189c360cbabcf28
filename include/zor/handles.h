// The handle table and the smart-handle templates. A handle is a 16-bit index (slot + 1)
// into one global table; 0xFFFF is the null handle. Entries (uintptr_t):
//   0                 the handle exists but holds no block
//   top bit set       free slot: top bit + index of the next free slot (low 16 bits)
//   odd               swapped out: swap number * 2 + 1
//   otherwise         the block's data pointer; bit 1 is the pin mark
#pragma once
#include <cstdint>
#include <zor/export.h>

class ZOR_MEM_API ZORMemHandles {
  public:
    static constexpr unsigned short Null = 0xFFFF;
    static constexpr uintptr_t FreeBit = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);
    static constexpr uintptr_t PinBit = 2;
    static constexpr unsigned Growth = 0x4000;

    struct ZOR_MEM_API Array {
        struct ZOR_MEM_API VoidPointer {
            uintptr_t entry;
            VoidPointer& operator=(const void* p) {
                entry = reinterpret_cast<uintptr_t>(p);
                return *this;
            }
            VoidPointer& operator=(unsigned short next) {
                entry = FreeBit + next;
                return *this;
            }
            bool isValidHandle(unsigned short h) const {
                unsigned low = entry & 0xFFFF;
                return low == 0xFFFF || (h != 0 && unsigned(h - 1) >= low);
            }
            void swapIn();
            void swapOut();
        };
        VoidPointer* items;
        unsigned short capacity;
        unsigned short count;
    };

    static Array Handles;
    static unsigned NGetPtr;
    static unsigned NAddCheckPtr;

    static bool IsValid(unsigned short h) { return h != Null && h != 0 && h <= Handles.count; }

    // The hot read: range check, one table read, two bit tests. Swapped-out entries go
    // through the out-of-line path, which swaps the block in first.
    static void* GetPtr(unsigned short h) {
        // h - 1 wraps for h == 0, so one unsigned compare covers 0, 0xFFFF and count + 1.
        const unsigned index = unsigned(h) - 1u;
        if (__builtin_expect(index >= Handles.count, 0)) return nullptr;
        uintptr_t e = Handles.items[index].entry;
        if (__builtin_expect((e & (FreeBit | 1)) != 0, 0)) return GetPtrSlow(h);
        return reinterpret_cast<void*>(e & ~PinBit);
    }
    [[gnu::cold]] static void* GetPtrSlow(unsigned short h);

    // The pin mark of a block in memory: a pinned block is not swapped out. Both do
    // nothing (IsPinned: false) for an invalid handle, an empty one or a swapped-out block.
    static bool IsPinned(unsigned short h) {
        const uintptr_t* e = InMemoryEntry(h);
        return e && (*e & PinBit) != 0;
    }
    static void SetPinned(unsigned short h, bool pinned) {
        if (uintptr_t* e = InMemoryEntry(h)) *e = pinned ? (*e | PinBit) : (*e & ~PinBit);
    }

    // The entry of handle h when it holds a block in memory, else null.
    static uintptr_t* InMemoryEntry(unsigned short h) {
        if (!IsValid(h)) return nullptr;
        uintptr_t& e = Handles.items[h - 1].entry;
        return (e == 0 || (e & (FreeBit | 1))) ? nullptr : &e;
    }

    static unsigned short AddPtr(const void* p);
    static unsigned short AddCheckPtr(const void* p);
    static unsigned short CreateAlias(const void* p);
    static void MallocPtr(unsigned short& h, unsigned size);
    static bool SetPtr(unsigned short h, const void* p);
    static void FreePtr(unsigned short h);
    static void ReallocPtr(unsigned short h, unsigned size);
    static void RemoveHandle(unsigned short& h);
    static void RemoveAlias(unsigned short& h);
};

template <class T> class HAny;

// Common part of the three smart handles: exactly one 16-bit handle, no ownership.
template <class T> class HBase {
  public:
    unsigned short h = ZORMemHandles::Null;

    HBase() = default;
    explicit HBase(unsigned short handle) : h(handle) {}
    explicit HBase(T* p) : h(p ? ZORMemHandles::AddPtr(p) : ZORMemHandles::Null) {}

    bool isValid() const { return ZORMemHandles::IsValid(h); }
    T* getPtr() const { return static_cast<T*>(ZORMemHandles::GetPtr(h)); }
    T* operator->() const { return getPtr(); }
    T& operator*() const { return *getPtr(); }
    unsigned short handle() const { return h; }
    bool operator==(const HBase& o) const { return h == o.h; }
    bool operator!=(const HBase& o) const { return h != o.h; }
    operator HAny<void>() const;
};

// An engine-heap block of any kind; HAny<void> is what the flag operations take.
template <class T> class HAny : public HBase<T> {
  public:
    using HBase<T>::HBase;
    HAny() = default;
    void release() {
        if (!this->isValid()) return;
        ZORMemHandles::FreePtr(this->h);
        ZORMemHandles::RemoveHandle(this->h);
    }
};

template <> class HAny<void> {
  public:
    unsigned short h = ZORMemHandles::Null;
    HAny() = default;
    explicit HAny(unsigned short handle) : h(handle) {}
    explicit HAny(void* p) : h(p ? ZORMemHandles::AddPtr(p) : ZORMemHandles::Null) {}
    bool isValid() const { return ZORMemHandles::IsValid(h); }
    void* getPtr() const { return ZORMemHandles::GetPtr(h); }
    unsigned short handle() const { return h; }
    bool operator==(const HAny& o) const { return h == o.h; }
    bool operator!=(const HAny& o) const { return h != o.h; }
    void release() {
        if (!isValid()) return;
        ZORMemHandles::FreePtr(h);
        ZORMemHandles::RemoveHandle(h);
    }
};

template <class T> HBase<T>::operator HAny<void>() const {
    return HAny<void>(h);
}

// An array of plain values (sample bytes, a palette); released like HAny.
template <class T> class HSimple : public HAny<T> {
  public:
    using HAny<T>::HAny;
    HSimple() = default;
    T& operator[](int i) const { return this->getPtr()[i]; }
};

// A polymorphic object with a virtual destructor; its holder destroys it explicitly.
template <class T> class HClass : public HBase<T> {
  public:
    using HBase<T>::HBase;
    HClass() = default;
    template <class U> HClass(const HClass<U>& o) : HBase<T>(o.h) {
        // The cast compiles for related types only; its size is just a constant to test.
        static_assert(sizeof(static_cast<T*>(static_cast<U*>(nullptr))) != 0, // NOLINT
                      "related types");
    }
    void destroy() {
        if (!this->isValid()) return;
        T* p = this->getPtr();
        ZORMemHandles::SetPtr(this->h, nullptr);
        delete p;
        ZORMemHandles::RemoveHandle(this->h);
    }
};
