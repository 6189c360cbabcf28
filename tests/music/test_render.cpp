// Songs rendered through the FluidSynth driver file with the timer in manual mode: the
// output is not silent, lasts the song's length, a tempo change of 200 % halves it, and
// the notes start where the fluidsynth program's own rendering of the file starts them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../../sound/kit/midi.h"
#include "../../sound/kit/midi_output.h"
#include "manual_timer.h"
#include "smf_builder.h"
#include "wav_onsets.h"
#include "zor_platform.h"

using namespace zor_kit;

namespace {

constexpr uint64_t Ms = 1000000;
constexpr unsigned Rate = 44100;
const char* const SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

ManualTimer* clockSource = nullptr;
uint64_t TimerClock() {
    return clockSource->clock;
}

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

class Render : public ::testing::Test {
  protected:
    ManualTimer timer;
    MidiOutput output;
    MidiSystem& midi = Midi();

    void SetUp() override {
        clockSource = &timer;
        zor_platform::SetClock(TimerClock);
        std::string error;
        ASSERT_EQ(output.open(ZOR_MIDI_DRIVER, Rate, SoundFont, error), MidiOk) << error;
        midi.reset();
        midi.connect(&timer, &output);
    }
    void TearDown() override {
        midi.reset();
        midi.connect(nullptr, nullptr);
        output.close();
        zor_platform::SetClock(nullptr);
    }

    // Plays a song to its end in steps of `stepNs`, rendering up to the clock after each
    // step, then renders one more second of the sound dying away. `lengthNs` receives the
    // time from the start until the song reported itself done.
    std::vector<float> play(const std::vector<uint8_t>& song, unsigned percent, uint64_t stepNs,
                            uint64_t& lengthNs) {
        unsigned h;
        EXPECT_EQ(midi.initSong(song.data(), song.size(), nullptr, h), MidiOk);
        std::vector<float> sound;
        const uint64_t first = output.framesRendered();
        auto renderToNow = [&] {
            uint64_t to = output.frameAt(timer.clock);
            uint64_t have = output.framesRendered();
            if (to <= have) return;
            size_t at = sound.size();
            sound.resize(at + 2 * size_t(to - have));
            output.render(sound.data() + at, unsigned(to - have), false);
        };
        renderToNow();
        const uint64_t start = timer.clock;
        EXPECT_EQ(midi.startSong(h), MidiOk);
        if (percent != 100) {
            EXPECT_EQ(midi.alterTempo(h, percent), MidiOk);
        }
        while (midi.songPlaying(h) && timer.clock - start < 20000 * Ms) {
            timer.advance(stepNs);
            renderToNow();
        }
        lengthNs = timer.clock - start;
        timer.advance(1000 * Ms);
        renderToNow();
        midi.uninitSong(h);
        // From the start of the song on.
        size_t skip = 2 * size_t(output.frameAt(start) - first);
        return std::vector<float>(sound.begin() + long(skip), sound.end());
    }
};

std::string TempPath(const char* name) {
    const char* base = std::getenv("ZOR_TEST_TMP");
    std::string dir = base ? base : "/tmp";
    zor_platform::MakeDir(dir.c_str());
    return dir + "/" + name;
}

} // namespace

TEST_F(Render, SongSoundsAndLastsItsLength) {
    uint64_t length;
    std::vector<float> sound = play(TestSong(), 100, 10 * Ms, length);
    EXPECT_GT(Peak(sound), 0.05) << "the song is not silent";
    // 5.5 s of song; the step of 10 ms is the granularity of the check, one tick 2.5 ms.
    EXPECT_GE(length, 5500 * Ms);
    EXPECT_LE(length, 5500 * Ms + 10 * Ms);

    std::vector<size_t> onsets = Onsets(sound, 0.02 * Peak(sound), Rate / 10);
    ASSERT_EQ(onsets.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(double(onsets[i]) / Rate, SongOnsets[i], 0.002) << i;
}

TEST_F(Render, TempoOf200PercentHalvesTheSong) {
    uint64_t length, half;
    std::vector<float> normal = play(TestSong(), 100, 1 * Ms, length);
    std::vector<float> fast = play(TestSong(), 200, 1 * Ms, half);
    EXPECT_GE(half, 2750 * Ms);
    EXPECT_LE(half, 2750 * Ms + 1250000) << "within one tick (1.25 ms at 800 per second)";
    EXPECT_GE(length, 5500 * Ms);
    EXPECT_LE(length, 5500 * Ms + 2500000);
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

TEST_F(Render, OnsetsMatchTheFluidsynthProgramWithinAMillisecond) {
    std::vector<uint8_t> song = TestSong();
    std::string mid = TempPath("render_song.mid"), wav = TempPath("render_song.wav");
    {
        std::ofstream f(mid, std::ios::binary);
        f.write(reinterpret_cast<const char*>(song.data()), long(song.size()));
    }
    std::remove(wav.c_str());
    std::string command = "fluidsynth -ni -F '" + wav + "' -r 44100 -T wav '" + SoundFont + "' '" +
                          mid + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    unsigned rate = 0;
    std::vector<float> reference = ReadStereoWav(wav, rate);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(rate, Rate);

    uint64_t length;
    // An uneven step: the timing does not depend on how the output is pulled.
    std::vector<float> ours = play(song, 100, 7 * Ms, length);
    std::vector<size_t> want = Onsets(reference, 0.02 * Peak(reference), Rate / 10);
    std::vector<size_t> got = Onsets(ours, 0.02 * Peak(ours), Rate / 10);
    ASSERT_EQ(want.size(), 5u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(double(got[i]), double(want[i]), Rate / 1000.0)
            << "onset " << i << ": ours at frame " << got[i] << ", fluidsynth's at " << want[i];
    // The same synthesizer with the same SoundFont: about the same level, too.
    EXPECT_NEAR(Peak(ours), Peak(reference), 0.2 * Peak(reference));
}
