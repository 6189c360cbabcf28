// The kit mixer side by side with libsamplerate's linear converter doing the same job:
// 32 voices of 8-bit samples at 11025 Hz, each at its own pitch, resampled to 44.1 kHz,
// panned and summed into 16-bit stereo. Items are output frames; the ratio follows.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kit_mixer.h"
#include "rate_reporter.h"

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

namespace {

// Both benchmarks use these sizes, so their item counts compare directly: one iteration is 1024
// output frames, about 23 ms of sound at 44.1 kHz.
constexpr int Voices = 32;
constexpr uint32_t Frames = 1024;
constexpr size_t SampleLength = 65536;

// The seed fixes the whole sequence, and both benchmarks pass i + 1, so voice i gets the same
// bytes on either side. The top byte is used because the low bits of such a generator repeat after
// short periods.
std::vector<uint8_t> Noise(uint32_t seed) {
    std::vector<uint8_t> v(SampleLength);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

double Pitch(int i) {
    return 0.5 + 1.5 * i / (Voices - 1);
}

void Mix_Kit(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> data;
    zor_kit::MixerStopAll();
    zor_kit::MixerSetFormat(44100, 2);
    for (int i = 0; i < Voices; ++i) {
        data.push_back(Noise(uint32_t(i + 1)));
        zor_kit::SampleStart s;
        // This pointer survives growth of the outer vector, since moving an inner vector keeps its
        // heap buffer.
        s.data = data.back().data();
        s.length = uint32_t(SampleLength);
        s.flags |= zor_kit::SampleFlagLoop;
        s.loopCount = zor_kit::EndlessLoops;
        // Fixed point with 16 fraction bits: pitch 0.5 becomes 32768 and 2.0 becomes 131072.
        s.pitch = uint32_t(Pitch(i) * 65536);
        s.volume = 4000;
        s.pan = uint32_t(i * 2048);
        zor_kit::MixerStart(s);
    }
    std::vector<int16_t> out(2 * Frames);
    for (auto _ : state) {
        zor_kit::MixerRender(out.data(), Frames);
        benchmark::DoNotOptimize(out.data());
    }
    zor_kit::MixerStopAll();
    state.SetItemsProcessed(int64_t(state.iterations()) * Frames);
}

void Mix_LibsamplerateLinear(benchmark::State& state) {
    struct Voice {
        std::vector<float> in;
        SRC_STATE* src;
        size_t pos = 0;
        double ratio;
        float left, right;
    };
    std::vector<Voice> voices(Voices);
    for (int i = 0; i < Voices; ++i) {
        std::vector<uint8_t> n = Noise(uint32_t(i + 1));
        voices[i].in.resize(n.size());
        for (size_t k = 0; k < n.size(); ++k)
            voices[i].in[k] = (int(n[k]) - 128) / 128.0f;
        int error = 0;
        voices[i].src = src_new(SRC_LINEAR, 1, &error);
        // Output rate over input rate, so a higher pitch gives a smaller ratio: 8 at pitch 0.5, 2
        // at pitch 2.0.
        voices[i].ratio = 44100.0 / (11025.0 * Pitch(i));
        const float pan = float(i * 2048) / 65536.0f, volume = 4000.0f / 32768.0f;
        // Full gain on the pan's own side, falling linearly on the other: voice 16 (pan 0.5) has
        // both sides full, voice 31 (pan 0.96875) has left at 0.0625.
        voices[i].left = volume * std::min(1.0f, 2 * (1 - pan));
        voices[i].right = volume * std::min(1.0f, 2 * pan);
    }
    std::vector<float> mono(Frames), left(Frames), right(Frames);
    std::vector<int16_t> out(2 * Frames);
    for (auto _ : state) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (Voice& v : voices) {
            // Zeroed, so end_of_input stays 0 and the converter carries its state over to the next
            // block.
            SRC_DATA d{};
            d.data_in = v.in.data() + v.pos;
            d.input_frames = long(v.in.size() - v.pos);
            d.data_out = mono.data();
            d.output_frames = Frames;
            d.src_ratio = v.ratio;
            src_process(v.src, &d);
            v.pos += size_t(d.input_frames_used);
            // At the smallest ratio, 2, a block needs about 512 input frames, so rewinding with
            // fewer than 4096 left keeps the input from running short.
            if (v.pos + 4096 > v.in.size()) v.pos = 0;
            // Only the generated frames are added; past them mono still holds an earlier voice's
            // output.
            for (uint32_t k = 0; k < uint32_t(d.output_frames_gen); ++k) {
                left[k] += mono[k] * v.left;
                right[k] += mono[k] * v.right;
            }
        }
        for (uint32_t k = 0; k < Frames; ++k) {
            // The clamp must come before the cast, as converting an out-of-range float to int16_t
            // is undefined.
            out[2 * k] = int16_t(std::clamp(left[k] * 32768.0f, -32768.0f, 32767.0f));
            out[2 * k + 1] = int16_t(std::clamp(right[k] * 32768.0f, -32768.0f, 32767.0f));
        }
        benchmark::DoNotOptimize(out.data());
    }
    for (Voice& v : voices)
        src_delete(v.src);
    state.SetItemsProcessed(int64_t(state.iterations()) * Frames);
}

BENCHMARK(Mix_Kit);
BENCHMARK(Mix_LibsamplerateLinear);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("32 voices into 44.1 kHz stereo (output frames):\n");
    PrintRatio(reporter, "Mix_Kit", "Mix_LibsamplerateLinear", 1e6, "M frames/s", "-",
               "other work: libsamplerate converts in floating point and mixes nothing");
    return 0;
}
