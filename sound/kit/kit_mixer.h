// The sound kit's digital mixer: 32 voices over 8-bit unsigned mono samples whose base
// rate is 11025 Hz, mixed in integers into interleaved signed 16-bit output at the
// output rate (44100 Hz stereo unless configured otherwise).
//
// Per voice: data and length, loop count and loop section, volume 0..32767, pan
// 0..65535 (32768 centre), pitch as a 16.16 factor of the base rate (linear
// interpolation between input samples), a sample ID and the auxiliary pan value, which
// is kept and reported (a stereo mix gives it no sound of its own).
//
// Threads: the voice calls are made from the game's thread. Mixing runs wherever the
// output pulls it (the audio device's thread, the timer thread for the null output, the
// game's thread in headless runs) and never waits for the game: a start is published
// with one atomic store and taken at the beginning of the next mix, parameter changes
// are atomic stores read once per block. A stop returns only when the mixer no longer
// reads the voice's data, so the caller may free the sample at once.
//
// Levels: a sample byte s becomes (s - 128) * 256; a voice adds
//   (interp * ((volume * gain) >> 15)) >> 15
// to each channel, where gain is 32768 on the pan's own side and falls linearly to 0
// at the far end (left: 65536 - pan for pan > 32768; right: pan for pan < 32768).
// The added sources follow. The sums then pass the output limiter, in integers, frame by
// frame: the envelope e (16.16) becomes the frame's peak p = max(|left|, |right|) when
// that is not below it, else falls by (e - p) >> shift, 2^shift being the largest power
// of two up to rate / 8. While e (whole part) is above the knee 28672 both sums are
// multiplied by g = (c(e) << 16) / e and shifted right by 16, where
//   c(e) = 28672 + 3328 * (e - 28672) / (e - 28672 + 3328)
// rises from the knee with slope 1 and stays below the ceiling 32000; quieter frames pass
// unchanged. The envelope starts at 0 with each format. Sums are then clamped to 16 bits
// (no limited sum needs it). Mono output is the average of left and right. Stretches
// without a loop or sample end are mixed in runs, eight frames at a time with AVX2 where
// the CPU has it; the output is bit for bit the same either way.
//
// Loops (flag SampleFlagLoop): the loop section (loopPoint, loopLength with flag
// SampleFlagSection; otherwise the whole sample) is repeated loopCount times after it
// first plays, then the sample plays on to its end; loopCount 65535 repeats for ever.
#pragma once
#include "kit_export.h"
#include <cstdint>

namespace zor_kit {

constexpr int MixerVoices = 32;
constexpr unsigned BaseRate = 11025;
constexpr unsigned EndlessLoops = 65535;

enum : uint32_t {
    SampleFlagSection = 0x0040, // loopPoint/loopLength give the loop section
    SampleFlagsBase = 0x0700,   // set on every start record
    SampleFlagLoop = 0x4000,    // loopCount counts
};

// The sample-start record, fields in the order the kit receives them.
struct SampleStart {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t loopCount = 0;
    uint32_t channel = 2;
    uint32_t volume = 32767;
    uint32_t sampleId = 0;
    // Called on the mixing thread when the voice ends by itself (not when stopped).
    void (*callback)(int voice) = nullptr;
    uint32_t flags = SampleFlagsBase;
    uint32_t length2 = 0;
    uint32_t loopPoint = 0;
    uint32_t loopLength = 0;
    uint32_t pitch = 65536;
    uint32_t pan = 32768;
    uint32_t panAux = 32768;
};

// Result codes of the voice calls.
enum MixerResult : int {
    MixerOk = 0,
    MixerBadVoice = 20, // voice number out of range
    MixerNotPlaying = 21,
};

// Starts a voice: the voice number 0..31, or -1 when all are busy or the record holds
// no data. The voice counts as playing from this call on.
ZOR_KIT_API int MixerStart(const SampleStart& s);
ZOR_KIT_API int MixerStop(int voice);
ZOR_KIT_API void MixerStopAll();
// True when the voice is not playing (it ended, was stopped or never started).
ZOR_KIT_API bool MixerVoiceDone(int voice);
ZOR_KIT_API int MixerVoicesPlaying();
// The lowest playing voice above `after` whose sample ID is `id`, or -1.
ZOR_KIT_API int MixerFindVoice(uint32_t id, int after = -1);
// How often the voice was started: a voice number taken at a start still names that
// play while this is unchanged (and the voice not done).
ZOR_KIT_API uint32_t MixerVoiceSerial(int voice);
// Queries of a playing voice (the values last set; 0 for a voice not playing).
ZOR_KIT_API uint32_t MixerGetSampleId(int voice);
ZOR_KIT_API uint32_t MixerGetVolume(int voice);
ZOR_KIT_API uint32_t MixerGetPitch(int voice);
ZOR_KIT_API uint32_t MixerGetPan(int voice);
ZOR_KIT_API uint32_t MixerGetPanAux(int voice);
ZOR_KIT_API int MixerSetVolume(int voice, uint32_t volume); // capped at 32767
ZOR_KIT_API int MixerSetPitch(int voice, uint32_t pitch);
ZOR_KIT_API int MixerSetPan(int voice, uint32_t pan); // 0..65535
ZOR_KIT_API int MixerSetPanAux(int voice, uint32_t panAux);

// Another source mixed into the same output (the MIDI synthesizer): called once per
// block on the mixing thread with `frames` stereo frames of 32-bit accumulators at the
// output `rate`, to which it adds its own samples (16-bit scale). Returns the source's
// id or -1 (at most MixerSources). Remove returns only when the source is no longer
// called, so its data may go at once.
constexpr int MixerSources = 4;
using MixerSourceFn = void (*)(void* user, int32_t* stereo, uint32_t frames, uint32_t rate);
ZOR_KIT_API int MixerAddSource(MixerSourceFn fn, void* user);
ZOR_KIT_API void MixerRemoveSource(int id);

// The output format; changed only while nothing mixes (the output layer does it).
ZOR_KIT_API void MixerSetFormat(uint32_t rate, uint32_t channels);
ZOR_KIT_API uint32_t MixerRate();
ZOR_KIT_API uint32_t MixerChannels();
// Mixes `frames` frames of the output format into `out` (frames * channels values).
ZOR_KIT_API void MixerRender(int16_t* out, uint32_t frames);
// Frames mixed since the format was last set.
ZOR_KIT_API uint64_t MixerFramesMixed();

} // namespace zor_kit
