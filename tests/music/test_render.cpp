// Songs rendered through the FluidSynth driver file into the digital output, with the
// kit's timer in manual mode and the output mixed up to the clock after every step (so
// the synthesizer has rendered up to each timer call's due frame): the sound is not
// silent, lasts the song's length, a tempo change of 200 % halves it, and the notes start
// where the fluidsynth program's own rendering of the same file starts them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "music_world.h"
#include "wav_onsets.h"

namespace {

using music_test::MusicWorld;

constexpr unsigned Rate = 44100;
const char* const SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Division 100, 200 ticks per second: a rest, notes at 1, 2 and 3 s; at 3.5 s the tempo
// doubles (400 ticks per second) and notes follow at 4 and 5 s; the end at 5.5 s.
//
// FluidSynth starts notes only at the boundaries of its 64-frame blocks (1.45 ms), the
// fluidsynth program's player at the block that holds a note's time and the kit at the
// boundary nearest to it: the notes fall early in their blocks (1 s is frame 44100, 4
// frames into block 689), where both give the same boundary. The player also starts a
// song one block late, so the song opens with a rest.
std::vector<uint8_t> TestSong() {
    SmfTrack t;
    t.program(0, 0, 11).cc(0, 0, 7, 110); // vibraphone
    t.on(200, 0, 72, 110).off(40, 0, 72);
    t.on(160, 0, 76, 110).off(40, 0, 76);
    t.on(160, 0, 79, 110).off(40, 0, 79);
    t.tempo(60, 250000);
    t.on(200, 0, 84, 110).off(80, 0, 84);
    t.on(320, 0, 72, 110).off(80, 0, 72);
    t.end(120);
    return MakeSmf(0, 100, {t});
}
const double SongOnsets[] = {1, 2, 3, 4, 5};

class Render : public MusicWorld {
  protected:
    void SetUp() override { StartBoth(); }

    // Plays the song to its end in steps of 0.5 ms (which divide the tick periods of 5 and
    // 2.5 ms, so every timer call comes at its due time), then one more second of the
    // sound dying away. Returns the sound from the song's start as float; `seconds`
    // receives the time until the song reported itself done.
    std::vector<float> play(const std::vector<uint8_t>& bytes, unsigned percent, double& seconds) {
        ZORMusic m;
        unsigned h = 99;
        EXPECT_EQ(zor_kit::MidiInitSong(bytes.data(), unsigned(bytes.size()), nullptr, h), 0);
        m.song = int(h);
        Mix();
        const size_t from = sound_.size();
        const uint64_t start = sound_test::FakeNow();
        EXPECT_EQ(m.play(), -1);
        if (percent != 100) {
            EXPECT_EQ(m.alterTempo(percent), -1);
        }
        while (!m.isDone() && sound_test::FakeNow() - start < 20000000000ull) {
            clock_.Advance(500000);
            Mix();
        }
        seconds = double(sound_test::FakeNow() - start) / 1e9;
        Run(1.0, 0.01);
        m.free();
        // Music follows its time by the output's delay (one synthesizer block).
        const size_t delay = zor_kit::MidiOutputDelay();
        EXPECT_EQ(delay, 64u);
        std::vector<float> out;
        for (size_t i = from + 2 * delay; i < sound_.size(); ++i)
            out.push_back(float(sound_[i]) / 32768.0f);
        return out;
    }
};

// The correlation of two stereo renderings over their first `frames` frames.
double Correlation(const std::vector<float>& a, const std::vector<float>& b, size_t frames) {
    size_t n = std::min({a.size(), b.size(), 2 * frames});
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::string TempPath(const char* name) {
    const char* base = std::getenv("ZOR_TEST_TMP");
    std::string dir = base ? base : "/tmp";
    zor_platform::MakeDir(dir.c_str());
    return dir + "/" + name;
}

} // namespace

TEST_F(Render, SongSoundsAndLastsItsLength) {
    double length;
    std::vector<float> sound = play(TestSong(), 100, length);
    EXPECT_GT(Peak(sound), 0.05) << "the song is not silent";
    // 5.5 s of song; one tick at the end is 2.5 ms.
    EXPECT_GE(length, 5.5);
    EXPECT_LE(length, 5.5 + 0.0025);
    std::vector<size_t> onsets = Onsets(sound, 0.02 * Peak(sound), Rate / 10);
    ASSERT_EQ(onsets.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(double(onsets[i]) / Rate, SongOnsets[i], 0.002) << i;
    // Silence before the first note (the song's rest) and after the sound died away.
    EXPECT_EQ(Peak(std::vector<float>(sound.begin(), sound.begin() + 2 * Rate * 9 / 10)), 0.0);
}

TEST_F(Render, TempoOf200PercentHalvesTheSong) {
    double length, half;
    std::vector<float> normal = play(TestSong(), 100, length);
    std::vector<float> fast = play(TestSong(), 200, half);
    EXPECT_GE(half, 2.75);
    EXPECT_LE(half, 2.75 + 0.00125) << "within one tick (1.25 ms at 800 per second)";
    EXPECT_NEAR(half, length / 2, 0.0025);
    // Notes half a second apart: a higher threshold tells them apart.
    std::vector<size_t> a = Onsets(normal, 0.2 * Peak(normal), Rate / 20);
    std::vector<size_t> b = Onsets(fast, 0.2 * Peak(fast), Rate / 20);
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    // The detector finds a note some frames into its attack; that delay does not scale.
    const double delay = double(a[0]) - SongOnsets[0] * Rate;
    EXPECT_GE(delay, 0);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(double(b[i]) - delay, (double(a[i]) - delay) / 2, 0.0015 * Rate) << i;
}

// Renders a song with the fluidsynth program into float stereo.
std::vector<float> FluidsynthRendering(const std::vector<uint8_t>& song, const char* name) {
    std::string mid = TempPath((std::string(name) + ".mid").c_str());
    std::string wav = TempPath((std::string(name) + ".wav").c_str());
    {
        std::ofstream f(mid, std::ios::binary);
        f.write(reinterpret_cast<const char*>(song.data()), long(song.size()));
    }
    std::remove(wav.c_str());
    std::string command = "fluidsynth -ni -F '" + wav + "' -r 44100 -T wav '" + SoundFont + "' '" +
                          mid + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    unsigned rate = 0;
    std::vector<float> reference = ReadStereoWav(wav, rate);
    EXPECT_EQ(rate, Rate);
    return reference;
}

void ExpectSameOnsets(const std::vector<float>& ours, const std::vector<float>& reference,
                      size_t count) {
    std::vector<size_t> want = Onsets(reference, 0.02 * Peak(reference), Rate / 10);
    std::vector<size_t> got = Onsets(ours, 0.02 * Peak(ours), Rate / 10);
    ASSERT_EQ(want.size(), count);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(double(got[i]), double(want[i]), Rate / 1000.0)
            << "onset " << i << ": ours at frame " << got[i] << ", fluidsynth's at " << want[i];
        std::printf("onset %zu: ours %zu, fluidsynth %zu (%+.3f ms)\n", i, got[i], want[i],
                    (double(got[i]) - double(want[i])) * 1000.0 / Rate);
    }
    // The same synthesizer and SoundFont: about the same level and the same sound.
    EXPECT_NEAR(Peak(ours), Peak(reference), 0.2 * Peak(reference));
    const double c = Correlation(ours, reference, reference.size() / 2);
    std::printf("correlation with fluidsynth's rendering: %.4f\n", c);
    EXPECT_GT(c, 0.99);
}

TEST_F(Render, OnsetsMatchTheFluidsynthProgramWithinAMillisecond) {
    std::vector<uint8_t> song = TestSong();
    std::vector<float> reference = FluidsynthRendering(song, "render_song");
    ASSERT_FALSE(reference.empty());
    double length;
    std::vector<float> ours = play(song, 100, length);
    ExpectSameOnsets(ours, reference, 5);
}

// Type 1: a conductor track (120 ticks a quarter at 600,000 us: 200 ticks a second),
// drums on channel 10 and a bass on channel 2 with its own program, pan and volume.
TEST_F(Render, TypeOneSongWithDrumsMatchesTheFluidsynthProgram) {
    SmfTrack conductor, drums, bass;
    conductor.tempo(0, 600000).text(0, "conductor").end(1000);
    drums.on(200, 9, 36, 120).off(20, 9, 36).on(380, 9, 38, 110).off(20, 9, 38).end();
    bass.program(0, 1, 33).cc(0, 1, 10, 30).cc(0, 1, 7, 90);
    bass.on(400, 1, 40, 110).off(60, 1, 40).on(340, 1, 43, 110).off(60, 1, 43).end();
    std::vector<uint8_t> song = MakeSmf(1, 120, {conductor, drums, bass});
    std::vector<float> reference = FluidsynthRendering(song, "render_type1");
    ASSERT_FALSE(reference.empty());
    double length;
    std::vector<float> ours = play(song, 100, length);
    EXPECT_GE(length, 5.0);
    EXPECT_LE(length, 5.005);
    // Kick at 1 s, bass at 2 s, snare at 3 s, bass at 4 s.
    ExpectSameOnsets(ours, reference, 4);
}
