// Delayed plays: the queue of at most 128 records sorted by delay, and Process with its
// step of the sample sweep.
#include <zor/mem.h>
#include <zor/sound.h>

#include <algorithm>

#include "play_internal.h"

using namespace zor_snd;

namespace {

// One entry per call: a loaded sample that no voice plays may be discarded by the heap.
void SweepStep() {
    SoundState& s = State();
    if (s.count <= 0) return;
    PlayState& p = Playing();
    if (p.sweep >= s.count || p.sweep < 0) p.sweep = 0;
    ZORSoundEntry* e = Entries();
    if (!e) return;
    const ZORSoundEntry& entry = e[p.sweep++];
    if (!ZORMemHandles::IsValid(entry.sample)) return;
    const void* data = ZORMemHandles::GetPtr(entry.sample);
    if (!data || ZORMem::IsVolatile(data)) return;
    if (zor_kit::MixerFindVoice(entry.id) >= 0) return;
    ZORMem::SetVolatile(HAny<void>(entry.sample));
}

int Saturate(int64_t v) {
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

int ZORSound::DelayPlay(int index, int delay, int volume, void* userData,
                        signed char (*callback)(ZORSound&)) {
    ZORSound r;
    if (!ReferenceOf(index, r)) return -1;
    r.userData = userData;
    r.volume = volume;
    r.delay = delay;
    r.callback = callback;
    if (delay == 0) {
        FireAndForget(r);
        return -1;
    }
    PlayState& p = Playing();
    if (p.queued >= DelayQueueSize) return -1; // the queue is full: this play is dropped
    int lo = 0, hi = p.queued - 1;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        if (p.queue[mid].delay > delay)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    std::copy_backward(p.queue + lo, p.queue + p.queued, p.queue + p.queued + 1);
    p.queue[lo] = r;
    ++p.queued;
    return -1;
}

void ZORSound::Process(int elapsed) {
    if (!State().on) return;
    SweepStep();
    PlayState& p = Playing();
    int due = 0;
    while (due < p.queued && p.queue[due].delay <= elapsed)
        ++due;
    if (due == 0) {
        for (int i = 0; i < p.queued; ++i)
            p.queue[i].delay = Saturate(int64_t(p.queue[i].delay) - elapsed);
        return;
    }
    // The due records leave the queue before any of them fires, so that their callbacks
    // may queue new plays (or empty the queue) without disturbing this walk.
    ZORSound firing[DelayQueueSize];
    std::copy(p.queue, p.queue + due, firing);
    std::copy(p.queue + due, p.queue + p.queued, p.queue);
    p.queued -= due;
    for (int i = 0; i < p.queued; ++i)
        p.queue[i].delay = Saturate(int64_t(p.queue[i].delay) - elapsed);
    for (int i = 0; i < due && State().on; ++i)
        FireAndForget(firing[i]);
}
