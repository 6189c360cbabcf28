// The sound library from outside the tree: the callback timer's reference count and one
// event, and the sound start-up queries with sound off.
#include <zor/zor.h>

#include "consumer.h"

#include <cstdio>
#include <cstring>

namespace {
void Tick() {}
} // namespace

namespace {
int RunSnd() {
    if (ZORCallBackTimer::Init() != -1) return 1;
    unsigned h = 0;
    if (ZORCallBackTimer::Register(h, Tick, 40) != -1) return 2;
    if (ZORCallBackTimer::GetRate(h) != 40) return 3;
    if (ZORCallBackTimer::Unregister(h) != -1) return 4;
    if (ZORCallBackTimer::Deinit() != -1) return 5;
    if (std::strcmp(ZORSound::GetSoundName(0), "none") != 0) return 6;
    char name[] = "nothing";
    if (ZORSound::GetSoundId(name) != -1) return 7;
    if (ZORSound::Preload(0) != 0) return 8;
    ZORSound::Deinit();
    std::printf("sound library: timer %s\n", ZORCallBackTimer::ErrorString);
    return 0;
}
} // namespace

void UseSnd() {
    const int step = RunSnd();
    if (step != 0) std::fprintf(stderr, "consumer: sound step %d failed\n", step);
    CONSUMER_CHECK(step == 0);
}
