// 32 looping voices, each at its own pitch and pan, mixed into 44.1 kHz 16-bit stereo:
// the kit mixer beside SDL_mixer (32 channels, the same samples, its effect-based
// panning). SDL_mixer's chunks are converted at load, outside the timing, each from the
// 11025 Hz sample declared at 11025 x pitch Hz so that it plays at the same pitch; ours
// resample while mixing. Both are timed in their mix callback alone: SDL_mixer's is taken
// from its call to SDL_OpenAudioDevice, which this program answers itself, so no audio
// device, SDL audio thread or sound server takes part. Items are output frames; the
// lines at the end give seconds of audio per CPU second and the ratio.
#include <SDL.h>
#include <SDL_mixer.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit_mixer.h"
#include "rate_reporter.h"

using zor_bench::PrintRatio;
using zor_bench::RateReporter;

namespace {

constexpr int Voices = 32;
constexpr uint32_t Frames = 1024;      // one callback
constexpr size_t SampleLength = 44100; // four seconds at 11025 Hz
constexpr uint32_t Volume = 4000;

SDL_AudioCallback mixerCallback = nullptr;
void* mixerUser = nullptr;

} // namespace

// SDL_mixer opens its device here: the callback is kept and the wanted format granted.
extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char*, int, const SDL_AudioSpec* desired,
                                                 SDL_AudioSpec* obtained, int) {
    mixerCallback = desired->callback;
    mixerUser = desired->userdata;
    if (obtained) {
        *obtained = *desired;
        obtained->silence = 0;
        obtained->size = uint32_t(desired->samples) * 4;
    }
    return 77;
}

namespace {

// A tone with some noise: the same bytes for both mixers.
std::vector<uint8_t> Sample(uint32_t seed) {
    std::vector<uint8_t> v(SampleLength);
    for (size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int tone = int((i * (40 + seed % 3)) % 200) - 100;
        v[i] = uint8_t(128 + tone / 2 + int(seed >> 28) - 8);
    }
    return v;
}

uint32_t Pitch(int i) {
    return uint32_t(32768 + i * 98304 / (Voices - 1)); // 0.5 ... 2.0
}
uint32_t Pan(int i) {
    return uint32_t(i * 65535 / (Voices - 1));
}

// Both channels carry sound: the mix really ran.
bool Audible(const std::vector<int16_t>& out) {
    bool left = false, right = false;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        left |= out[i] != 0;
        right |= out[i + 1] != 0;
    }
    return left && right;
}

void Mix_Kit(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> data;
    zor_kit::MixerStopAll();
    zor_kit::MixerSetFormat(44100, 2);
    for (int i = 0; i < Voices; ++i) {
        data.push_back(Sample(uint32_t(i + 1)));
        zor_kit::SampleStart s;
        s.data = data.back().data();
        s.length = s.length2 = uint32_t(SampleLength);
        s.flags |= zor_kit::SampleFlagLoop;
        s.loopCount = zor_kit::EndlessLoops;
        s.pitch = Pitch(i);
        s.volume = Volume;
        s.pan = Pan(i);
        if (zor_kit::MixerStart(s) < 0) state.SkipWithError("no voice");
    }
    std::vector<int16_t> out(2 * Frames);
    for (auto _ : state) {
        zor_kit::MixerRender(out.data(), Frames);
        benchmark::DoNotOptimize(out.data());
    }
    if (!Audible(out)) state.SkipWithError("the kit mixed silence");
    zor_kit::MixerStopAll();
    state.SetItemsProcessed(int64_t(state.iterations()) * Frames);
}

// An 8-bit mono WAV file of the sample, declared at `rate` Hz.
std::vector<uint8_t> Wav(const std::vector<uint8_t>& pcm, uint32_t rate) {
    std::vector<uint8_t> w(44 + pcm.size());
    auto u32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            w[at + k] = uint8_t(v >> (8 * k));
    };
    auto u16 = [&](size_t at, uint32_t v) {
        w[at] = uint8_t(v);
        w[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(&w[0], "RIFF", 4);
    u32(4, uint32_t(36 + pcm.size()));
    std::memcpy(&w[8], "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1); // PCM
    u16(22, 1); // mono
    u32(24, rate);
    u32(28, rate);
    u16(32, 1);
    u16(34, 8);
    std::memcpy(&w[36], "data", 4);
    u32(40, uint32_t(pcm.size()));
    std::memcpy(&w[44], pcm.data(), pcm.size());
    return w;
}

void Mix_SDLMixer(benchmark::State& state) {
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, int(Frames)) != 0 || !mixerCallback) {
        state.SkipWithError(Mix_GetError());
        return;
    }
    Mix_AllocateChannels(Voices);
    std::vector<Mix_Chunk*> chunks;
    for (int i = 0; i < Voices; ++i) {
        const std::vector<uint8_t> wav =
            Wav(Sample(uint32_t(i + 1)), uint32_t(uint64_t(11025) * Pitch(i) / 65536));
        Mix_Chunk* c = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), int(wav.size())), 1);
        if (!c) {
            state.SkipWithError(Mix_GetError());
            return;
        }
        chunks.push_back(c);
        Mix_Volume(i, int(Volume * 128 / 32768));
        // The kit's pan law: full on the pan's own side, falling linearly to the other.
        const uint32_t pan = Pan(i);
        const int left = pan <= 32768 ? 255 : int((65536 - pan) * 255 / 32768);
        const int right = pan >= 32768 ? 255 : int(pan * 255 / 32768);
        Mix_SetPanning(i, Uint8(left), Uint8(right));
        Mix_PlayChannel(i, c, -1);
    }
    std::vector<int16_t> out(2 * Frames);
    for (auto _ : state) {
        mixerCallback(mixerUser, reinterpret_cast<Uint8*>(out.data()), int(out.size() * 2));
        benchmark::DoNotOptimize(out.data());
    }
    if (!Audible(out)) state.SkipWithError("SDL_mixer mixed silence");
    Mix_HaltChannel(-1);
    for (Mix_Chunk* c : chunks)
        Mix_FreeChunk(c);
    Mix_CloseAudio();
    state.SetItemsProcessed(int64_t(state.iterations()) * Frames);
}

// 10 s of audio per repetition: 431 callbacks of 1024 frames.
BENCHMARK(Mix_Kit)->Iterations(431);
BENCHMARK(Mix_SDLMixer)->Iterations(431);

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 1); // SDL's audio starts without a device or server
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("32 looping voices with pitch and pan into 44.1 kHz stereo "
                "(seconds of audio per CPU second, median of 5 x 10 s):\n");
    PrintRatio(reporter, "Mix_Kit", "Mix_SDLMixer", 44100, "s/s", "2 (1.5)");
    // The same as CPU time per second of audio.
    for (const char* name : {"Mix_Kit", "Mix_SDLMixer"}) {
        auto it = reporter.rate.find(name);
        if (it != reporter.rate.end() && it->second > 0)
            std::printf("  %-16s %8.3f ms of CPU per second of audio\n", name,
                        1000.0 * 44100.0 / it->second);
    }
    return 0;
}
