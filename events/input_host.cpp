// The input host (<zor/input_host.h>): the claims of the devices on the shared event
// queue, the one pump per poll and the one place where unclaimed types are dropped.
#include <zor/input_host.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

struct Claim {
    ZORInputQueue queue;
    uint32_t first, last;
    int token; // 0: a free slot
};

constexpr int MaxClaims = 16;
Claim claims[MaxClaims];
int nextToken = 1;

const Claim* AnyClaim() {
    for (const Claim& c : claims)
        if (c.token) return &c;
    return nullptr;
}

} // namespace

int ZORInputHost::Claim(const ZORInputQueue& queue, uint32_t first, uint32_t last) {
    if (!queue.pump || !queue.drop || first > last) return 0;
    for (::Claim& c : claims) {
        if (c.token) continue;
        if (nextToken <= 0) nextToken = 1;
        c = ::Claim{queue, first, last, nextToken++};
        return c.token;
    }
    return 0;
}

void ZORInputHost::Release(int token) {
    if (!token) return;
    for (::Claim& c : claims)
        if (c.token == token) c.token = 0;
}

int ZORInputHost::Claims() {
    return int(std::count_if(std::begin(claims), std::end(claims),
                             [](const ::Claim& c) { return c.token != 0; }));
}

void ZORInputHost::Pump() {
    const ::Claim* any = AnyClaim();
    if (!any) return;
    const ZORInputQueue q = any->queue;
    q.pump();
    // The claimed ranges in order; the gaps between them within the queue's range go.
    std::pair<uint32_t, uint32_t> ranges[MaxClaims];
    int n = 0;
    for (const ::Claim& c : claims)
        if (c.token) ranges[n++] = {c.first, c.last};
    std::sort(ranges, ranges + n);
    uint64_t next = q.first; // the first type not yet claimed nor dropped
    for (int i = 0; i < n && next <= q.last; ++i) {
        if (ranges[i].first > next) q.drop(uint32_t(next), std::min(ranges[i].first - 1, q.last));
        next = std::max<uint64_t>(next, uint64_t(ranges[i].second) + 1);
    }
    if (next <= q.last) q.drop(uint32_t(next), q.last);
}
