// The free chain of the heap: every free block in order of size, the newest of equal sizes
// first, with best fit and the top block. Inline so that allocation and freeing compile it
// into their own bodies; heap.cpp and the test seam's checks include it.
//
// The chain is kept in two parts that together give that order. Blocks under IndexedLimit
// bytes are linked by exact size: each size has its own list (newest first, links both
// ways), found through firstOfSize and a bitmap of the sizes present, so that the chain
// runs through the sizes in ascending order and each size's list in turn. The step from
// one size to the next is the bitmap's, not a stored link: putting a block in or taking it
// out touches only its neighbours of the same size, which is what keeps freeing to a few
// cache lines. The first block of a size has no back link (firstOfSize names it), so that
// taking it, as allocation does, touches no other block. Larger blocks follow, in one
// sorted list (freeChain to freeTail) entered through the class entries of their classes.
//
// The chain functions take the block's size from the caller, which has just read its
// header, and read the heap base once: stores into heap words may alias any state, so
// the compiler would otherwise load it again after each one. Links are passed on as
// they are stored, without decoding and encoding them again.
#pragma once
#include <cstdint>

#include "heap_internal.h"

namespace zor_heap {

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

// The first large free block of class k, or null.
inline unsigned char* FirstOfClass(int k) {
    uint32_t e = H.classEntry[k];
    if (e == 0) return nullptr;
    if (e == ClassHead) return FromLink(H.freeChain);
    return ChainNext(FromLink(e));
}

inline void CheckTopDone() {
    if (H.requestPending && TopSpace() >= H.requestSize) H.requestDone = true;
}

// The first large free block of at least `size` bytes, as its link (ChainEnd if none),
// walking from the class entry.
inline uint32_t FirstLargeAtLeast(uint32_t size) {
    for (int j = ClassOf(size); j < 32; ++j) {
        unsigned char* b = FirstOfClass(j);
        if (!b) continue;
        while (b && SizeOf(b) < size)
            b = ChainNext(b);
        return b ? LinkTo(b) : ChainEnd;
    }
    return ChainEnd;
}

// The large-block part of ChainInsert: p goes before the first large block of at least
// its size.
[[gnu::noinline]] inline void ChainInsertLarge(unsigned char* p, uint32_t s) {
    unsigned char* const base = H.base;
    const uint32_t me = LinkBit | uint32_t(p - base);
    const uint32_t bl = FirstLargeAtLeast(s);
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
    // class, was the first of it and now follows p.
    uint32_t& ek = H.classEntry[ClassOf(s)];
    ek = (hasA && SameClass(sa, s)) ? ek : (hasA ? al : ClassHead);
    if (hasB && !SameClass(sb, s)) H.classEntry[ClassOf(sb)] = me;
}

// Where the back link of the block that link l names is kept; H.sink when l ends the
// chain. The lists of exact sizes store there without a branch: which way they go is
// random, so a branch would often be mispredicted.
inline unsigned char* BackLinkOf(uint32_t l) {
    unsigned char* const sink = Bytes(&H.sink);
    unsigned char* const at = H.base + (l & ~LinkBit) + 4;
    unsigned char* const to[2] = {sink, at};
    return to[l != ChainEnd];
}

// ChainInsert for a size under IndexedLimit.
inline void ChainInsertSmall(unsigned char* p, uint32_t s) {
    if (__builtin_expect(H.requestPending, 0) && s >= H.requestSize) H.requestDone = true;
    unsigned char* const base = H.base;
    const uint32_t me = LinkBit | uint32_t(p - base);
    const unsigned i = s / Unit;
    const uint32_t head = H.firstOfSize[i];
    Store32(p, head);
    Store32(BackLinkOf(head), me);
    H.firstOfSize[i] = me;
    H.sizeBits[i / 64] |= uint64_t(1) << (i % 64);
    H.sizeWords |= 1u << (i / 64);
}
// Puts free block p of size s (tags already written) into the chain: before the blocks
// of its size, so the newest of equal blocks comes first.
inline void ChainInsert(unsigned char* p, uint32_t s) {
    if (__builtin_expect(s >= IndexedLimit, 0)) {
        if (__builtin_expect(H.requestPending, 0) && s >= H.requestSize) H.requestDone = true;
        return ChainInsertLarge(p, s);
    }
    ChainInsertSmall(p, s);
}
inline void ChainInsert(unsigned char* p) {
    ChainInsert(p, SizeOf(p));
}

// Takes the first block of small size index i, whose link to the next is bl, out of its
// list.
inline void TakeFirstOfSize(unsigned i, uint32_t bl) {
    H.firstOfSize[i] = bl;
    uint64_t& word = H.sizeBits[i / 64];
    word &= ~(uint64_t(bl == ChainEnd) << (i % 64));
    H.sizeWords &= ~(uint32_t(word == 0) << (i / 64));
}

// The large-block part of ChainUnlink.
[[gnu::noinline]] inline void ChainUnlinkLarge(unsigned char* p, uint32_t s) {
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
}

// ChainUnlink for a size under IndexedLimit: neighbours of the same size only; the first
// of a size is named by the index.
inline void ChainUnlinkSmall(unsigned char* p, uint32_t s) {
    // Without a branch as in ChainInsertSmall. The first block's back link is not kept,
    // so the one after it may get any value there.
    unsigned char* const base = H.base;
    const uint32_t bl = Load32(p);
    const uint32_t al = Load32(p + 4);
    const unsigned i = s / Unit;
    const bool first = H.firstOfSize[i] == (LinkBit | uint32_t(p - base));
    unsigned char* const entry = Bytes(&H.firstOfSize[i]);
    unsigned char* const before = base + (al & ~LinkBit);
    unsigned char* const to[2] = {before, entry};
    Store32(to[first], bl);
    Store32(BackLinkOf(bl), al);
    uint64_t& word = H.sizeBits[i / 64];
    word &= ~(uint64_t(first && bl == ChainEnd) << (i % 64));
    H.sizeWords &= ~(uint32_t(word == 0) << (i / 64));
}
// Takes free block p of size s out of the chain.
inline void ChainUnlink(unsigned char* p, uint32_t s) {
    if (__builtin_expect(s >= IndexedLimit, 0)) return ChainUnlinkLarge(p, s);
    ChainUnlinkSmall(p, s);
}
inline void ChainUnlink(unsigned char* p) {
    ChainUnlink(p, SizeOf(p));
}

// The blocks of the chain in its order: each small size's list, then the large list.
template <class F> void ForEachInChain(F visit) {
    for (unsigned w = 0; w < IndexedBuckets / 64; ++w)
        for (uint64_t bits = H.sizeBits[w]; bits; bits &= bits - 1)
            for (uint32_t l = H.firstOfSize[w * 64 + unsigned(__builtin_ctzll(bits))];
                 l != ChainEnd; l = NextLink(FromLink(l)))
                visit(FromLink(l));
    for (uint32_t l = H.freeChain; l != ChainEnd; l = NextLink(FromLink(l)))
        visit(FromLink(l));
}

// The size of the largest free block (0 when there is none).
inline uint32_t LargestFreeSize() {
    if (H.freeTail != ChainEnd) return SizeOf(FromLink(H.freeTail));
    for (unsigned w = IndexedBuckets / 64; w-- > 0;)
        if (H.sizeBits[w]) return (w * 64 + unsigned(63 - __builtin_clzll(H.sizeBits[w]))) * Unit;
    return 0;
}

// A free remainder r of rs bytes (not in the chain): merged with a following free block,
// or given back to the top when nothing follows it; then put into the chain.
inline void MergeFollowingAndInsert(unsigned char* r, uint32_t rs) {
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
[[gnu::noinline]] inline void MergeFollowingAndInsertOutOfLine(unsigned char* r, uint32_t rs) {
    MergeFollowingAndInsert(r, rs);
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

// BestFit when no small block serves: the first large block of at least `size` bytes.
[[gnu::noinline]] inline unsigned char* BestFitLarge(uint32_t size) {
    // Below the large sizes, the smallest large block is the first that fits.
    const uint32_t l = size < IndexedLimit ? H.freeChain : FirstLargeAtLeast(size);
    if (l == ChainEnd) return nullptr;
    unsigned char* b = FromLink(l);
    const uint32_t bs = SizeOf(b);
    ChainUnlinkLarge(b, bs);
    SplitUsed(b, bs, size, 0);
    return b;
}

// The end of TakeSmall when the rest of the block needs the general way.
[[gnu::noinline]] inline unsigned char* FinishSplit(unsigned char* b, unsigned char* r,
                                                    uint32_t rs) {
    MergeFollowingAndInsert(r, rs);
    return b;
}

// BestFit for a size under IndexedLimit when a small block fits (null when none does,
// nothing changed): the first block of the smallest listed size that fits, its size the
// index's, found in the word of size's own bit or else in the first non-empty word above.
inline unsigned char* TakeSmall(uint32_t size) {
    unsigned w = size / Unit / 64;
    uint64_t bits = H.sizeBits[w] & (~uint64_t(0) << (size / Unit % 64));
    if (!bits) {
        const uint32_t above = H.sizeWords & (~1u << w);
        if (!above) return nullptr;
        w = unsigned(__builtin_ctz(above));
        bits = H.sizeBits[w];
    }
    const unsigned i = w * 64 + unsigned(__builtin_ctzll(bits));
    unsigned char* const b = FromLink(H.firstOfSize[i]);
    TakeFirstOfSize(i, NextLink(b));
    const uint32_t bs = i * Unit;
    if (bs - size < SplitMin) {
        SetTags(b, bs);
        return b;
    }
    SetTags(b, size);
    // The rest is small, and so is its merge with a small free block after it; the top or
    // a large block after it takes the general way.
    unsigned char* const r = b + size + TagBytes;
    const uint32_t rs = bs - size - TagBytes;
    unsigned char* const n = b + bs + TagBytes;
    const bool atTop = n - 4 == H.top;
    const uint32_t hn = atTop ? 0 : HeaderOf(n);
    const uint32_t after = (hn & FreeFlag) ? (hn & SizeMask) + TagBytes : 0;
    if (__builtin_expect(atTop || rs + after >= IndexedLimit, 0)) return FinishSplit(b, r, rs);
    if (after) ChainUnlinkSmall(n, after - TagBytes);
    SetTags(r, (rs + after) | FreeFlag);
    ChainInsertSmall(r, rs + after);
    return b;
}

// Takes the first free block of at least `size` bytes in chain order, cut to size: the
// best fit, and of equal blocks the newest. Null when there is none.
inline unsigned char* BestFit(uint32_t size) {
    if (size < IndexedLimit)
        if (unsigned char* b = TakeSmall(size)) return b;
    return BestFitLarge(size);
}

inline unsigned char* TopAlloc(uint32_t size) {
    unsigned char* p = H.top + 4;
    SetTags(p, size);
    H.top += size + TagBytes;
    return p;
}

} // namespace zor_heap
