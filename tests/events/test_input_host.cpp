// The input host with a stand-in queue: one pump per ZORDevice::Poll while a claim is
// held, the unclaimed ranges of the queue's types dropped, claims given back.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <zor/events.h>
#include <zor/input_host.h>

namespace {

int pumps = 0;
std::vector<std::pair<uint32_t, uint32_t>> dropped;

void Pump() {
    ++pumps;
}
void Drop(uint32_t first, uint32_t last) {
    dropped.emplace_back(first, last);
}
// Both ends of a range are inclusive, so this queue's types are 1 to 20.
const ZORInputQueue queue{Pump, Drop, 1, 20};

class InputHost : public ::testing::Test {
  protected:
    void SetUp() override {
        pumps = 0;
        dropped.clear();
    }
    // The host's claims outlive a fixture object, so leftover tokens are released here and the
    // count must return to 0 before the next test.
    void TearDown() override {
        for (int t : tokens_)
            ZORInputHost::Release(t);
        EXPECT_EQ(ZORInputHost::Claims(), 0);
    }
    // Token 0 means the claim was refused; other tokens are kept for release in TearDown.
    void Claim(uint32_t first, uint32_t last) {
        const int t = ZORInputHost::Claim(queue, first, last);
        ASSERT_NE(t, 0);
        tokens_.push_back(t);
    }
    std::vector<int> tokens_;
};

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(InputHost, NothingWithoutAClaim) {
    ZORDevice::Poll();
    ZORInputHost::Pump();
    EXPECT_EQ(pumps, 0);
    EXPECT_TRUE(dropped.empty());
}

TEST_F(InputHost, PumpsOncePerPollAndDropsTheGaps) {
    // Claims may come unsorted. In the second case 3-4 and 5-7 touch, so no gap lies between them,
    // and with 10 claimed the drops are 1-2, 8-9 and 11-20, compared in ascending order.
    const struct {
        Ranges claims;
        Ranges drops;
    } cases[] = {
        {{{5, 7}}, {{1, 4}, {8, 20}}},
        {{{10, 10}, {3, 4}, {5, 7}}, {{1, 2}, {8, 9}, {11, 20}}},
        {{{1, 8}, {4, 12}}, {{13, 20}}},         // overlapping claims
        {{{1, 20}}, {}},                         // all claimed
        {{{15, 30}, {2, 3}}, {{1, 1}, {4, 14}}}, // a claim beyond the queue's range
    };
    for (const auto& c : cases) {
        for (auto [first, last] : c.claims)
            Claim(first, last);
        EXPECT_EQ(ZORInputHost::Claims(), int(c.claims.size()));
        pumps = 0;
        dropped.clear();
        ZORDevice::Poll();
        EXPECT_EQ(pumps, 1);
        EXPECT_EQ(dropped, c.drops);
        // Without this release, the next case would start with these claims still held, and both
        // its count and its gaps would be wrong.
        for (int t : tokens_)
            ZORInputHost::Release(t);
        tokens_.clear();
    }
}

TEST_F(InputHost, ReleasedClaimsStopThePump) {
    Claim(2, 3);
    const int second = ZORInputHost::Claim(queue, 4, 6);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, tokens_[0]);
    // This token was never put in tokens_, so it is released by hand; only 2-3 stays claimed, and
    // 4-6 joins the dropped 4-20.
    ZORInputHost::Release(second);
    ZORInputHost::Pump();
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(dropped, (Ranges{{1, 1}, {4, 20}}));
    ZORInputHost::Release(tokens_[0]);
    tokens_.clear();
    ZORInputHost::Pump();
    EXPECT_EQ(pumps, 1);
}

TEST_F(InputHost, RefusesEmptyRangesAndAFullList) {
    EXPECT_EQ(ZORInputHost::Claim(queue, 5, 4), 0);
    EXPECT_EQ(ZORInputHost::Claim(ZORInputQueue{nullptr, Drop, 1, 20}, 1, 2), 0);
    int made = 0;
    for (;;) {
        // Repeating one range shows that duplicates are accepted, each with its own token, until
        // the list is full.
        const int t = ZORInputHost::Claim(queue, 1, 1);
        if (!t) break;
        tokens_.push_back(t);
        ++made;
        // Ends the loop if the host never refuses.
        ASSERT_LT(made, 1000);
    }
    EXPECT_GE(made, 3); // room for the keyboard, the pointer and the controller
    EXPECT_EQ(ZORInputHost::Claims(), made);
}

} // namespace
