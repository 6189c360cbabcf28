// The mixer's output is bit for bit that of the frame-by-frame rule, worked out here
// one frame at a time (the voices' sums, then the output limiter): random samples,
// pitches, pans, loop counts and loop sections, tiny samples, pitch 0 and steps longer
// than the sample; and voice serials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kit_mixer.h"

namespace {

using namespace zor_kit;

// One voice by the documented rule, frame by frame.
struct RefVoice {
    // An own copy of the bytes, so the reference does not depend on the memory the mixer reads.
    std::vector<uint8_t> data;
    uint32_t volume, pan, pitch;
    uint32_t loopStart = 0, loopEnd = 0, loopsLeft = 0;
    // Position in input samples as 32.32 fixed point: the upper half is the byte index, the lower
    // half the fraction.
    uint64_t pos = 0;
    bool done = false;

    // Applies the same caps as the mixer and settles the loop bounds once. A section with no
    // length, or starting at or past the end, falls back to looping the whole sample. The sum of
    // point and length is taken in 64 bits so it cannot wrap before being cut to the sample's
    // length.
    RefVoice(const SampleStart& s, std::vector<uint8_t> d) : data(std::move(d)) {
        volume = std::min<uint32_t>(s.volume, 32767);
        pan = std::min<uint32_t>(s.pan, 65535);
        pitch = s.pitch;
        loopEnd = s.length;
        if ((s.flags & SampleFlagLoop) && s.loopCount) {
            loopsLeft = s.loopCount;
            if ((s.flags & SampleFlagSection) && s.loopLength && s.loopPoint < s.length) {
                loopStart = s.loopPoint;
                loopEnd =
                    uint32_t(std::min<uint64_t>(uint64_t(s.loopPoint) + s.loopLength, s.length));
            }
        }
    }
    // Adds the voice's value at its current position to both sums, then moves the position on, so
    // the first call plays byte 0.
    void Add(int32_t* acc, uint32_t rate) {
        if (done) return;
        const int32_t gl = int32_t((volume * (pan <= 32768 ? 32768u : 65536u - pan)) >> 15);
        const int32_t gr = int32_t((volume * (pan >= 32768 ? 32768u : pan)) >> 15);
        // At pitch 65536 and 44100 Hz this is 2^32 / 4, a quarter of an input sample per frame.
        // Even pitch 2^31 times BaseRate fits in 64 bits.
        const uint64_t step = (uint64_t(pitch) << 16) * BaseRate / rate;
        const uint32_t len = uint32_t(data.size());
        const uint32_t idx = uint32_t(pos >> 32);
        const int32_t frac = int32_t((pos >> 16) & 0xFFFF);
        uint32_t next = idx + 1;
        // While repeats remain, the last byte of the loop blends into the loop's first, so the
        // join is smooth. At the end of the data the last byte blends with itself.
        if (loopsLeft && next >= loopEnd)
            next = loopStart;
        else if (next >= len)
            next = idx;
        const int32_t s0 = int32_t(data[idx]) - 128, s1 = int32_t(data[next]) - 128;
        const int32_t value = s0 * 256 + (((s1 - s0) * frac) >> 8);
        acc[0] += (value * gl) >> 15;
        acc[1] += (value * gr) >> 15;
        pos += step;
        // One step can be longer than the loop, so several repeats may be used up in a single
        // frame. Subtracting the loop length keeps the fraction. Once no repeats remain, the voice
        // runs on past loopEnd to the end of the data.
        while (loopsLeft && (pos >> 32) >= loopEnd) {
            pos -= uint64_t(loopEnd - loopStart) << 32;
            if (loopsLeft != EndlessLoops) --loopsLeft;
        }
        if ((pos >> 32) >= len) done = true;
    }
};

int16_t Clamp(int32_t v) {
    return int16_t(std::clamp(v, -32768, 32767));
}

// The output limiter by the documented rule, one frame at a time.
struct RefLimiter {
    // The peak envelope with 16 fraction bits, so that slow falls are not lost to rounding.
    int64_t env = 0;
    int shift = 0;
    explicit RefLimiter(uint32_t rate) {
        // Finds the largest power of two not above rate / 8: 44100 / 8 = 5512 gives 4096, shift
        // 12, and 22050 gives 2048, shift 11. The release thus lasts about equally long at both
        // rates.
        while ((int64_t(1) << (shift + 1)) <= rate / 8)
            ++shift;
    }
    // One envelope, taken from the louder side, gives both sides the same gain and so keeps their
    // balance.
    void Apply(int32_t* acc) {
        const int64_t peak = std::max(std::abs(int64_t(acc[0])), std::abs(int64_t(acc[1])));
        // A louder peak is taken at once, so its first frame is already limited. Otherwise the
        // envelope falls by 1 / 2^shift of its distance to the peak.
        env = peak << 16 >= env ? peak << 16 : env - ((env - (peak << 16)) >> shift);
        const int64_t e = env >> 16;
        if (e <= 28672) return;
        const int64_t c = 28672 + 3328 * (e - 28672) / (e - 28672 + 3328);
        const int64_t g = (c << 16) / e;
        acc[0] = int32_t((acc[0] * g) >> 16);
        acc[1] = int32_t((acc[1] * g) >> 16);
    }
};

// The fixed seed makes each run draw the same sequence, so a failing round can be repeated.
TEST(KitMixerReference, RandomVoicesMixBitForBitAsFrameByFrame) {
    std::mt19937 rng(11);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    for (int round = 0; round < 12; ++round) {
        MixerStopAll();
        const uint32_t rate = round % 3 == 0 ? 22050 : 44100;
        MixerSetFormat(rate, 2);
        std::vector<std::vector<uint8_t>> samples;
        std::vector<RefVoice> ref;
        // The reference envelope starts at zero in each round, so a match needs the mixer's to
        // start there too.
        RefLimiter limiter(rate);
        const int voices = int(pick(1, MixerVoices));
        samples.reserve(size_t(voices));
        for (int v = 0; v < voices; ++v) {
            const uint32_t kind = pick(0, 9);
            const uint32_t length = kind == 0 ? pick(1, 3) : pick(4, 3000);
            std::vector<uint8_t> d(length);
            for (auto& b : d)
                b = uint8_t(pick(0, 255));
            samples.push_back(d);
            SampleStart s;
            s.data = samples.back().data();
            s.length = s.length2 = length;
            s.volume = pick(0, 40000);
            s.pan = pick(0, 65535);
            // Pitch 0 holds a voice on its first byte for ever. From 2^24 up, a step is at least
            // 64 bytes at 44100 Hz, far beyond the tiny samples and many loop sections.
            s.pitch = kind == 1 ? 0 : (kind == 2 ? pick(1u << 24, 1u << 31) : pick(1000, 300000));
            if (pick(0, 2)) {
                s.flags |= SampleFlagLoop;
                s.loopCount = pick(0, 3) == 0 ? EndlessLoops : pick(1, 5);
                if (pick(0, 1)) {
                    s.flags |= SampleFlagSection;
                    // May lie up to two past the end, which reaches the fallback to the whole
                    // sample.
                    s.loopPoint = pick(0, length + 2);
                    s.loopLength = pick(0, length);
                }
            }
            ASSERT_GE(MixerStart(s), 0);
            ref.emplace_back(s, d);
        }
        // Uneven render sizes cross block and run edges everywhere.
        for (int call = 0; call < 20; ++call) {
            const uint32_t frames = pick(1, 700);
            std::vector<int16_t> out(2 * frames);
            MixerRender(out.data(), frames);
            for (uint32_t f = 0; f < frames; ++f) {
                int32_t acc[2] = {0, 0};
                // The voices are summed completely before the limiter runs once on the frame,
                // since its gain depends on the total.
                for (RefVoice& r : ref)
                    r.Add(acc, rate);
                limiter.Apply(acc);
                ASSERT_EQ(out[2 * f], Clamp(acc[0])) << "round " << round << " call " << call;
                ASSERT_EQ(out[2 * f + 1], Clamp(acc[1])) << "round " << round << " call " << call;
            }
        }
        // After MixerStopAll the starts take numbers from 0 up, so voice v matches ref[v].
        for (int v = 0; v < voices; ++v)
            EXPECT_EQ(MixerVoiceDone(v), ref[size_t(v)].done) << v;
    }
    MixerStopAll();
}

TEST(KitMixerReference, ASerialCountsTheStartsOfAVoice) {
    MixerStopAll();
    MixerSetFormat(44100, 2);
    std::vector<uint8_t> d(100, 128);
    SampleStart s;
    s.data = d.data();
    s.length = s.length2 = 100;
    const int v = MixerStart(s);
    ASSERT_EQ(v, 0);
    // Only differences from this value are checked, as earlier tests may already have started the
    // voice.
    const uint32_t first = MixerVoiceSerial(v);
    MixerStop(v);
    EXPECT_EQ(MixerVoiceSerial(v), first);
    ASSERT_EQ(MixerStart(s), v);
    EXPECT_EQ(MixerVoiceSerial(v), first + 1);
    // Numbers out of range on either side give 0.
    EXPECT_EQ(MixerVoiceSerial(-1), 0u);
    EXPECT_EQ(MixerVoiceSerial(MixerVoices), 0u);
    MixerStopAll();
}

} // namespace
