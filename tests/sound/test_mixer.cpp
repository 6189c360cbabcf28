// The kit mixer called directly, without a device: levels per channel for volume and
// pan, frequency for pitch, linear interpolation, loops, the voice limit, finished
// voices, the queries, added sources, the output limiter and block-size independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kit_mixer.h"

namespace {

using namespace zor_kit;

// The mixer is reached through free functions and keeps its voices between calls, so they would
// outlive a single test. Each test therefore begins with no voices and 44100 Hz stereo.
class KitMixer : public ::testing::Test {
  protected:
    void SetUp() override {
        MixerStopAll();
        MixerSetFormat(44100, 2);
    }
    // Endless voices would otherwise stay on into the next test, pointing at sample vectors that
    // died with the test body. Nothing renders between the two.
    void TearDown() override { MixerStopAll(); }

    // Stereo output is interleaved: frame f has its left value at out[2 * f] and its right at
    // out[2 * f + 1]. The channel count is asked for at each call, so a mono test gets one value
    // per frame.
    std::vector<int16_t> Render(uint32_t frames) {
        std::vector<int16_t> out(size_t(frames) * MixerChannels());
        MixerRender(out.data(), frames);
        return out;
    }
    // The start borrows the bytes, so the vector must live until the voice has ended or been
    // stopped. Volume, pan and pitch keep their defaults, which the tests rely on as full volume,
    // centre and the base rate.
    static SampleStart Record(const std::vector<uint8_t>& data) {
        SampleStart s;
        s.data = data.data();
        s.length = uint32_t(data.size());
        s.length2 = s.length;
        return s;
    }
    // Without the section flag the whole record repeats. Constant bytes then give a steady level
    // that can be read at any frame.
    static SampleStart Endless(const std::vector<uint8_t>& data) {
        SampleStart s = Record(data);
        s.flags |= SampleFlagLoop;
        s.loopCount = EndlessLoops;
        return s;
    }
};

// What one input value gives at a volume and channel gain (the documented formula).
int Level(int byte, int volume, int gain) {
    // Both shifts round down, so exact equality depends on their order. Byte 192 at full volume
    // and gain: (32767 * 32768) >> 15 = 32767, then (64 * 256 * 32767) >> 15 = 16383, one below
    // 16384. Gain 1 gives 32767 >> 15 = 0, which is silence.
    return ((byte - 128) * 256 * ((volume * gain) >> 15)) >> 15;
}

// The centre is full on both sides, and moving off it only lowers the opposite side. At pan 49152
// the left gain is 65536 - 49152 = 16384, a half, while the right stays at 32768.
TEST_F(KitMixer, LevelPerChannelForVolumeAndPan) {
    const std::vector<uint8_t> dc(64, 192); // constant +16384
    struct Case {
        uint32_t volume, pan;
        int left, right;
    } cases[] = {
        {32767, 32768, Level(192, 32767, 32768), Level(192, 32767, 32768)}, // centre: both full
        {32767, 0, Level(192, 32767, 32768), 0},                            // hard left
        {32767, 65535, Level(192, 32767, 1), Level(192, 32767, 32768)},     // hard right
        {32767, 49152, Level(192, 32767, 16384), Level(192, 32767, 32768)}, // half right
        {16384, 16384, Level(192, 16384, 32768), Level(192, 16384, 16384)}, // half volume, left
        {0, 32768, 0, 0},
    };
    for (const Case& c : cases) {
        // The voices are endless, so one left from the previous case would add its level to this
        // one.
        MixerStopAll();
        SampleStart s = Endless(dc);
        s.volume = c.volume;
        s.pan = c.pan;
        ASSERT_GE(MixerStart(s), 0);
        std::vector<int16_t> out = Render(100);
        // Indices 100 and 101 are the left and right values of frame 50.
        EXPECT_EQ(out[100], c.left) << "volume " << c.volume << " pan " << c.pan;
        EXPECT_EQ(out[101], c.right) << "volume " << c.volume << " pan " << c.pan;
    }
    EXPECT_EQ(Level(192, 32767, 32768), 16383);
}

// Frequency measured by counting rising zero crossings over one second of output.
double MeasuredFrequency(const std::vector<int16_t>& out, uint32_t rate) {
    // Only the left side of stereo output is read. A period counts once, where the wave goes from
    // below zero to zero or above, so staying at zero adds nothing.
    int crossings = 0;
    const size_t frames = out.size() / 2;
    for (size_t i = 1; i < frames; ++i)
        if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) ++crossings;
    return crossings * double(rate) / double(frames);
}

TEST_F(KitMixer, PitchGivesTheExpectedFrequency) {
    // A sine of 25 samples a period: 441 Hz at the 11025 Hz base rate.
    std::vector<uint8_t> sine(2500);
    // 2500 bytes hold exactly 100 periods, so the loop joins without a jump that could add or lose
    // a crossing. The values stay within 28 to 228.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = uint8_t(128 + std::lround(100 * std::sin(2 * M_PI * double(i) / 25.0)));
    struct Case {
        uint32_t outputRate, pitch;
        double hz;
    } cases[] = {{44100, 65536, 441},  {44100, 131072, 882},  {44100, 32768, 220.5},
                 {22050, 65536, 441},  {48000, 98304, 661.5}, {11025, 65536, 441},
                 {44100, 72089, 485.1}}; // 1.1x
    for (const Case& c : cases) {
        MixerStopAll();
        MixerSetFormat(c.outputRate, 2);
        SampleStart s = Endless(sine);
        s.pitch = c.pitch;
        ASSERT_GE(MixerStart(s), 0);
        double hz = MeasuredFrequency(Render(c.outputRate), c.outputRate);
        // A whole count cannot hit 220.5 or 661.5, and the rendered second may begin or end inside
        // a period, hence the tolerance.
        EXPECT_NEAR(hz, c.hz, 2.0) << "rate " << c.outputRate << " pitch " << c.pitch;
    }
}

TEST_F(KitMixer, LinearInterpolationBetweenInputSamples) {
    const std::vector<uint8_t> ramp = {128, 192, 64, 128};
    ASSERT_GE(MixerStart(Record(ramp)), 0);
    std::vector<int16_t> out = Render(16);
    // 44100 / 11025: four output frames per input sample, at fractions 0, 1/4, 1/2, 3/4.
    for (int i = 0; i < 12; ++i) {
        // Frame i lies between bytes k and k + 1. Frame 5 has k = 1 and fraction 1/4: from 16384
        // towards -16384 that is 8192, or 8191.75 after the volume of 32767 / 32768. Frames 12 to
        // 15 have no following byte and are left out.
        const int k = i / 4;
        const double a = (ramp[k] - 128) * 256.0, b = (ramp[k + 1] - 128) * 256.0;
        const double expected = (a + (b - a) * (i % 4) / 4.0) * 32767.0 / 32768.0;
        EXPECT_NEAR(out[2 * i], expected, 1.0) << i;
        EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    }
    // Four bytes at four frames each fill the 16 frames exactly, so the voice must be done without
    // a further render.
    EXPECT_TRUE(MixerVoiceDone(0));
}

// Input bytes in order as output frames: at 11025 Hz output and pitch 1, frame = byte.
std::vector<int> Sequence(const std::vector<int16_t>& out) {
    // Undoes the level of full volume and centre pan: byte 140 comes out as 3071, which rounds
    // back to 12 and so to 140. Silence becomes -1, and so would byte 128, so the data must not
    // contain it.
    std::vector<int> seq;
    for (size_t i = 0; i < out.size(); i += 2)
        seq.push_back(out[i] == 0 ? -1
                                  : int(std::lround(out[i] * 32768.0 / 32767.0 / 256.0)) + 128);
    return seq;
}

// The count is of repeats after the first pass: count 2 plays the section three times, then goes
// on to the bytes behind it. Count 0 plays the record once.
TEST_F(KitMixer, LoopSectionRepeatsTheGivenNumberOfTimes) {
    // One input byte per output frame means no interpolated values, so Sequence can read the bytes
    // back.
    MixerSetFormat(BaseRate, 2);
    std::vector<uint8_t> data;
    for (int i = 0; i < 10; ++i)
        data.push_back(uint8_t(140 + 10 * i));
    // A section running past the end is cut there: point 8 with length 100 repeats only bytes 8
    // and 9.
    struct Case {
        uint32_t flags, count, point, length;
        std::vector<int> expected; // indices of the input bytes played
    } cases[] = {
        {SampleFlagLoop | SampleFlagSection,
         2,
         4,
         3,
         {0, 1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6, 7, 8, 9}},
        {SampleFlagLoop, 1, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {SampleFlagSection, 5, 4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, // no loop flag: once
        {SampleFlagLoop | SampleFlagSection, 0, 4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {SampleFlagLoop | SampleFlagSection, 1, 8, 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9}},
    };
    for (const Case& c : cases) {
        MixerStopAll();
        SampleStart s = Record(data);
        s.flags = SampleFlagsBase | c.flags;
        s.loopCount = c.count;
        s.loopPoint = c.point;
        s.loopLength = c.length;
        const int voice = MixerStart(s);
        ASSERT_GE(voice, 0);
        // The four extra frames show that the voice falls silent right at its end instead of
        // holding the last byte.
        std::vector<int> seq = Sequence(Render(uint32_t(c.expected.size()) + 4));
        std::vector<int> expected;
        for (int i : c.expected)
            expected.push_back(data[i]);
        expected.insert(expected.end(), 4, -1); // silence after the end
        EXPECT_EQ(seq, expected) << "count " << c.count << " flags " << c.flags;
        EXPECT_TRUE(MixerVoiceDone(voice));
    }
}

// A start neither waits for a block to fill nor fades in: after 1000 frames of silence the very
// next frame has the full level.
TEST_F(KitMixer, StartIsTakenByTheFirstFrameOfTheNextMix) {
    const std::vector<uint8_t> data(100, 192);
    Render(1000); // a device already pulling
    ASSERT_GE(MixerStart(Record(data)), 0);
    std::vector<int16_t> out = Render(1);
    EXPECT_EQ(out[0], Level(192, 32767, 32768));
    EXPECT_EQ(out[1], Level(192, 32767, 32768));
}

TEST_F(KitMixer, EndlessLoopKeepsPlaying) {
    const std::vector<uint8_t> data(100, 200);
    const int voice = MixerStart(Endless(data));
    ASSERT_GE(voice, 0);
    // Three seconds are 132300 frames and 100 bytes last 400 frames at this rate, so the loop
    // wraps about 330 times.
    Render(44100 * 3);
    EXPECT_FALSE(MixerVoiceDone(voice));
    EXPECT_EQ(MixerStop(voice), MixerOk);
    EXPECT_TRUE(MixerVoiceDone(voice));
    EXPECT_EQ(MixerStop(voice), MixerNotPlaying);
}

// The lowest free number is handed out, so 32 starts give 0 to 31 in order. With all taken, a
// start fails with -1 rather than cutting off an old sound, and the number freed by a stop is
// given next.
TEST_F(KitMixer, ThirtyThirdVoiceIsRefused) {
    const std::vector<uint8_t> data(100, 130);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(MixerStart(Endless(data)), i);
    EXPECT_EQ(MixerVoicesPlaying(), 32);
    EXPECT_EQ(MixerStart(Endless(data)), -1);
    EXPECT_EQ(MixerStop(7), MixerOk);
    EXPECT_EQ(MixerStart(Endless(data)), 7);
    EXPECT_EQ(MixerStart(SampleStart()), -1); // no data
}

// The callback lambda captures nothing, so it reports through this variable, which the test resets
// before the start.
int endedVoice = -1;
TEST_F(KitMixer, FinishedVoiceIsReported) {
    const std::vector<uint8_t> data(110, 150); // 10 ms at the base rate
    SampleStart s = Record(data);
    s.sampleId = 77;
    endedVoice = -1;
    s.callback = [](int voice) { endedVoice = voice; };
    const int voice = MixerStart(s);
    ASSERT_GE(voice, 0);
    // Playing from the start call on, before any mixing.
    EXPECT_FALSE(MixerVoiceDone(voice));
    EXPECT_EQ(MixerVoicesPlaying(), 1);
    EXPECT_EQ(MixerFindVoice(77), voice);
    // 110 bytes last 440 frames at 44100 Hz. This render stops 40 frames short of the end and the
    // next one passes it.
    Render(400); // 9 ms of output
    EXPECT_FALSE(MixerVoiceDone(voice));
    Render(100);
    EXPECT_TRUE(MixerVoiceDone(voice));
    EXPECT_EQ(MixerVoicesPlaying(), 0);
    EXPECT_EQ(MixerFindVoice(77), -1);
    EXPECT_EQ(endedVoice, voice);
    // Numbers outside 0 to 31 count as done, so the -1 of a failed start can be asked about
    // directly.
    EXPECT_TRUE(MixerVoiceDone(-1));
    EXPECT_TRUE(MixerVoiceDone(32));
}

TEST_F(KitMixer, QueriesAndChangesOfAPlayingVoice) {
    const std::vector<uint8_t> data(100, 192);
    SampleStart s = Endless(data);
    s.sampleId = 9;
    s.pitch = 70000;
    s.pan = 1000;
    s.panAux = 5000;
    s.volume = 40000; // capped
    ASSERT_EQ(MixerStart(s), 0);
    s.sampleId = 9;
    ASSERT_EQ(MixerStart(s), 1);
    // The second argument is the voice after which the search goes on, so passing each result back
    // walks through the voices sharing an id until -1.
    EXPECT_EQ(MixerFindVoice(9), 0);
    EXPECT_EQ(MixerFindVoice(9, 0), 1);
    EXPECT_EQ(MixerFindVoice(9, 1), -1);
    EXPECT_EQ(MixerGetSampleId(1), 9u);
    EXPECT_EQ(MixerGetPitch(0), 70000u);
    EXPECT_EQ(MixerGetPan(0), 1000u);
    EXPECT_EQ(MixerGetPanAux(0), 5000u);
    // Values over the range are capped, not refused, both at the start and in the setters: volume
    // 40000 reads back as 32767 and, below, pan 70000 as 65535.
    EXPECT_EQ(MixerGetVolume(0), 32767u);
    EXPECT_EQ(MixerSetPitch(0, 65536), MixerOk);
    EXPECT_EQ(MixerSetPan(0, 70000), MixerOk);
    EXPECT_EQ(MixerSetPanAux(0, 1), MixerOk);
    EXPECT_EQ(MixerSetVolume(0, 16384), MixerOk);
    EXPECT_EQ(MixerGetPitch(0), 65536u);
    EXPECT_EQ(MixerGetPan(0), 65535u);
    EXPECT_EQ(MixerGetPanAux(0), 1u);
    EXPECT_EQ(MixerGetVolume(0), 16384u);
    // Voice 5 is a valid number with nothing playing, while 40 is out of range; the two results
    // tell these apart.
    EXPECT_EQ(MixerSetVolume(5, 1), MixerNotPlaying);
    EXPECT_EQ(MixerSetVolume(40, 1), MixerBadVoice);
    // Voice 1 would add to the sum. With it stopped the output is voice 0 alone, at the values
    // just set.
    MixerStop(1);
    std::vector<int16_t> out = Render(10);
    EXPECT_EQ(out[0], Level(192, 16384, 1));
    EXPECT_EQ(out[1], Level(192, 16384, 32768));
}

// A source adds to the shared sums; overwriting them would lose what others mixed. Only the left
// side is changed, so the test can tell the two sides apart.
void AddOneThousand(void* user, int32_t* stereo, uint32_t frames, uint32_t rate) {
    ++*static_cast<int*>(user);
    EXPECT_EQ(rate, 44100u);
    for (uint32_t i = 0; i < frames; ++i)
        stereo[2 * i] += 1000;
}

// A steady stereo sum through the output limiter (its envelope is the sum's peak): the
// documented curve and gain.
int Limited(int64_t value, int64_t peak) {
    // The curve nears 28672 + 3328 = 32000 without reaching it. Peak 33511 gives 28672 + 1971 =
    // 30643, a gain of 59927 / 65536, so 33511 becomes 30642 and 32511 on the other side becomes
    // 29728.
    if (peak <= 28672) return int(value);
    const int64_t curve = 28672 + 3328 * (peak - 28672) / (peak - 28672 + 3328);
    return int((value * ((curve << 16) / peak)) >> 16);
}

TEST_F(KitMixer, AddedSourceMixesIntoTheSameOutputAndIsLimitedWithTheVoices) {
    int calls = 0;
    const int id = MixerAddSource(AddOneThousand, &calls);
    ASSERT_GE(id, 0);
    const std::vector<uint8_t> data(100, 255); // +32512
    ASSERT_GE(MixerStart(Endless(data)), 0);
    std::vector<int16_t> out = Render(300);
    EXPECT_GE(calls, 2); // blocks of at most 256 frames
    // 32511 + 1000 on the left sets the envelope; both sides take its gain.
    const int left = Level(255, 32767, 32768) + 1000;
    EXPECT_EQ(out[0], Limited(left, left));
    EXPECT_EQ(out[1], Limited(Level(255, 32767, 32768), left));
    // Frame 299 lies past the first 256 frames, so the level must hold steady across a block edge.
    EXPECT_EQ(out[598], out[0]);
    EXPECT_LT(out[0], 32000);
    EXPECT_GT(out[0], 30000);
    MixerStop(0);
    out = Render(44100); // the limiter's release, then the source alone
    // The voice is gone but the envelope is still high, so the source's 1000 is turned down at
    // first.
    EXPECT_LT(out[0], 1000);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2 * 44099], 1000);
    EXPECT_EQ(out[2 * 44099 + 1], 0);
    MixerRemoveSource(id);
    out = Render(4);
    EXPECT_EQ(out[0], 0);
}

// Loud square waves from many voices at full volume, and a loud added source: no output
// sample reaches full scale, the louder mix never comes out quieter, and once the mix is
// quiet again the limiter lets it through unchanged.
void AddLoudSquare(void* user, int32_t* stereo, uint32_t frames, uint32_t) {
    // The phase belongs to the caller, so the wave runs on unbroken from one block to the next.
    int& phase = *static_cast<int*>(user);
    for (uint32_t i = 0; i < frames; ++i, ++phase) {
        const int32_t v = (phase / 50) % 2 ? 90000 : -90000;
        stereo[2 * i] += v;
        stereo[2 * i + 1] += v;
    }
}

// The voices start together and stay in phase, so they add in full: 32 of them reach about 32 *
// 32767. Even one voice peaks at 32767, over the limiter's threshold, and comes out near 30507.
TEST_F(KitMixer, LoudMixesStayBelowFullScale) {
    std::vector<uint8_t> square(2000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 25) % 2 ? 255 : 0;
    struct Case {
        int voices;
        uint32_t pan;
        bool source;
    } cases[] = {{1, 32768, false},  {2, 32768, false}, {4, 0, false},
                 {32, 32768, false}, {32, 65535, true}, {0, 32768, true}};
    int lastPeak = 0;
    for (const Case& c : cases) {
        MixerStopAll();
        MixerSetFormat(44100, 2);
        int phase = 0;
        const int id = c.source ? MixerAddSource(AddLoudSquare, &phase) : -1;
        for (int v = 0; v < c.voices; ++v) {
            SampleStart s = Endless(square);
            s.pan = c.pan;
            ASSERT_GE(MixerStart(s), 0);
        }
        const std::vector<int16_t> out = Render(44100);
        // The source points at phase, which goes out of scope at the end of this pass, so it is
        // removed first.
        if (id >= 0) MixerRemoveSource(id);
        int peak = 0, run = 0, longest = 0;
        for (int16_t v : out) {
            peak = std::max(peak, std::abs(int(v)));
            run = v >= 32767 || v <= -32767 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_EQ(longest, 0) << c.voices << " voices";
        EXPECT_LT(peak, 32000) << c.voices << " voices";
        EXPECT_GT(peak, 30000) << c.voices << " voices";
        // Peaks are compared only among the cases without a source, which are listed in order of
        // rising sums.
        if (c.voices > 1 && !c.source) {
            EXPECT_GE(peak, lastPeak) << c.voices << " voices";
        }
        lastPeak = peak;
        // Quiet again: after the release the output is the plain sum.
        MixerStopAll();
        const std::vector<uint8_t> quiet(100, 192);
        ASSERT_GE(MixerStart(Endless(quiet)), 0);
        // The envelope outlives MixerStopAll, so the first frame is still turned down, while the
        // last, a second on, must be at the plain level.
        const std::vector<int16_t> after = Render(44100);
        EXPECT_EQ(after[after.size() - 2], Level(192, 32767, 32768)) << c.voices << " voices";
        EXPECT_LT(after[0], Level(192, 32767, 32768)) << c.voices << " voices";
    }
}

TEST_F(KitMixer, MonoIsTheAverageOfBothSides) {
    MixerSetFormat(44100, 1);
    const std::vector<uint8_t> data(100, 192);
    SampleStart s = Endless(data);
    s.pan = 0; // left only
    ASSERT_GE(MixerStart(s), 0);
    std::vector<int16_t> out = Render(8);
    EXPECT_EQ(out.size(), 8u);
    // Left is 16383 and right 0, so the average is 8191.
    EXPECT_EQ(out[4], Level(192, 32767, 32768) / 2);
}

TEST_F(KitMixer, OutputDoesNotDependOnTheBlockSizes) {
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i * 37) ^ (i >> 3));
    auto play = [&](const std::vector<uint32_t>& chunks) {
        MixerStopAll();
        for (int k = 0; k < 5; ++k) {
            SampleStart s = Record(data);
            // The slowest voice, at pitch 40000, lasts about 19661 frames, so all five end within
            // the 20000 and their endings are compared too.
            s.pitch = 40000 + 9000 * k;
            s.pan = 10000 * k;
            s.volume = 6000 + 5000 * k;
            MixerStart(s);
        }
        std::vector<int16_t> all;
        for (uint32_t n : chunks) {
            std::vector<int16_t> part = Render(n);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    std::vector<int16_t> whole = play({20000});
    // The sizes add up to the same 20000 frames. They sit just below, on and above 256, and later
    // calls begin at uneven offsets.
    std::vector<int16_t> pieces = play({1, 255, 256, 257, 999, 3000, 15232});
    EXPECT_EQ(whole, pieces);
}

TEST_F(KitMixer, StoppedVoiceNoLongerReadsItsData) {
    // The bytes get an allocation of their own so that they can be freed while the mixer is still
    // in use.
    auto data = std::make_unique<std::vector<uint8_t>>(5000, 180);
    const int voice = MixerStart(Endless(*data));
    Render(100);
    ASSERT_EQ(MixerStop(voice), MixerOk);
    data.reset(); // AddressSanitizer reports any later read
    std::vector<int16_t> out = Render(100);
    EXPECT_EQ(out[0], 0);
}

} // namespace
