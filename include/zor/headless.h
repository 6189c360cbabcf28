// A stepped, deterministic headless run of a game: the virtual clock, the sound kit's
// manual timer and its poll, mixing the sound of one frame, and the headless outputs (PNG
// frames, the frames handed to the game, the WAV file) with their settings.
//
// The frame loop of such a run, one frame per 1/60 s of virtual time:
//
//   zor_platform::SetClock(MyClock);        // before the engine starts: MyClock() returns now
//   zor_kit::TimerSetManual(true);          // the kit's timer runs only when polled
//   zor_kit::OutputOptions out;             // the sound mixed on demand into a WAV file
//   out.kind = zor_kit::OutputKind::Headless;
//   out.file = "sound.wav";
//   zor_kit::SetOutputOptions(&out);
//   ... start the engine with "head.drv", FrameRate=60 in tyr.ini ...
//   for (uint64_t k = 1; running; ++k) {
//       ... the game's frame: input, logic, drawing, refresh() ...
//       now = zor_headless::FrameTime(start, k, 60);  // the clock moves to frame k
//       zor_kit::TimerPoll();                          // music and timers due by then
//       zor_kit::HeadlessMix(735);                     // 44,100 Hz / 60: one frame of sound
//   }
//
// Headless driver settings (tyr.ini, the application's section then [System]):
//   VideoWidth, VideoHeight  frame size (320 x 200)
//   PNGFolder                folder for "frame_NNNNNN.png" (created when missing; the
//                            environment variable ZOR_PNG_FOLDER overrides it)
//   FrameRate                0: a frame for every refresh (the default); N: one frame per
//                            1/N s of the engine's clock, the picture of the last refresh
//                            with the palette in force at that moment (fades included)
#pragma once
#include <cstdint>
#include <string>
#include <zor/export.h>
#include <zor/platform.h>

// A frame the headless driver puts out: `pixels` width x height bytes, row after row;
// `palette` 256 entries of 6-bit red, green and blue components.
extern "C" using ZORHeadlessFrameFn = void(*)(void* user, const uint8_t* pixels, int32_t width,
                                              int32_t height, const uint8_t* palette);

namespace zor_headless {

// The virtual time of frame `frame` of a run that started at `start` (nanoseconds) with
// `rate` frames per second: the first whole nanosecond at or after it, as the headless
// driver counts its frames.
constexpr uint64_t FrameTime(uint64_t start, uint64_t frame, uint64_t rate) {
    return start + (frame * 1000000000ull + rate - 1) / rate;
}

// Hands every frame the headless driver puts out (with or without PNG files) to `fn`,
// null to stop. False when the running display driver is not the headless one.
ZOR_GRAF_API bool SetFrameSink(ZORHeadlessFrameFn fn, void* user);

} // namespace zor_headless

namespace zor_kit {

// --- the kit's timer in manual mode ---
// Manual mode: no timer thread; TimerPoll runs every event due up to the platform clock's
// present reading, in time order, on the calling thread. Can be switched only while the
// timer is stopped (before the sound starts); false otherwise.
ZOR_SND_API bool TimerSetManual(bool manual);
ZOR_SND_API bool TimerIsManual();
// Returns the number of calls made. Does nothing outside manual mode or while stopped.
ZOR_SND_API unsigned TimerPoll();

// --- the sound output ---
//   Device    an audio device pulls the mix on its own thread (the default);
//   Null      no device: the mix of the time passed is dropped, so voices end;
//   Headless  no device and no thread: the game mixes exactly the frames it asks for with
//             HeadlessMix, written to `file` when one is named.
// Without SetOutputOptions the choice comes from tyr.ini, section "DIGITAL": "Output"
// (device, null or headless), "OutputRate", "OutputChannels", "OutputBuffer",
// "OutputFile", "OutputDevice".
enum class OutputKind { Device, Null, Headless };

struct OutputOptions {
    OutputKind kind = OutputKind::Device;
    unsigned rate = 44100;
    unsigned channels = 2;
    unsigned bufferFrames = 512; // 11.6 ms at 44.1 kHz; with SDL's double buffer < 30 ms
    std::string file;            // headless WAV output, "" for none
    std::string device;
};
// Options for the next start of the sound output (null: read tyr.ini again).
ZOR_SND_API void SetOutputOptions(const OutputOptions* options);
// The options the running output uses.
ZOR_SND_API OutputOptions CurrentOutput();

// Headless output: mixes `frames` sample frames on the calling thread, appends them to the
// WAV file (if any) and copies them to `out` (interleaved 16-bit) when given. Returns the
// frames mixed: 0 when the running output is not headless (no sound started, or another
// output chosen), so a game can tell that its WAV file stays empty.
ZOR_SND_API unsigned HeadlessMix(unsigned frames, int16_t* out = nullptr);

} // namespace zor_kit
