// The kit's music path side by side with FluidSynth's own MIDI file player, both rendering
// the same 10-second song of 16 channels through FluidSynth with the same SoundFont into
// 44.1 kHz float stereo: ours is the kit's sequencer on a stand-in timer stepped each
// millisecond, its message queue and the driver file "HMIMDRV.386"; theirs is fluid_player
// with fluid_synth_write_float. Items are output frames; the ratio follows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "manual_timer.h"
#include "midi.h"
#include "midi_output.h"
#include "music/fluid_player.h"
#include "rate_reporter.h"
#include "smf_builder.h"
#include "zor_platform.h"

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

namespace {

constexpr unsigned Rate = 44100;
const char* const SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Division 100 at the default tempo (200 ticks a second): on each of 16 channels a note
// every quarter second for 10 seconds, with its own program, pan and some pitch bend.
std::vector<uint8_t> DenseSong() {
    std::vector<SmfTrack> tracks(17);
    tracks[0].tempo(0, 500000).end(2000);
    for (int c = 0; c < 16; ++c) {
        SmfTrack& t = tracks[size_t(c) + 1];
        t.program(0, c, c * 7).cc(0, c, 10, c * 8).cc(0, c, 7, 100);
        for (int i = 0; i < 40; ++i) {
            int key = 36 + (c * 5 + i * 7) % 48;
            t.on(i == 0 ? uint32_t(c) : 10, c, key, 90);
            t.delta(30).raw({uint8_t(0xE0 | c), 0, uint8_t(64 + i % 8)});
            t.off(0, c, key);
        }
        t.end();
    }
    return MakeSmf(1, 100, tracks);
}

ManualTimer* clockSource = nullptr;
uint64_t Clock() {
    return clockSource->clock;
}

void Music_Kit(benchmark::State& state) {
    const std::vector<uint8_t> song = DenseSong();
    ManualTimer timer;
    clockSource = &timer;
    zor_platform::SetClock(Clock);
    zor_kit::MidiOutput output;
    std::string error;
    if (output.open(HMIMDRV_PATH, Rate, SoundFont, error) != zor_kit::MidiOk) {
        state.SkipWithError(error.c_str());
        zor_platform::SetClock(nullptr);
        return;
    }
    zor_kit::MidiSystem& midi = zor_kit::Midi();
    midi.connect(&timer, &output);
    unsigned h = 0;
    midi.initSong(song.data(), song.size(), nullptr, h);
    std::vector<float> block(2 * 4096);
    size_t frames = 0;
    for (auto _ : state) {
        midi.startSong(h);
        while (midi.songPlaying(h)) {
            timer.advance(1000000);
            uint64_t to = output.frameAt(timer.clock), have = output.framesRendered();
            if (to > have) {
                output.render(block.data(), unsigned(to - have), false);
                frames += size_t(to - have);
            }
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(frames));
    midi.reset();
    midi.connect(nullptr, nullptr);
    output.close();
    zor_platform::SetClock(nullptr);
}
BENCHMARK(Music_Kit)->Unit(benchmark::kMillisecond);

void Music_FluidPlayer(benchmark::State& state) {
    const std::vector<uint8_t> song = DenseSong();
    FluidPlayer player(Rate, SoundFont);
    if (!player.ok()) {
        state.SkipWithError("FluidSynth could not start");
        return;
    }
    std::vector<float> block(2 * 44); // about a millisecond, as the kit's steps
    size_t frames = 0;
    for (auto _ : state) {
        // The player goes on after the song's end (its status stays "playing" for about as
        // long again here): it renders the song's own 10 seconds, as the kit does.
        frames += player.play(song, block, 10 * Rate);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(frames));
}
BENCHMARK(Music_FluidPlayer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("a 16-channel song into 44.1 kHz stereo through FluidSynth (output frames):\n");
    PrintRatio(reporter, "Music_Kit", "Music_FluidPlayer", 1e6, "M frames/s");
    return 0;
}
