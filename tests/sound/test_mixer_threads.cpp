// The mixer with a mixing thread of its own, as under an audio device: a seeded random
// sequence of starts, stops, changes, queries and source changes on the game's thread
// while another thread mixes without pause. Each sample lives in its own allocation,
// freed as soon as its voice is stopped or seen finished, so a read after that shows up
// under AddressSanitizer, and ThreadSanitizer checks the hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kit_mixer.h"

namespace {

using namespace zor_kit;

std::atomic<int> sourceCalls{0};
void CountingSource(void* user, int32_t* stereo, uint32_t frames, uint32_t) {
    sourceCalls.fetch_add(1, std::memory_order_relaxed);
    const int32_t v = *static_cast<const int32_t*>(user);
    for (uint32_t i = 0; i < frames; ++i)
        stereo[2 * i + 1] += v;
}

TEST(KitMixerThreads, RandomOperationsAgainstAMixingThread) {
    MixerStopAll();
    MixerSetFormat(44100, 2);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread mixing([&] {
        std::vector<int16_t> out(2 * 256);
        while (!stop.load()) {
            MixerRender(out.data(), 256);
            blocks.fetch_add(1);
        }
    });

    std::mt19937 rng(1234);
    std::vector<std::unique_ptr<std::vector<uint8_t>>> owned(MixerVoices);
    std::unique_ptr<int32_t> sourceValue;
    int source = -1;
    auto reap = [&] { // frees the data of every voice seen finished
        for (int v = 0; v < MixerVoices; ++v)
            if (owned[v] && MixerVoiceDone(v)) owned[v].reset();
    };
    for (int step = 0; step < 20000; ++step) {
        if (step % 50 == 0) { // let the mixing thread run between the operations
            const uint64_t seen = blocks.load();
            while (blocks.load() < seen + 2)
                std::this_thread::yield();
        }
        const int op = int(rng() % 10);
        const int v = int(rng() % MixerVoices);
        if (op < 3) {
            reap();
            auto data = std::make_unique<std::vector<uint8_t>>(1 + rng() % 400, uint8_t(rng()));
            SampleStart s;
            s.data = data->data();
            s.length = uint32_t(data->size());
            s.pitch = 16384 + rng() % 300000;
            s.sampleId = rng() % 8;
            if (rng() % 4 == 0) {
                s.flags |= SampleFlagLoop;
                s.loopCount = rng() % 3 == 0 ? EndlessLoops : rng() % 5;
            }
            const int voice = MixerStart(s);
            if (voice >= 0) {
                ASSERT_FALSE(MixerVoiceDone(voice));
                // A voice is given out only once its old sound ended (after the reap
                // above, by itself): its data may go now.
                owned[voice] = std::move(data);
            } else {
                ASSERT_EQ(MixerVoicesPlaying(), MixerVoices);
            }
        } else if (op < 5) {
            MixerStop(v);
            ASSERT_TRUE(MixerVoiceDone(v));
            owned[v].reset(); // the mixer no longer reads it
        } else if (op < 7) {
            MixerSetVolume(v, rng() % 40000);
            MixerSetPan(v, rng() % 70000);
            MixerSetPitch(v, rng() % 200000);
        } else if (op < 9) {
            const int found = MixerFindVoice(uint32_t(rng() % 8));
            ASSERT_TRUE(found >= -1 && found < MixerVoices);
            ASSERT_LE(MixerVoicesPlaying(), MixerVoices);
        } else if (source < 0) {
            sourceValue = std::make_unique<int32_t>(int32_t(rng() % 1000));
            source = MixerAddSource(CountingSource, sourceValue.get());
            ASSERT_GE(source, 0);
        } else {
            MixerRemoveSource(source);
            sourceValue.reset(); // no longer called
            source = -1;
        }
    }
    if (source >= 0) MixerRemoveSource(source);
    MixerStopAll();
    for (int v = 0; v < MixerVoices; ++v) {
        EXPECT_TRUE(MixerVoiceDone(v));
        owned[v].reset();
    }
    stop = true;
    mixing.join();
    EXPECT_GE(blocks.load(), 800u);
}

} // namespace
