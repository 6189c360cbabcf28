// The heap against a plain model of its rules: one free chain sorted by size and walked
// from its head for the best fit, a newly freed block placed before the blocks of its size,
// neighbours merged at once, the top lowered by a freed last block, and the resizing rules.
// Seeded random traces of allocations, frees and resizes run through both; after every
// step the returned block, every block of the heap and the order of the chain must be the
// same. Compactions are checked against layouts kept from the heap as it was when the chain
// was one list through every size (regenerate with ZOR_UPDATE_GOLDEN=1 and say why).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "../../core/heap_testing.h"
#include "test_support.h"

namespace {

using zor_testing::BlockInfo;

constexpr uint64_t Unit = sizeof(void*);
constexpr uint64_t Tags = 8;            // header + trailer
constexpr uint64_t SplitMin = Unit + 8; // smallest remainder that becomes a block

// The model works on data offsets from the heap base (the first block's header).
class Model {
  public:
    // Starts from the heap as it is (start-up may have allocated a few blocks).
    Model() {
        const zor_testing::HeapInfo info = zor_testing::GetHeapInfo();
        end_ = info.end - info.base;
        top_ = info.top - info.base;
        for (const BlockInfo& b : zor_testing::Blocks())
            blocks_[b.offset] = Block{b.header & zor_testing::SizeBits,
                                      (b.header & zor_testing::FreeBit) != 0, b.header};
        for (uint64_t d : zor_testing::FreeChainOrder())
            chain_.push_back(d);
    }

    // The data offset the heap must return, or 0 when the model has no room (the heap
    // would then release memory under pressure, which these traces stay clear of).
    uint64_t Malloc(unsigned request) {
        const uint64_t s = RoundUp(request);
        for (size_t i = 0; i < chain_.size(); ++i) {
            const uint64_t d = chain_[i];
            if (blocks_[d].size < s) continue;
            chain_.erase(chain_.begin() + long(i));
            Split(d, blocks_[d].size, s);
            return d;
        }
        if (end_ >= top_ + Tags && s <= end_ - top_ - Tags) {
            const uint64_t d = top_ + 4;
            blocks_[d] = Block{s, false, 0};
            top_ += s + Tags;
            return d;
        }
        return 0;
    }
    bool Fits(unsigned request) const {
        const uint64_t s = RoundUp(request);
        for (uint64_t d : chain_)
            if (blocks_.at(d).size >= s) return true;
        return end_ >= top_ + Tags && s <= end_ - top_ - Tags;
    }

    void Free(uint64_t d) {
        uint64_t s = blocks_[d].size;
        const uint64_t n = d + s + Tags;
        const bool first = d == 4;
        if (n - 4 == top_) {
            blocks_.erase(d);
            top_ = d - 4;
            if (!first) {
                auto prev = std::prev(blocks_.lower_bound(d));
                if (prev->second.free) {
                    Unlink(prev->first);
                    top_ = prev->first - 4;
                    blocks_.erase(prev);
                }
            }
            return;
        }
        uint64_t start = d;
        if (blocks_[n].free) {
            Unlink(n);
            s += blocks_[n].size + Tags;
            blocks_.erase(n);
        }
        if (!first) {
            auto prev = std::prev(blocks_.lower_bound(d));
            if (prev->second.free) {
                Unlink(prev->first);
                start = prev->first;
                s += prev->second.size + Tags;
                blocks_.erase(d);
            }
        }
        blocks_[start] = Block{s, true, 0};
        Insert(start);
    }

    // The offset Realloc must return; `moved` when the block goes elsewhere (0 when the
    // model has no room for the move, and then nothing was changed).
    uint64_t Realloc(uint64_t d, unsigned request, bool& moved) {
        moved = false;
        const uint64_t size = RoundUp(request);
        const uint64_t old = blocks_[d].size;
        if (size == old) return d;
        const bool last = d + old + 4 == top_;
        if (last && d + size + 4 <= end_) {
            blocks_[d].size = size;
            top_ = d + size + 4;
            return d;
        }
        if (size < old) {
            if (old - size >= SplitMin) Split(d, old, size);
            return d;
        }
        if (!last) {
            const uint64_t n = d + old + Tags;
            if (blocks_[n].free && old + blocks_[n].size + Tags >= size) {
                const uint64_t total = old + blocks_[n].size + Tags;
                Unlink(n);
                blocks_.erase(n);
                Split(d, total, size);
                return d;
            }
        }
        if (!Fits(request)) return 0;
        moved = true;
        const uint64_t q = Malloc(request);
        Free(d);
        return q;
    }

    // The blocks as the heap lays them out: free blocks carry only the free bit; used
    // blocks keep whatever flags the heap set (none in these traces).
    std::vector<BlockInfo> Layout() const {
        std::vector<BlockInfo> out;
        for (const auto& [d, b] : blocks_)
            out.push_back(BlockInfo{d, uint32_t(b.size) | (b.free ? zor_testing::FreeBit : 0u) |
                                           (b.free ? 0u : b.flags & ~zor_testing::SizeBits)});
        return out;
    }
    const std::vector<uint64_t>& Chain() const { return chain_; }

  private:
    struct Block {
        uint64_t size;
        bool free;
        uint32_t flags; // the header word a used block had when the model started
    };
    static uint64_t RoundUp(unsigned n) { return (uint64_t(n) + Unit - 1) & ~(Unit - 1); }

    void Insert(uint64_t d) {
        size_t i = 0;
        while (i < chain_.size() && blocks_[chain_[i]].size < blocks_[d].size)
            ++i;
        chain_.insert(chain_.begin() + long(i), d);
    }
    void Unlink(uint64_t d) {
        for (size_t i = 0; i < chain_.size(); ++i)
            if (chain_[i] == d) {
                chain_.erase(chain_.begin() + long(i));
                return;
            }
        ADD_FAILURE() << "block " << d << " is not in the model's chain";
    }
    // A used block d of `total` bytes cut to `size`; a large enough rest becomes a free
    // block, merged with a free block after it.
    void Split(uint64_t d, uint64_t total, uint64_t size) {
        blocks_[d].free = false;
        if (total - size < SplitMin) {
            blocks_[d].size = total;
            return;
        }
        blocks_[d].size = size;
        uint64_t r = d + size + Tags, rs = total - size - Tags;
        const uint64_t n = r + rs + Tags;
        if (n - 4 == top_) {
            top_ = r - 4;
            return;
        }
        auto next = blocks_.find(n);
        if (next != blocks_.end() && next->second.free) {
            Unlink(n);
            rs += next->second.size + Tags;
            blocks_.erase(next);
        }
        blocks_[r] = Block{rs, true, 0};
        Insert(r);
    }

    std::map<uint64_t, Block> blocks_;
    std::vector<uint64_t> chain_;
    uint64_t top_ = 0, end_ = 0;
};

class HeapModel : public ::testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override {
        zor_test::StdoutCapture quiet;
        zor_testing::ReinstallHeap(8u << 20);
    }
};

uint64_t OffsetOf(const void* p) {
    return uint64_t(reinterpret_cast<uintptr_t>(p) - zor_testing::GetHeapInfo().base);
}

// Mostly small blocks of many sizes (ties and exact fits), some large ones beyond the
// small-size index, frees and resizes at random.
TEST_P(HeapModel, EveryStepMatchesThePlainChain) {
    Model model;
    std::mt19937 rng(GetParam());
    std::vector<void*> live;
    auto size = [&] {
        const unsigned r = rng() % 100;
        if (r < 70) return 1 + rng() % 300;
        if (r < 90) return 300 + rng() % 4000;
        return 8000 + rng() % 60000;
    };
    int merges = 0, moves = 0;
    for (int step = 0; step < 6000; ++step) {
        const unsigned op = rng() % 10;
        std::string what;
        if (op < 5 || live.empty()) {
            const unsigned n = size();
            if (!model.Fits(n)) continue;
            const uint64_t want = model.Malloc(n);
            void* p = ZORMEMTmp::Malloc(n);
            ASSERT_NE(p, nullptr) << "step " << step;
            ASSERT_EQ(OffsetOf(p), want) << "step " << step << ": Malloc(" << n << ")";
            live.push_back(p);
        } else if (op < 8) {
            const size_t i = rng() % live.size();
            const size_t before = model.Chain().size();
            model.Free(OffsetOf(live[i]));
            merges += model.Chain().size() <= before;
            ZORMEMTmp::Free(live[i]);
            live.erase(live.begin() + long(i));
        } else {
            const size_t i = rng() % live.size();
            const unsigned n = size();
            bool moved = false;
            const uint64_t want = model.Realloc(OffsetOf(live[i]), n, moved);
            if (want == 0) continue;
            moves += moved;
            void* p = ZORMEMTmp::Realloc(live[i], n);
            ASSERT_EQ(OffsetOf(p), want) << "step " << step << ": Realloc(" << n << ")";
            live[i] = p;
        }
        ASSERT_EQ(zor_testing::Blocks(), model.Layout()) << "step " << step;
        ASSERT_EQ(zor_testing::FreeChainOrder(), model.Chain()) << "step " << step;
    }
    std::string why;
    EXPECT_TRUE(zor_testing::CheckHeap(&why)) << why;
    // The trace reached what it is meant to show.
    EXPECT_GT(merges, 100);
    EXPECT_GT(moves, 20);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HeapModel, ::testing::Values(1u, 7u, 42u, 20270103u));

int compactions = 0;
void CountCompaction(int stage, int, int) {
    compactions += stage == 2;
}

// A hash of the heap's layout: every block's offset and header word.
uint64_t LayoutHash() {
    uint64_t h = 1469598103934665603ull;
    for (const BlockInfo& b : zor_testing::Blocks()) {
        for (uint64_t v : {b.offset, uint64_t(b.header)}) {
            h ^= v;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Handle blocks in a fragmented heap compacted three times: the layouts after each
// compaction are those the heap gave when its chain was one list through every size.
TEST(HeapModelCompaction, CompactionsLayTheBlocksOutAsBefore) {
    {
        zor_test::StdoutCapture quiet;
        zor_testing::ReinstallHeap(1u << 20);
    }
    std::mt19937 rng(5);
    std::vector<unsigned short> handles;
    std::vector<void*> raws;
    std::vector<uint64_t> hashes;
    for (int round = 0; round < 3; ++round) {
        // Filled nearly to the end, so that half of it freed makes compaction pay.
        while (zor_testing::GetHeapInfo().topSpace > 16384) {
            const unsigned n = 8 + rng() % 700;
            if (rng() % 3 == 0) {
                raws.push_back(ZORMEMTmp::Malloc(n));
            } else {
                unsigned short h = 0;
                ZORMemHandles::MallocPtr(h, n);
                ASSERT_NE(h, 0);
                handles.push_back(h);
            }
        }
        for (size_t i = 0; i < handles.size(); i += 2)
            if (handles[i]) {
                ZORMemHandles::FreePtr(handles[i]);
                handles[i] = 0;
            }
        for (size_t i = round; i < raws.size(); i += 5)
            if (raws[i]) {
                ZORMEMTmp::Free(raws[i]);
                raws[i] = nullptr;
            }
        const int before = compactions;
        ZORMEMTmp::Compress(1, nullptr); // finds room: clears the mark of the last compaction
        ZORMEMTmp::Compress(256 * 1024, CountCompaction);
        ASSERT_EQ(compactions, before + 1) << "round " << round << " did not compact";
        std::string why;
        ASSERT_TRUE(zor_testing::CheckHeap(&why)) << why;
        hashes.push_back(LayoutHash());
    }
    const std::vector<uint64_t> kept = {0x6e5c50db05dd734cull, 0x3b07a6c75f7fc59bull,
                                        0xcba7a731be45562full};
    if (std::getenv("ZOR_UPDATE_GOLDEN")) {
        for (uint64_t h : hashes)
            std::printf("0x%016llxull,\n", static_cast<unsigned long long>(h));
        GTEST_SKIP() << "layout hashes printed";
    }
    EXPECT_EQ(hashes, kept);
}

} // namespace
