// The kit's digital mixer: voice table, starts and stops published to the mixing thread,
// the per-voice resampler and the block mix with the added sources.
#include "kit_mixer.h"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zor_kit {

namespace {

enum VoiceState : int { Free = 0, Starting = 1, Playing = 2 };

struct Voice {
    // Free -> Starting by the game (after it filled `start`), Starting -> Playing by the
    // mixer, Playing -> Free by the mixer at the end or by the game's stop.
    std::atomic<int> state{Free};
    SampleStart start; // written by the game while Free, read by the mixer once Starting
    std::atomic<uint32_t> volume{0}, pitch{0}, pan{0}, panAux{0}, sampleId{0};
    std::atomic<uint32_t> serial{0}; // starts of this voice, by the game

    // Owned by the mixing thread.
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t loopStart = 0, loopEnd = 0;
    uint32_t loopsLeft = 0;
    uint64_t pos = 0; // 32.32 input samples
    void (*callback)(int) = nullptr;
};

struct Source {
    std::atomic<MixerSourceFn> fn{nullptr};
    std::atomic<void*> user{nullptr};
};

struct MixerState {
    Voice voices[MixerVoices];
    Source sources[MixerSources];
    // Odd while a mix runs: a stop that may have raced with a mix waits for it to end.
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint32_t> rate{44100};
    std::atomic<uint32_t> channels{2};
    std::atomic<uint64_t> mixed{0};
    // The output limiter's envelope (16.16), owned by the mixing thread; reset with the
    // format.
    int64_t envelope = 0;
};

MixerState& State() {
    static MixerState* s = new MixerState; // used by the audio thread until exit
    return *s;
}

thread_local bool inMix = false;

// Waits until no mix that began before this call is still running.
void WaitForMix(MixerState& m) {
    if (inMix) return;
    uint64_t seen = m.sequence.load();
    if ((seen & 1) == 0) return;
    while (m.sequence.load() == seen)
        std::this_thread::yield();
}

bool Bad(int voice) {
    return voice < 0 || voice >= MixerVoices;
}

// The output stage: below the knee a frame passes unchanged; above it the frame's gain
// brings the envelope's level onto a curve that bends from the knee towards the ceiling
// and never reaches it, so any sum of voices and sources stays below full scale.
constexpr int64_t LimitKnee = 28672;
constexpr int64_t LimitCeiling = 32000;

// The level the envelope `e` (above the knee) is brought to: slope 1 at the knee, below
// the ceiling for every e.
int64_t LimitCurve(int64_t e) {
    const int64_t over = e - LimitKnee, room = LimitCeiling - LimitKnee;
    return LimitKnee + room * over / (over + room);
}

// Release: the envelope falls by 1/2^shift of its distance to the frame's peak per frame,
// 2^shift being the largest power of two up to rate / 8 (93 ms at 44100 Hz).
int ReleaseShift(uint32_t rate) {
    int shift = 0;
    while ((rate >> (shift + 1)) >= 8)
        ++shift;
    return shift;
}

// Limits the block's stereo sums in place. The envelope takes a frame's peak at once and
// falls back slowly, so the gain changes smoothly after an onset.
void Limit(MixerState& m, int32_t* acc, uint32_t n, uint32_t rate) {
    const int shift = ReleaseShift(rate);
    int64_t env = m.envelope;
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t l = acc[2 * i], r = acc[2 * i + 1];
        const int64_t peak = std::max(l < 0 ? -l : l, r < 0 ? -r : r) << 16;
        env = peak >= env ? peak : env - ((env - peak) >> shift);
        const int64_t e = env >> 16;
        if (e <= LimitKnee) continue;
        const int64_t gain = (LimitCurve(e) << 16) / e; // 16.16, below 1
        acc[2 * i] = int32_t((l * gain) >> 16);
        acc[2 * i + 1] = int32_t((r * gain) >> 16);
    }
    m.envelope = env;
}

int16_t Clamp(int32_t v) {
    return int16_t(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

// Takes a published start: the playing state from the start record.
void Begin(Voice& v) {
    const SampleStart& s = v.start;
    v.data = s.data;
    v.length = s.length;
    v.pos = 0;
    v.callback = s.callback;
    v.loopsLeft = 0;
    v.loopStart = 0;
    v.loopEnd = s.length;
    if ((s.flags & SampleFlagLoop) && s.loopCount != 0) {
        v.loopsLeft = s.loopCount;
        if ((s.flags & SampleFlagSection) && s.loopLength != 0 && s.loopPoint < s.length) {
            v.loopStart = s.loopPoint;
            v.loopEnd =
                uint32_t(std::min<uint64_t>(uint64_t(s.loopPoint) + s.loopLength, s.length));
        }
    }
}

// Adds `n` frames of the stretch where an input sample and the one after it are both
// plain reads (no loop end or sample end between them).
inline void MixRun(const uint8_t* d, uint64_t& pos, uint64_t step, int32_t gainL, int32_t gainR,
                   int32_t* acc, uint32_t n) {
    uint64_t p = pos;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t idx = uint32_t(p >> 32);
        const int32_t frac = int32_t((p >> 16) & 0xFFFF);
        const int32_t s0 = int32_t(d[idx]) - 128, s1 = int32_t(d[idx + 1]) - 128;
        const int32_t value = s0 * 256 + (((s1 - s0) * frac) >> 8); // (d * 256 * frac) >> 16
        acc[2 * k] += (value * gainL) >> 15;
        acc[2 * k + 1] += (value * gainR) >> 15;
        p += step;
    }
    pos = p;
}

#if defined(__x86_64__)
// The same run eight frames at a time with AVX2: the same integer steps per frame, so the
// output is bit for bit that of MixRun. Each frame reads the four bytes from its index
// on: the caller keeps index + 3 inside the sample.
__attribute__((target("avx2"))) uint32_t MixRunAvx2(const uint8_t* d, uint64_t& pos, uint64_t step,
                                                    int32_t gainL, int32_t gainR, int32_t* acc,
                                                    uint32_t n) {
    const uint32_t groups = n / 8;
    if (groups == 0) return 0;
    __m256i p0 = _mm256_add_epi64(_mm256_set1_epi64x(int64_t(pos)),
                                  _mm256_mul_epu32(_mm256_set1_epi64x(int64_t(step & 0xFFFFFFFF)),
                                                   _mm256_setr_epi64x(0, 1, 2, 3)));
    // step * k for k = 0..3, high half added separately (step may exceed 32 bits).
    const __m256i high =
        _mm256_mul_epu32(_mm256_set1_epi64x(int64_t(step >> 32)), _mm256_setr_epi64x(0, 1, 2, 3));
    p0 = _mm256_add_epi64(p0, _mm256_slli_epi64(high, 32));
    const __m256i four = _mm256_set1_epi64x(int64_t(step * 4));
    __m256i p1 = _mm256_add_epi64(p0, four);
    const __m256i eight = _mm256_set1_epi64x(int64_t(step * 8));
    const __m256i odd = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i byte = _mm256_set1_epi32(0xFF), bias = _mm256_set1_epi32(128);
    const __m256i fracMask = _mm256_set1_epi32(0xFFFF);
    const __m256i gl = _mm256_set1_epi32(gainL), gr = _mm256_set1_epi32(gainR);
    for (uint32_t g = 0; g < groups; ++g) {
        // Indices: the high halves of the eight positions; fractions: bits 16..31.
        const __m256i hi0 = _mm256_permutevar8x32_epi32(p0, odd);
        const __m256i hi1 = _mm256_permutevar8x32_epi32(p1, odd);
        const __m256i idx = _mm256_blend_epi32(hi0, hi1, 0xF0);
        const __m256i lo0 = _mm256_permutevar8x32_epi32(p0, even);
        const __m256i lo1 = _mm256_permutevar8x32_epi32(p1, even);
        const __m256i frac =
            _mm256_and_si256(_mm256_srli_epi32(_mm256_blend_epi32(lo0, lo1, 0xF0), 16), fracMask);
        const __m256i bytes = _mm256_i32gather_epi32(reinterpret_cast<const int*>(d), idx, 1);
        const __m256i s0 = _mm256_sub_epi32(_mm256_and_si256(bytes, byte), bias);
        const __m256i s1 =
            _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bytes, 8), byte), bias);
        const __m256i value = _mm256_add_epi32(
            _mm256_slli_epi32(s0, 8),
            _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(s1, s0), frac), 8));
        const __m256i l = _mm256_srai_epi32(_mm256_mullo_epi32(value, gl), 15);
        const __m256i r = _mm256_srai_epi32(_mm256_mullo_epi32(value, gr), 15);
        // Interleave: frames 0-3 then 4-7, left and right.
        const __m256i a = _mm256_unpacklo_epi32(l, r); // 0 1 | 4 5
        const __m256i b = _mm256_unpackhi_epi32(l, r); // 2 3 | 6 7
        const __m256i first = _mm256_permute2x128_si256(a, b, 0x20);
        const __m256i second = _mm256_permute2x128_si256(a, b, 0x31);
        __m256i* out = reinterpret_cast<__m256i*>(acc + 16 * size_t(g));
        _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), first));
        _mm256_storeu_si256(out + 1, _mm256_add_epi32(_mm256_loadu_si256(out + 1), second));
        p0 = _mm256_add_epi64(p0, eight);
        p1 = _mm256_add_epi64(p1, eight);
    }
    pos += step * 8 * groups;
    return groups * 8;
}

const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

// Adds up to n frames of voice v to acc (stereo). False when the voice ended.
//
// Frame by frame: the sample at the position and the one after it (at the loop end the
// loop start, at the sample end the last sample again) are interpolated and added; the
// position advances by the step; a position at or past the loop end goes back by whole
// loop spans, each counting one loop; a position at or past the sample end ends the
// voice. Stretches without an edge are mixed in one run.
bool MixVoice(Voice& v, int32_t* acc, uint32_t n, uint32_t rate) {
    const uint32_t vol = v.volume.load(std::memory_order_relaxed);
    const uint32_t pan = v.pan.load(std::memory_order_relaxed);
    const uint64_t pitch = v.pitch.load(std::memory_order_relaxed);
    const int32_t gainL = int32_t((vol * (pan <= 32768 ? 32768u : 65536u - pan)) >> 15);
    const int32_t gainR = int32_t((vol * (pan >= 32768 ? 32768u : pan)) >> 15);
    const uint64_t step = (pitch << 16) * BaseRate / rate;
    const uint8_t* d = v.data;
    const uint64_t loopSpan = uint64_t(v.loopEnd - v.loopStart) << 32;
    uint64_t pos = v.pos;
    for (uint32_t i = 0; i < n;) {
        const uint32_t boundary = v.loopsLeft ? v.loopEnd : v.length;
        const uint64_t limit = uint64_t(boundary - 1) << 32;
        if (pos < limit) {
            const uint64_t frames = step ? (limit - pos + step - 1) / step : n - i;
            uint32_t run = uint32_t(std::min<uint64_t>(frames, n - i));
#if defined(__x86_64__)
            // Eight frames at a time where each frame's four-byte read stays inside.
            const uint64_t safe = v.length >= 4 ? uint64_t(v.length - 3) << 32 : 0;
            if (haveAvx2 && pos < safe && run >= 8) {
                const uint64_t inside =
                    step ? (std::min(safe, limit) - pos + step - 1) / step : run;
                const uint32_t wide = uint32_t(std::min<uint64_t>(inside, run));
                const uint32_t done =
                    MixRunAvx2(d, pos, step, gainL, gainR, acc + 2 * size_t(i), wide);
                i += done;
                run -= done;
            }
#endif
            MixRun(d, pos, step, gainL, gainR, acc + 2 * size_t(i), run);
            i += run;
        } else {
            const uint32_t idx = uint32_t(pos >> 32);
            const int32_t frac = int32_t((pos >> 16) & 0xFFFF);
            uint32_t next = idx + 1;
            if (v.loopsLeft && next >= v.loopEnd)
                next = v.loopStart;
            else if (next >= v.length)
                next = idx;
            const int32_t s0 = int32_t(d[idx]) - 128, s1 = int32_t(d[next]) - 128;
            const int32_t value = s0 * 256 + (((s1 - s0) * frac) >> 8);
            acc[2 * i] += (value * gainL) >> 15;
            acc[2 * i + 1] += (value * gainR) >> 15;
            pos += step;
            ++i;
        }
        if (v.loopsLeft && (pos >> 32) >= v.loopEnd) {
            // As many spans back as bring the position below the loop end, as far as the
            // loops left allow.
            uint64_t k = (pos - (uint64_t(v.loopEnd) << 32)) / loopSpan + 1;
            if (v.loopsLeft != EndlessLoops) {
                k = std::min<uint64_t>(k, v.loopsLeft);
                v.loopsLeft -= uint32_t(k);
            }
            pos -= k * loopSpan;
        }
        if ((pos >> 32) >= v.length) {
            v.pos = pos;
            return false;
        }
    }
    v.pos = pos;
    return true;
}

// One block of at most Block frames.
constexpr uint32_t Block = 256;

void MixBlock(MixerState& m, int16_t* out, uint32_t n, uint32_t rate, uint32_t channels) {
    int32_t acc[2 * Block] = {};
    for (int i = 0; i < MixerVoices; ++i) {
        Voice& v = m.voices[i];
        int st = v.state.load(std::memory_order_acquire);
        if (st == Starting) {
            if (!v.state.compare_exchange_strong(st, Playing)) continue;
            Begin(v);
            st = Playing;
        }
        if (st != Playing) continue;
        if (!MixVoice(v, acc, n, rate)) {
            int playing = Playing;
            if (v.state.compare_exchange_strong(playing, Free) && v.callback) v.callback(i);
        }
    }
    for (Source& s : m.sources)
        if (MixerSourceFn fn = s.fn.load(std::memory_order_acquire))
            fn(s.user.load(std::memory_order_acquire), acc, n, rate);
    Limit(m, acc, n, rate);
    if (channels == 1) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = Clamp((acc[2 * i] + acc[2 * i + 1]) >> 1);
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * i] = Clamp(acc[2 * i]);
            out[2 * i + 1] = Clamp(acc[2 * i + 1]);
        }
    }
}

} // namespace

int MixerStart(const SampleStart& s) {
    if (!s.data || s.length == 0) return -1;
    MixerState& m = State();
    for (int i = 0; i < MixerVoices; ++i) {
        Voice& v = m.voices[i];
        if (v.state.load(std::memory_order_acquire) != Free) continue;
        v.start = s;
        v.volume.store(std::min<uint32_t>(s.volume, 32767), std::memory_order_relaxed);
        v.pitch.store(s.pitch, std::memory_order_relaxed);
        v.pan.store(std::min<uint32_t>(s.pan, 65535), std::memory_order_relaxed);
        v.panAux.store(s.panAux, std::memory_order_relaxed);
        v.sampleId.store(s.sampleId, std::memory_order_relaxed);
        v.serial.store(v.serial.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        v.state.store(Starting, std::memory_order_release);
        return i;
    }
    return -1;
}

int MixerStop(int voice) {
    if (Bad(voice)) return MixerBadVoice;
    MixerState& m = State();
    if (m.voices[voice].state.exchange(Free) == Free) return MixerNotPlaying;
    WaitForMix(m);
    return MixerOk;
}

void MixerStopAll() {
    MixerState& m = State();
    for (Voice& v : m.voices)
        v.state.store(Free);
    WaitForMix(m);
}

bool MixerVoiceDone(int voice) {
    return Bad(voice) || State().voices[voice].state.load(std::memory_order_acquire) == Free;
}

int MixerVoicesPlaying() {
    int n = 0;
    for (const Voice& v : State().voices)
        n += v.state.load(std::memory_order_acquire) != Free;
    return n;
}

int MixerFindVoice(uint32_t id, int after) {
    MixerState& m = State();
    for (int i = std::max(after + 1, 0); i < MixerVoices; ++i)
        if (m.voices[i].state.load(std::memory_order_acquire) != Free &&
            m.voices[i].sampleId.load(std::memory_order_relaxed) == id)
            return i;
    return -1;
}

namespace {
uint32_t Get(int voice, std::atomic<uint32_t> Voice::*field) {
    if (MixerVoiceDone(voice)) return 0;
    return (State().voices[voice].*field).load(std::memory_order_relaxed);
}
int Set(int voice, std::atomic<uint32_t> Voice::*field, uint32_t value) {
    if (Bad(voice)) return MixerBadVoice;
    if (MixerVoiceDone(voice)) return MixerNotPlaying;
    (State().voices[voice].*field).store(value, std::memory_order_relaxed);
    return MixerOk;
}
} // namespace

uint32_t MixerVoiceSerial(int voice) {
    return Bad(voice) ? 0 : State().voices[voice].serial.load(std::memory_order_relaxed);
}

uint32_t MixerGetSampleId(int voice) {
    return Get(voice, &Voice::sampleId);
}
uint32_t MixerGetVolume(int voice) {
    return Get(voice, &Voice::volume);
}
uint32_t MixerGetPitch(int voice) {
    return Get(voice, &Voice::pitch);
}
uint32_t MixerGetPan(int voice) {
    return Get(voice, &Voice::pan);
}
uint32_t MixerGetPanAux(int voice) {
    return Get(voice, &Voice::panAux);
}
int MixerSetVolume(int voice, uint32_t volume) {
    return Set(voice, &Voice::volume, std::min<uint32_t>(volume, 32767));
}
int MixerSetPitch(int voice, uint32_t pitch) {
    return Set(voice, &Voice::pitch, pitch);
}
int MixerSetPan(int voice, uint32_t pan) {
    return Set(voice, &Voice::pan, std::min<uint32_t>(pan, 65535));
}
int MixerSetPanAux(int voice, uint32_t panAux) {
    return Set(voice, &Voice::panAux, panAux);
}

int MixerAddSource(MixerSourceFn fn, void* user) {
    if (!fn) return -1;
    MixerState& m = State();
    for (int i = 0; i < MixerSources; ++i) {
        Source& s = m.sources[i];
        if (s.fn.load()) continue;
        s.user.store(user, std::memory_order_release);
        s.fn.store(fn, std::memory_order_release);
        return i;
    }
    return -1;
}

void MixerRemoveSource(int id) {
    if (id < 0 || id >= MixerSources) return;
    MixerState& m = State();
    m.sources[id].fn.store(nullptr);
    WaitForMix(m);
    m.sources[id].user.store(nullptr);
}

void MixerSetFormat(uint32_t rate, uint32_t channels) {
    MixerState& m = State();
    m.rate.store(rate ? rate : 44100);
    m.channels.store(channels == 1 ? 1 : 2);
    m.mixed.store(0);
    m.envelope = 0;
}

uint32_t MixerRate() {
    return State().rate.load();
}

uint32_t MixerChannels() {
    return State().channels.load();
}

void MixerRender(int16_t* out, uint32_t frames) {
    MixerState& m = State();
    const uint32_t rate = m.rate.load(), channels = m.channels.load();
    m.sequence.fetch_add(1); // odd: mixing
    inMix = true;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(Block, frames - done);
        MixBlock(m, out + size_t(done) * channels, n, rate, channels);
        done += n;
    }
    inMix = false;
    m.mixed.fetch_add(frames);
    m.sequence.fetch_add(1);
}

uint64_t MixerFramesMixed() {
    return State().mixed.load();
}

} // namespace zor_kit
