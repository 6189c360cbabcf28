// The sound library from outside the tree: the callback timer's reference count and one
// event, and the sound start-up queries with sound off.
#include <zor/zor.h>

#include <cstdio>
#include <cstring>

namespace {
void Tick() {}
} // namespace

int UseSnd() {
    if (ZORCallBackTimer::Init() != -1) return 10;
    unsigned h = 0;
    if (ZORCallBackTimer::Register(h, Tick, 40) != -1) return 11;
    if (ZORCallBackTimer::GetRate(h) != 40) return 12;
    if (ZORCallBackTimer::Unregister(h) != -1) return 13;
    if (ZORCallBackTimer::Deinit() != -1) return 14;
    if (std::strcmp(ZORSound::GetSoundName(0), "none") != 0) return 15;
    char name[] = "nothing";
    if (ZORSound::GetSoundId(name) != -1) return 16;
    if (ZORSound::Preload(0) != 0) return 17;
    ZORSound::Deinit();
    std::printf("sound library: timer %s\n", ZORCallBackTimer::ErrorString);
    return 0;
}
