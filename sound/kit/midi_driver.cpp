// The kit's MIDI system and driver: the driver file loaded as the synthesizer, its sound
// added to the mixer of the output it shares with digital sound, the timer the songs run
// on, and the song calls the music library makes.
#include <zor/system.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "driver_file.h"
#include "expand_env.h"
#include "kit_digital.h"
#include "kit_midi.h"
#include "kit_mixer.h"
#include "kit_timer.h"
#include "midi.h"
#include "midi_output.h"
#include "zor_platform.h"

namespace zor_kit {

namespace {

constexpr unsigned DriverHandle = 1;
constexpr unsigned TickRate = 40;

// The songs run on the kit's timer service.
class KitTimer : public MidiTimer {
  public:
    int registerEvent(void (*fn)(), unsigned rate, unsigned& handle) override {
        return TimerRegister(rate, fn, handle);
    }
    int unregisterEvent(unsigned handle) override { return TimerRemove(handle); }
    int setRate(unsigned handle, unsigned rate) override { return TimerSetRate(handle, rate); }
    uint64_t now() override { return zor_platform::Counter(); }
};

struct MidiState {
    bool system = false;
    std::string dir;
    bool open = false;
    bool haveSoundFont = false;
    std::string soundFont;
    KitTimer timer;
    MidiOutput output;
    int source = -1;      // the synthesizer's hook in the mixer
    bool ticking = false; // the null output's mixing, on a timer event of music's own
    unsigned tickEvent = 0;
    std::vector<float> scratch;
};

// Never destroyed: the library's unload shuts music down after static objects may be gone.
MidiState& State() {
    static MidiState* s = new MidiState;
    return *s;
}

// The synthesizer's samples at 16-bit scale, unclipped: the mixer's output stage limits
// the sum (the bound only keeps the sums in range).
int32_t ToSample(float x) {
    float v = std::nearbyint(x * 32767.0f);
    return int32_t(std::clamp(v, -262144.0f, 262144.0f));
}

// The mixer's hook: the synthesizer's block added to the digital sound.
void AddToMix(void* user, int32_t* stereo, uint32_t frames, uint32_t) {
    MidiState& s = *static_cast<MidiState*>(user);
    s.scratch.resize(size_t(frames) * 2);
    s.output.render(s.scratch.data(), frames, false);
    for (size_t i = 0; i < size_t(frames) * 2; ++i)
        stereo[i] += ToSample(s.scratch[i]);
}

// %NAME% references expanded by the engine's one rule for configuration values.
std::string Expand(const std::string& text) {
    std::string out(zor_env::Expand(nullptr, text.c_str()) + 1, '\0');
    out.resize(zor_env::Expand(&out[0], text.c_str()));
    return out;
}

std::string SoundFontSetting(const MidiState& s) {
    if (s.haveSoundFont) return s.soundFont;
    char buf[1024] = "";
    ZORSystem::GetRegistryString("MIDI", "SoundFont", "", buf, sizeof buf, "tyr.ini");
    const char* v = buf + std::strspn(buf, " \t");
    std::string path = v;
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t'))
        path.pop_back();
    if (path.empty()) return DefaultSoundFont;
    return zor_platform::ResolvePath(Expand(path).c_str());
}

} // namespace

int MidiInitSystem(const char* driverDir, int debug) {
    (void)debug;
    MidiState& s = State();
    s.dir = driverDir ? driverDir : "";
    if (!s.dir.empty() && s.dir.back() != '/' && s.dir.back() != '\\') s.dir += '/';
    s.dir = zor_platform::NativePath(s.dir.c_str());
    s.system = true;
    return MidiOk;
}

void MidiUninitSystem() {
    MidiState& s = State();
    if (s.open) MidiUninitDriver(DriverHandle, true);
    s.system = false;
}

int MidiInitDriver(unsigned driverId, MidiHardware& hw, const MidiDriverInit& init,
                   unsigned& handle) {
    (void)driverId; // every MIDI driver ID selects the synthesizer
    (void)hw;       // port and IRQ stay as given
    (void)init;
    MidiState& s = State();
    if (!s.system) return MidiNotInitialised;
    if (s.open) return MidiAlreadyInitialised;
    const std::string path = DriverFilePath(s.dir, "HMIMDRV.386");
    if (!DriverFilePresent(path)) return MidiNoDriverFile;
    // The output digital sound plays through, opened here when digital sound is off.
    if (OutputAcquire(s.dir.c_str()) != DigiOk) return MidiNoOutput;
    const unsigned rate = MixerRate();
    std::string error;
    int code = s.output.open(path.c_str(), rate, SoundFontSetting(s).c_str(), error);
    if (code != MidiOk) {
        OutputRelease();
        return code;
    }
    // A device pulls ahead of the clock by about its buffer; headless and null outputs
    // mix in step with it, music one synthesizer block behind.
    const OutputOptions o = CurrentOutput();
    if (o.kind == OutputKind::Device)
        s.output.setLatency(uint64_t(o.bufferFrames) * 2 * 1000000000u / rate);
    else
        s.output.setDelay(s.output.blockFrames());
    s.source = MixerAddSource(AddToMix, &s);
    // The null output mixes when ticked: digital sound's periodic routine does it, and
    // music's own event too, so that music goes on whichever of the two stops first.
    s.ticking =
        o.kind == OutputKind::Null && TimerRegister(TickRate, OutputTick, s.tickEvent) == TimerOk;
    if (s.source < 0 || (o.kind == OutputKind::Null && !s.ticking)) {
        if (s.source >= 0) MixerRemoveSource(s.source);
        s.source = -1;
        if (s.ticking) TimerRemove(s.tickEvent);
        s.ticking = false;
        s.output.close();
        OutputRelease();
        return MidiNoOutput;
    }
    Midi().connect(&s.timer, &s.output);
    s.open = true;
    handle = DriverHandle;
    return MidiOk;
}

int MidiUninitDriver(unsigned handle, bool freeMemory) {
    (void)freeMemory;
    MidiState& s = State();
    if (!s.open || handle != DriverHandle) return MidiNoDriver;
    Midi().reset();
    Midi().connect(nullptr, nullptr);
    if (s.ticking) TimerRemove(s.tickEvent);
    s.ticking = false;
    if (s.source >= 0) MixerRemoveSource(s.source);
    s.source = -1;
    s.output.close();
    OutputRelease();
    s.open = false;
    return MidiOk;
}

bool MidiDriverOpen() {
    return State().open;
}

int MidiSetInstruments(unsigned handle, const void* data, unsigned size) {
    MidiState& s = State();
    if (!s.open || handle != DriverHandle) return MidiNoDriver;
    return data && size ? MidiOk : MidiBadInstruments;
}

void SetMidiSoundFont(const char* path) {
    MidiState& s = State();
    s.haveSoundFont = path != nullptr;
    s.soundFont = path ? path : "";
}

unsigned MidiOutputRate() {
    MidiState& s = State();
    return s.open ? s.output.sampleRate() : 0;
}

unsigned MidiOutputDelay() {
    MidiState& s = State();
    return s.open ? s.output.delay() : 0;
}

int MidiInitSong(const void* data, unsigned size, const uint8_t* channelMap, unsigned& song) {
    if (!State().open) return MidiNoDriver;
    return Midi().initSong(data, size, channelMap, song);
}
int MidiUninitSong(unsigned song) {
    return Midi().uninitSong(song);
}
int MidiStartSong(unsigned song) {
    return Midi().startSong(song);
}
int MidiStopSong(unsigned song) {
    return Midi().stopSong(song);
}
bool MidiSongPlaying(unsigned song) {
    return Midi().songPlaying(song);
}
int MidiPauseSong(unsigned song, int sendVolume) {
    return Midi().pauseSong(song, sendVolume);
}
int MidiResumeSong(unsigned song) {
    return Midi().resumeSong(song);
}
int MidiMuteSong(unsigned song, bool mute) {
    return Midi().muteSong(song, mute);
}
int MidiSetSongVolume(unsigned song, uint8_t volume) {
    return Midi().setSongVolume(song, volume);
}
int MidiAlterTempo(unsigned song, unsigned percent) {
    return Midi().alterTempo(song, percent);
}
unsigned MidiSongRate(unsigned song) {
    return Midi().songRate(song);
}
uint8_t MidiSongChannel(unsigned song, unsigned channel) {
    return Midi().channelOf(song, channel);
}
void MidiSetMasterVolume(uint8_t volume) {
    Midi().setMasterVolume(volume);
}
void MidiSetChannelStealing(bool on) {
    Midi().setChannelStealing(on);
}
void MidiResetChannels() {
    Midi().resetChannels();
}
unsigned MidiSongsInUse() {
    return Midi().songsInUse();
}

} // namespace zor_kit
