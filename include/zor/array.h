// Growable arrays kept in an engine-heap block reached through a handle, so that a table
// can move during compaction and be swapped out while nobody walks it.
//   ZORArray<T, N>      capacity is always a whole number of chunks of N elements
//   ZORStepArray<T, N>  capacity grows by N elements each time it is full
// The buffer is labelled and made swappable after every resize; begin()/end() pin it for
// the length of a walk. Elements are relocated bitwise (the buffer is reallocated), and
// are destroyed in place when removed.
#pragma once
#include <cstring>
#include <new>
#include <type_traits>
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>

namespace zor_array_detail {

// Runs an element's destructor where it lies. Classes that live on the engine heap are
// destroyed through their deleting destructor; their Free of the element's address is
// ignored while the address is registered as not deletable.
template <class T> inline void DestroyInPlace(T* e) {
    if constexpr (std::is_trivially_destructible_v<T>) {
        (void)e; // nothing to run
    } else {
        ZORMEMTmp::AddNotDeletable(e);
        if constexpr (std::is_base_of_v<ZORHeapObject, T>)
            delete e;
        else
            e->~T();
        ZORMEMTmp::RemoveNotDeletable(e);
    }
}

// Common body of both arrays. `Step` selects the growth rule, `Label` the buffer label.
template <class T, int N, bool Step> class ArrayBase {
    static_assert(N > 0, "chunk or step size must be positive");

  public:
    ArrayBase() = default;
    explicit ArrayBase(int capacity) { setCapacity(capacity); }
    ~ArrayBase() {
        if (count_ > 0) destroyRange(0, count_);
        count_ = 0;
        resize(0);
    }
    ArrayBase(const ArrayBase&) = delete;
    ArrayBase& operator=(const ArrayBase&) = delete;

    // Number of chunks of N elements needed for c elements (0 for none).
    static int Chunks(int c) { return c <= 0 ? 0 : (c - 1) / N + 1; }

    // Makes room for n elements at index (0 <= index <= size()). The new elements are not
    // initialised: the caller stores them (placement new or a plain store). False when the
    // arguments are out of range or the buffer could not be allocated.
    bool insert(int index, int n) {
        if (index < 0 || index > count_ || n < 0) return false;
        if (n == 0) return true;
        int wanted = capacity_;
        if constexpr (Step) {
            while (count_ + n > wanted)
                wanted += N;
        } else {
            int needed = Chunks(count_ + n), current = Chunks(capacity_);
            if (needed > current) wanted += (needed - current) * N;
        }
        if (wanted != capacity_ && !resize(wanted)) return false;
        T* d = data();
        if (index < count_)
            std::memmove(static_cast<void*>(d + index + n), static_cast<const void*>(d + index),
                         size_t(count_ - index) * sizeof(T));
        count_ += n;
        return true;
    }

    // Destroys elements [index, index + n) in place, closes the gap and shrinks the buffer
    // when whole chunks (or steps) became unused; the buffer goes when the array is empty.
    void remove(int index, int n) {
        if (index < 0 || index >= count_ || n <= 0) return;
        if (n > count_ - index) n = count_ - index;
        destroyRange(index, n);
        T* d = data();
        if (index + n < count_)
            std::memmove(static_cast<void*>(d + index), static_cast<const void*>(d + index + n),
                         size_t(count_ - index - n) * sizeof(T));
        count_ -= n;
        if (count_ == 0) {
            resize(0);
        } else if (Chunks(count_) < Chunks(capacity_)) {
            resize(capacity_ - (Chunks(capacity_) - Chunks(count_)) * N);
        }
    }

    // Sets the capacity (rounded up to whole chunks or steps); elements beyond it are
    // destroyed. False if the buffer could not be allocated.
    bool setCapacity(int c) {
        if (c < 0) c = 0;
        c = Chunks(c) * N;
        if (c < count_) {
            destroyRange(c, count_ - c);
            count_ = c;
        }
        return c == capacity_ || resize(c);
    }

    // The buffer (valid until the next allocation); null when the capacity is 0.
    T* data() const { return static_cast<T*>(ZORMemHandles::GetPtr(buffer_)); }
    T& operator[](int i) const { return data()[i]; }
    int size() const { return count_; }
    int capacity() const { return capacity_; }
    unsigned short handle() const { return buffer_; }

    // Walking: begin() pins the buffer (it is not swapped out until end()) and returns the
    // elements; end() unpins. Walks nest.
    T* begin() {
        if (pinDepth_++ == 0) pin();
        return data();
    }
    void end() {
        if (pinDepth_ > 0 && --pinDepth_ == 0) unpin();
    }

  private:
    // Remember whether the block was swappable and clear that; remember the pin mark and
    // set it.
    void pin() {
        wasSwapable_ = false;
        wasPinned_ = false;
        if (!ZORMemHandles::IsValid(buffer_)) return;
        HAny<void> h(buffer_);
        wasSwapable_ = ZORMem::IsSwapable(h); // brings a swapped-out buffer back
        if (wasSwapable_) ZORMem::ClrSwapable(h);
        wasPinned_ = ZORMemHandles::IsPinned(buffer_);
        ZORMemHandles::SetPinned(buffer_, true);
    }
    void unpin() {
        if (!ZORMemHandles::IsValid(buffer_)) return;
        if (wasSwapable_) ZORMem::SetSwapable(HAny<void>(buffer_));
        if (!wasPinned_) ZORMemHandles::SetPinned(buffer_, false);
    }

    void destroyRange(int index, int n) {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            // Destructors may allocate: keep the buffer in memory and re-read it each time.
            begin();
            for (int i = index; i < index + n; ++i)
                DestroyInPlace(data() + i);
            end();
        } else {
            (void)index;
            (void)n;
        }
    }

    // Resizes the buffer to c elements: realloc, or malloc for a first buffer, or free and
    // release the handle for 0. Afterwards the buffer is labelled and made swappable (kept
    // pinned instead while a walk is under way).
    bool resize(int c) {
        unsigned bytes = unsigned(c) * unsigned(sizeof(T));
        if (c == 0) {
            if (ZORMemHandles::IsValid(buffer_)) {
                ZORMemHandles::FreePtr(buffer_);
                ZORMemHandles::RemoveHandle(buffer_);
            }
            buffer_ = ZORMemHandles::Null;
            capacity_ = 0;
            return true;
        }
        if (ZORMemHandles::IsValid(buffer_))
            ZORMemHandles::ReallocPtr(buffer_, bytes);
        else
            ZORMemHandles::MallocPtr(buffer_, bytes);
        void* p = ZORMemHandles::GetPtr(buffer_);
        if (!p) {
            // The heap refused (it has been closed): the contents are gone.
            if (ZORMemHandles::IsValid(buffer_)) ZORMemHandles::RemoveHandle(buffer_);
            buffer_ = ZORMemHandles::Null;
            capacity_ = 0;
            count_ = 0;
            return false;
        }
        capacity_ = c;
        ZORMem::SetPtrData(p, Step ? "MRArray buffer" : "MArray buffer");
        if (pinDepth_ > 0) {
            // Resizing drops both flags; the walk keeps the block pinned and the end of
            // the walk makes it swappable as any resize would have.
            wasSwapable_ = true;
            ZORMemHandles::SetPinned(buffer_, true);
        } else {
            ZORMem::SetSwapable(HAny<void>(buffer_));
        }
        return true;
    }

    unsigned short buffer_ = ZORMemHandles::Null;
    int capacity_ = 0;
    int count_ = 0;
    int pinDepth_ = 0;
    bool wasSwapable_ = false;
    bool wasPinned_ = false;
};

} // namespace zor_array_detail

// Capacity is a multiple of N elements; buffer label "MArray buffer".
template <class T, int N> class ZORArray : public zor_array_detail::ArrayBase<T, N, false> {
  public:
    using zor_array_detail::ArrayBase<T, N, false>::ArrayBase;
    ZORArray() = default;
};

// Capacity grows by N elements when full; buffer label "MRArray buffer".
template <class T, int N> class ZORStepArray : public zor_array_detail::ArrayBase<T, N, true> {
  public:
    using zor_array_detail::ArrayBase<T, N, true>::ArrayBase;
    ZORStepArray() = default;
};
