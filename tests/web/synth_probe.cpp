// The browser program of the sound drivers' page test (synth.mjs): binds the built-in
// "HMIMDRV.386", "HMIDRV.386" and "HMIDET.386" through the kit's contract and runs the
// kit's timer without threads. What it saw goes to globalThis.probe; the page steps the
// rest (the output after a click, its close, the timer's manual mode) through the
// exported probe_* functions.
#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit_midi_driver.h"
#include "kit_plugin.h"
#include "kit_timer.h"
#include "zor_platform.h"

namespace {

const void* Bind(const char* file, const char* entry, uint32_t version) {
    zor_platform::BoundPlugin plugin;
    std::string why;
    if (zor_platform::BindPlugin(file, entry, version, plugin, why) !=
        zor_platform::PluginBinding::Table)
        return nullptr;
    return plugin.table;
}

void Set(const char* key, double value) {
    EM_ASM(globalThis.probe[UTF8ToString($0)] = $1, key, value);
}
void SetText(const char* key, const char* value) {
    EM_ASM(globalThis.probe[UTF8ToString($0)] = UTF8ToString($1), key, value);
}

// The synthesizer: nothing before a note, then a piano note of one second and half a
// second of its release, rendered in pieces that are not whole blocks.
void ProbeSynth() {
    const auto* midi = static_cast<const ZorKitMidiDriver*>(
        Bind("HMIMDRV.386", ZOR_KIT_MIDI_ENTRY, ZOR_KIT_MIDI_ABI));
    Set("synthBound", midi != nullptr);
    if (!midi) return;
    Set("synthBlock", midi->blockFrames);
    int code = -1;
    char error[256] = "";
    void* missing = midi->open(44100, "/data/none.sf2", &code, error, sizeof error);
    Set("missingOpened", missing != nullptr);
    Set("missingCode", code);
    SetText("missingError", error);
    if (missing) midi->close(missing);
    EM_ASM(globalThis.ZorSynth.ready = false);
    void* early = midi->open(44100, "/data/TimGM6mb.sf2", &code, error, sizeof error);
    EM_ASM(globalThis.ZorSynth.ready = true);
    Set("earlyOpened", early != nullptr);
    Set("earlyCode", code);
    if (early) midi->close(early);
    error[0] = '\0';
    void* synth = midi->open(44100, "/data/TimGM6mb.sf2", &code, error, sizeof error);
    Set("synthOpened", synth != nullptr);
    SetText("synthError", error);
    if (!synth) return;
    std::vector<float> before(2 * 256, 1.0f);
    midi->render(synth, before.data(), 256);
    double peakBefore = 0;
    for (float v : before)
        peakBefore = std::fmax(peakBefore, std::fabs(v));
    Set("peakBefore", peakBefore);
    midi->message(synth, 0xC0, 0, 0);
    midi->message(synth, 0x90, 60, 100);
    std::vector<float> out(2 * 66150);
    for (unsigned done = 0; done < 66150; done += 441) {
        if (done == 44100) midi->message(synth, 0x80, 60, 0);
        midi->render(synth, out.data() + 2 * done, 441);
    }
    double sum = 0;
    for (float v : out)
        sum += double(v) * v;
    Set("synthRms", std::sqrt(sum / double(out.size())));
    midi->close(synth);
}

// The period, in frames from 60 to 150 (735 to 294 Hz), at which the left channel of
// `out` is most like itself over 4096 frames from its 4410th (past the note's attack).
unsigned Period(const std::vector<float>& out) {
    unsigned best = 0;
    double bestScore = -1;
    for (unsigned lag = 60; lag <= 150; ++lag) {
        double score = 0;
        for (size_t i = 4410; i < 4410 + 4096; ++i)
            score += double(out[2 * i]) * out[2 * (i + lag)];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Half a second of a flute's key 69 (440 Hz) after `messages` on channel 0, each case on a
// synthesizer of its own: the RMS and the period of the left channel.
struct Case {
    const char* name;
    uint8_t messages[2][3];
};
void ProbeMessages() {
    const auto* midi = static_cast<const ZorKitMidiDriver*>(
        Bind("HMIMDRV.386", ZOR_KIT_MIDI_ENTRY, ZOR_KIT_MIDI_ABI));
    if (!midi) return;
    const Case cases[] = {
        {"plain", {{0xC0, 73, 0}, {0xC0, 73, 0}}},
        {"volume0", {{0xC0, 73, 0}, {0xB0, 7, 0}}},
        {"bendUp", {{0xC0, 73, 0}, {0xE0, 0x7F, 0x7F}}},
        {"bendDown", {{0xC0, 73, 0}, {0xE0, 0x00, 0x00}}},
        {"piano", {{0xC0, 0, 0}, {0xC0, 0, 0}}},
    };
    EM_ASM(globalThis.probe.cases = {});
    for (const Case& c : cases) {
        int code = 0;
        void* synth = midi->open(44100, "/data/TimGM6mb.sf2", &code, nullptr, 0);
        if (!synth) continue;
        for (const auto& m : c.messages)
            midi->message(synth, m[0], m[1], m[2]);
        midi->message(synth, 0x90, 69, 100);
        std::vector<float> out(2 * 22050);
        midi->render(synth, out.data(), 22050);
        midi->close(synth);
        double sum = 0;
        for (size_t i = 0; i < 22050; ++i)
            sum += double(out[2 * i]) * out[2 * i];
        // (Parenthesised: the page code is a macro argument, its commas must not split it.)
        EM_ASM((globalThis.probe.cases[UTF8ToString($0)] = {rms : $1, period : $2}), c.name,
               std::sqrt(sum / 22050), Period(out));
    }
}

void ProbeDetection() {
    const auto* detect = static_cast<const ZorKitDetectDriver*>(
        Bind("HMIDET.386", "ZorKitGetDetectDriver", ZOR_KIT_PLUGIN_VERSION));
    Set("detectBound", detect != nullptr);
    if (!detect) return;
    ZorKitCapabilities caps{};
    Set("detectKnown", detect->detect(0xE003, &caps));
    Set("detectRate", caps.rate);
    Set("detectChannels", caps.channels);
    Set("detectUnknown", detect->detect(0x1234, &caps));
}

// The output's source: a sawtooth whose every frame is known, left rising from -16384 in
// steps of 64 over 512 frames, right its negative.
uint64_t framesPulled = 0;
void Sawtooth(void*, int16_t* out, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i, ++framesPulled) {
        const int v = (int(framesPulled % 512) - 256) * 64;
        out[2 * i] = int16_t(v);
        out[2 * i + 1] = int16_t(-v);
    }
}

const ZorKitOutputDriver* output = nullptr;
void* outputDevice = nullptr;

void ProbeOutput() {
    output = static_cast<const ZorKitOutputDriver*>(
        Bind("HMIDRV.386", "ZorKitGetOutputDriver", ZOR_KIT_PLUGIN_VERSION));
    Set("outputBound", output != nullptr);
    if (!output) return;
    ZorKitOutputFormat wanted{}, obtained{};
    wanted.rate = 44100;
    wanted.channels = 2;
    wanted.bufferFrames = 512;
    char error[256] = "";
    const int r =
        output->open(&wanted, &obtained, Sawtooth, nullptr, &outputDevice, error, sizeof error);
    Set("outputOpen", r);
    SetText("outputError", error);
    Set("outputRate", obtained.rate);
    Set("outputBuffer", obtained.bufferFrames);
}

unsigned timerCalls = 0;
void CountCall() {
    ++timerCalls;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE double probe_frames_pulled() {
    return double(framesPulled);
}

EMSCRIPTEN_KEEPALIVE void probe_close_output() {
    if (output && outputDevice) output->close(outputDevice);
    outputDevice = nullptr;
}

EMSCRIPTEN_KEEPALIVE unsigned probe_timer_calls() {
    return timerCalls;
}

// The timer stopped, switched to manual mode and started again, with the count at 0.
EMSCRIPTEN_KEEPALIVE int probe_timer_manual() {
    zor_kit::TimerUninit(0);
    const bool manual = zor_kit::TimerSetManual(true);
    timerCalls = 0;
    return manual && zor_kit::TimerInit(0xFF00, 0) == zor_kit::TimerOk;
}

EMSCRIPTEN_KEEPALIVE unsigned probe_timer_poll() {
    return zor_kit::TimerPoll();
}
}

int main() {
    EM_ASM(globalThis.probe = {});
    ProbeSynth();
    ProbeMessages();
    ProbeDetection();
    ProbeOutput();
    unsigned handle = 0;
    Set("timerStart", zor_kit::TimerInit(0xFF00, 0));
    Set("timerRegister", zor_kit::TimerRegister(100, CountCall, handle));
    Set("done", 1);
    return 0;
}
