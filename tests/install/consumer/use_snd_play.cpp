// Playing from outside the tree, with sound off: the play record, instances, raw-data
// play, delayed plays, the master volume and the positional correction.
#include <zor/zor.h>

#include "consumer.h"

#include <cstdio>

namespace {
signed char Never(ZORSound&) {
    return 0;
}
} // namespace

namespace {
// Runs the steps in order and returns the number of the first that fails, 30 to 40, or 0. The
// record r is carried through the three corrections, so later checks build on earlier results.
int RunSndPlay() {
    ZORSound r;
    if (r.volume != 32767 || r.pitch != 65536 || r.pan != 0) return 30;
    if (ZORSound::Create(0).isValid()) return 31; // sound off: no instance
    if (ZORSound::Play(0, 32767) != -1) return 32;
    if (ZORSound::Play(HSimple<unsigned char>(), 10, 1, 32767, 0, 65536) != -1) return 33;
    if (ZORSound::DelayPlay(0, 5, 32767, nullptr, Never) != -1) return 34;
    ZORSound::Process(10);
    if (ZORSound::IsDone() != -1) return 35;
    ZORSound::StopAll();
    ZORSound::SetVolume(300);
    // A request of 300 is held to the upper limit of 256.
    if (ZORSound::GetVolume() != 256) return 36;
    if (ZORSound::FreeMem() != -1) return 37;
    const ZORVector2 source{0, 100}, listener{0, 0};
    ZORSound3D::CorrectAll(r, source, 0, 0, listener, 0, 0, 0);
    // At a distance of 100 straight along the y axis the volume falls by 400, from 32767 to 32367,
    // while pan stays centred at 0.
    if (r.volume != 32367 || r.pan != 0 || r.pitch != 65536) return 38;
    ZORSound3D::CorrectStereoVolume(r, ZORVector2{100, 0}, 0, 0, listener, 0, 0);
    if (r.pan != 31767) return 39;
    ZORSound3D::CorrectDopplerEffect(r, listener, 100, 0, ZORVector2{0, 1000}, 0, 0, 0);
    // The pitch rises by 773 over 65536, about 1.2 percent.
    if (r.pitch != 66309) return 40;
    std::printf("sound play: volume %d, pan %d, pitch %d\n", r.volume, r.pan, r.pitch);
    return 0;
}
} // namespace

void UseSndPlay() {
    const int step = RunSndPlay();
    if (step != 0) std::fprintf(stderr, "consumer: sound play step %d failed\n", step);
    CONSUMER_CHECK(step == 0);
}
