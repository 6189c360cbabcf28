// The kit's digital system: driver start and stop, the output chosen for it (device
// driver file, null or headless), the periodic routine and the headless mix.
#include <zor/system.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "driver_file.h"
#include "kit_digital.h"
#include "kit_mixer.h"
#include "kit_plugin.h"
#include "kit_timer.h"
#include "wav_writer.h"
#include "zor_platform.h"

namespace zor_kit {

namespace {

// Opens one sound output and feeds it from the mixer: a device driver file, a null output or a
// headless one. DigiInitSystem records the driver folder, then DigiInitDriver takes a reference
// through OutputAcquire, and the last OutputRelease closes the output. A device pulls frames
// through Render, the null output is advanced against the clock by OutputTick, and the headless
// one moves only when HeadlessMix is called. The three share a single DigitalState, whose two
// mutexes guard the null clock and the headless mix.
constexpr unsigned DriverHandle = 1;

struct DigitalState {
    bool system = false;
    std::string systemDir; // the digital system's driver folder
    std::string dir;       // where the open output's driver file was loaded from
    bool open = false;
    OutputOptions options;
    bool haveOverride = false;
    OutputOptions override_;
    // Atomic because OutputTick tests it before taking any lock.
    std::atomic<int> kind{int(OutputKind::Device)};
    // Device output.
    void* library = nullptr;
    const ZorKitOutputDriver* driver = nullptr;
    void* device = nullptr;
    // References on the output (the digital driver, the MIDI driver).
    int outputRefs = 0;
    // Null output: the clock reading it opened at and the frames mixed since.
    std::mutex null;
    uint64_t nullStart = 0;
    uint64_t nullFrames = 0;
    // The device's own words for the last failed open.
    std::string deviceError;
    // Headless output, on the game's thread.
    WavWriter wav;
    std::mutex headless;
};

// Allocated once and not deleted, so no destructor takes the mutexes away at exit while a callback
// may still run.
DigitalState& State() {
    static DigitalState* s = new DigitalState;
    return *s;
}

// Parsing stops at the first character that is not a digit, so "44100 Hz" gives 44100; text
// without a leading number gives `def`. Ranges are left to Sanitise.
unsigned ReadUnsigned(const char* key, unsigned def) {
    char buf[32];
    ZORSystem::GetRegistryString("DIGITAL", key, "", buf, sizeof buf, "tyr.ini");
    char* end = nullptr;
    unsigned long v = std::strtoul(buf, &end, 10);
    return end != buf ? unsigned(v) : def;
}

// True when `text` starts with `word`, ignoring case.
bool StartsWith(const char* text, const char* word) {
    // Only `text` is lowered, so `word` must be given in lower case. A shorter `text` ends the
    // loop at its terminator, which cannot match.
    for (; *word; ++text, ++word)
        if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
    return true;
}

OutputOptions ReadOptions() {
    OutputOptions o;
    char buf[260];
    ZORSystem::GetRegistryString("DIGITAL", "Output", "device", buf, sizeof buf, "tyr.ini");
    // Values may keep the blank after '=', so leading blanks are skipped before comparing. A word
    // other than the two below leaves the default kind.
    const char* v = buf + std::strspn(buf, " \t");
    if (StartsWith(v, "null"))
        o.kind = OutputKind::Null;
    else if (StartsWith(v, "headless"))
        o.kind = OutputKind::Headless;
    o.rate = ReadUnsigned("OutputRate", o.rate);
    o.channels = ReadUnsigned("OutputChannels", o.channels);
    o.bufferFrames = ReadUnsigned("OutputBuffer", o.bufferFrames);
    ZORSystem::GetRegistryString("DIGITAL", "OutputFile", "", buf, sizeof buf, "tyr.ini");
    o.file = buf + std::strspn(buf, " \t");
    ZORSystem::GetRegistryString("DIGITAL", "OutputDevice", "", buf, sizeof buf, "tyr.ini");
    o.device = buf + std::strspn(buf, " \t");
    return o;
}

void Sanitise(OutputOptions& o) {
    // A rate of 4000 becomes 8000, and 0 or 6 channels become 2. The mixing buffers of 2 * 1024
    // samples depend on there being at most two channels.
    o.rate = std::clamp(o.rate, 8000u, 192000u);
    o.channels = o.channels == 1 ? 1 : 2;
    o.bufferFrames = std::clamp(o.bufferFrames, 64u, 16384u);
}

void Render(void*, int16_t* out, uint32_t frames) {
    MixerRender(out, frames);
}

// The digital driver's periodic routine (40 calls a second): the null output's mixing.
void Periodic() {
    OutputTick();
}

// Leaves library, driver and device set only on success; each failure after the binding frees the
// library and clears the pointers, so a later attempt starts afresh.
int OpenDevice(DigitalState& s) {
    const std::string path = DriverFilePath(s.dir, "HMIDRV.386");
    if (!DriverFilePresent(path)) return DigiDriverFileMissing;
    zor_platform::BoundPlugin plugin;
    std::string why;
    const auto bound = zor_platform::BindPlugin(path.c_str(), "ZorKitGetOutputDriver",
                                                ZOR_KIT_PLUGIN_VERSION, plugin, why);
    s.library = plugin.library;
    s.driver = static_cast<const ZorKitOutputDriver*>(plugin.table);
    if (bound != zor_platform::PluginBinding::Table || !s.driver->open || !s.driver->close) {
        if (s.library) zor_platform::FreeLibrary(s.library);
        s.library = nullptr;
        s.driver = nullptr;
        return DigiDriverFileInvalid;
    }
    ZorKitOutputFormat wanted{}, obtained{};
    wanted.rate = s.options.rate;
    wanted.channels = s.options.channels;
    wanted.bufferFrames = s.options.bufferFrames;
    std::snprintf(wanted.device, sizeof wanted.device, "%s", s.options.device.c_str());
    // Fields the driver does not fill in keep the requested values.
    obtained = wanted;
    // The format is set before the device may start pulling.
    MixerSetFormat(wanted.rate, wanted.channels);
    char error[256] = "";
    if (s.driver->open(&wanted, &obtained, Render, nullptr, &s.device, error, sizeof error) != 0) {
        error[sizeof error - 1] = '\0';
        s.deviceError = std::string("audio device could not be opened") +
                        (error[0] ? std::string(" (") + error + ")" : std::string());
        zor_platform::FreeLibrary(s.library);
        s.library = nullptr;
        s.driver = nullptr;
        s.device = nullptr;
        return DigiDeviceFailed;
    }
    // CurrentOutput then reports what the device granted, not what was asked for.
    s.options.rate = obtained.rate;
    s.options.channels = obtained.channels;
    s.options.bufferFrames = obtained.bufferFrames;
    return DigiOk;
}

// The device is closed before its library is freed, since the close function lives in that
// library. With no device open this does nothing, so OutputRelease calls it for every kind.
void CloseDevice(DigitalState& s) {
    if (s.driver && s.device) s.driver->close(s.device);
    if (s.library) zor_platform::FreeLibrary(s.library);
    s.library = nullptr;
    s.driver = nullptr;
    s.device = nullptr;
}

} // namespace

const char* DigiErrorText(int code) {
    switch (code) {
    case DigiOk:
        return "no error";
    case DigiNotInitialised:
        return "digital system not initialised";
    case DigiDriverFileMissing:
        return "driver file HMIDRV.386 not found";
    case DigiDriverFileInvalid:
        return "driver file HMIDRV.386 is not a valid driver";
    case DigiDeviceFailed:
        // This text belongs to the state and can change at the next failed open, so a caller that
        // keeps it must copy it.
        return State().deviceError.empty() ? "audio device could not be opened"
                                           : State().deviceError.c_str();
    case DigiAlreadyOpen:
        return "driver already initialised";
    case DigiInvalidHandle:
        return "invalid driver handle";
    case DigiBadInitRecord:
        return "invalid driver settings";
    case DigiOutputFileFailed:
        return "output file could not be created";
    default:
        return "unknown error";
    }
}

// Takes effect at the next OutputAcquire that really opens an output; an open one is not changed.
// Null goes back to the settings of tyr.ini.
void SetOutputOptions(const OutputOptions* options) {
    DigitalState& s = State();
    s.haveOverride = options != nullptr;
    if (options) s.override_ = *options;
}

OutputOptions CurrentOutput() {
    return State().options;
}

int DigiInitSystem(const char* driverDir, int debug) {
    (void)debug;
    DigitalState& s = State();
    // Nothing is loaded yet: a missing driver file shows up only in DigiInitDriver.
    s.systemDir = driverDir ? driverDir : "";
    s.system = true;
    return DigiOk;
}

void DigiUninitSystem() {
    DigitalState& s = State();
    if (s.open) DigiUninitDriver(DriverHandle, true, true);
    s.system = false;
}

// Only the first reference opens anything; later ones ignore `driverDir` and any changed options.
// A failure leaves the count at 0, so it must not be paired with an OutputRelease.
int OutputAcquire(const char* driverDir) {
    DigitalState& s = State();
    if (s.outputRefs > 0) {
        ++s.outputRefs;
        return DigiOk;
    }
    std::string dir = driverDir ? driverDir : "";
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    s.dir = zor_platform::NativePath(dir.c_str());
    s.options = s.haveOverride ? s.override_ : ReadOptions();
    Sanitise(s.options);
    MixerStopAll();
    int result = DigiOk;
    switch (s.options.kind) {
    case OutputKind::Device:
        result = OpenDevice(s);
        break;
    case OutputKind::Null: {
        std::lock_guard<std::mutex> held(s.null);
        MixerSetFormat(s.options.rate, s.options.channels);
        s.nullStart = zor_platform::Counter();
        s.nullFrames = 0;
        break;
    }
    case OutputKind::Headless:
        MixerSetFormat(s.options.rate, s.options.channels);
        // Without a file name the headless output still mixes, but writes no file.
        if (!s.options.file.empty() &&
            !s.wav.Open(s.options.file, s.options.rate, s.options.channels))
            result = DigiOutputFileFailed;
        break;
    }
    if (result != DigiOk) return result;
    // Published last: the release store pairs with the acquire load in OutputTick, which therefore
    // sees the null clock already set up.
    s.kind.store(int(s.options.kind), std::memory_order_release);
    s.outputRefs = 1;
    return DigiOk;
}

void OutputRelease() {
    DigitalState& s = State();
    if (s.outputRefs == 0 || --s.outputRefs > 0) return;
    MixerStopAll();
    // Ticks that begin after this store return at once.
    s.kind.store(int(OutputKind::Device), std::memory_order_release);
    CloseDevice(s);
    std::lock_guard<std::mutex> held(s.headless);
    s.wav.Close();
}

bool OutputIsOpen() {
    return State().outputRefs > 0;
}

void OutputTick() {
    DigitalState& s = State();
    if (s.kind.load(std::memory_order_acquire) != int(OutputKind::Null)) return;
    std::lock_guard<std::mutex> held(s.null);
    const uint64_t now = zor_platform::Counter();
    // Keeps the unsigned subtraction below from wrapping.
    if (now <= s.nullStart) return;
    const unsigned __int128 elapsed = now - s.nullStart;
    // The target counts from the opening, so rounding does not add up. At 44100 Hz, 25 ms gives
    // 1102 frames and 50 ms gives 2205, so the second tick mixes 1103. The product is 128 bits
    // wide because 64 would overflow after about 27 hours at 192000 Hz.
    const uint64_t target = uint64_t(elapsed * MixerRate() / 1000000000u);
    int16_t scratch[2 * 1024];
    while (s.nullFrames < target) {
        // A late tick catches up in blocks that fit `scratch`: 1102 frames are mixed as 1024 and
        // 78, and the samples are dropped.
        const uint32_t n = uint32_t(std::min<uint64_t>(target - s.nullFrames, 1024));
        MixerRender(scratch, n);
        s.nullFrames += n;
    }
}

int DigiInitDriver(unsigned driverId, HardwareSettings& hw, DriverInit& init, unsigned& handle) {
    (void)driverId;
    (void)hw; // every ID of the probe list alike; port, IRQ and DMA stay as given
    DigitalState& s = State();
    if (!s.system) return DigiNotInitialised;
    if (s.open) return DigiAlreadyOpen;
    if (init.sampleRate == 0) return DigiBadInitRecord;
    // If the output is already held elsewhere, this only adds a reference. `handle` and
    // `init.periodic` are written on success alone, and running the routine is left to the caller.
    const int result = OutputAcquire(s.systemDir.c_str());
    if (result != DigiOk) return result;
    s.open = true;
    init.periodic = Periodic;
    handle = DriverHandle;
    return DigiOk;
}

int DigiUninitDriver(unsigned handle, bool freeMemory, bool closeDriver) {
    (void)freeMemory;
    (void)closeDriver;
    DigitalState& s = State();
    if (!s.open || handle != DriverHandle) return DigiInvalidHandle;
    // Needed here as well, because OutputRelease leaves the voices playing while another reference
    // remains.
    MixerStopAll();
    OutputRelease();
    s.open = false;
    return DigiOk;
}

bool DigiDriverOpen() {
    return State().open;
}

unsigned HeadlessMix(unsigned frames, int16_t* out) {
    DigitalState& s = State();
    if (s.outputRefs == 0 || s.options.kind != OutputKind::Headless) return 0;
    // Keeps OutputRelease from closing the WAV file in the middle of a mix.
    std::lock_guard<std::mutex> held(s.headless);
    const uint32_t channels = MixerChannels();
    int16_t buf[2 * 1024];
    for (unsigned done = 0; done < frames;) {
        unsigned n = std::min(frames - done, 1024u);
        MixerRender(buf, n);
        if (s.wav.IsOpen()) s.wav.Write(buf, n);
        // `out` must hold frames * channels samples. In stereo, 2500 frames go out as 1024, 1024
        // and 452, the second block starting at sample 2048.
        if (out) std::memcpy(out + size_t(done) * channels, buf, size_t(n) * channels * 2);
        done += n;
    }
    return frames;
}

void ShutdownKit() {
    DigitalState& s = State();
    if (s.open) DigiUninitDriver(DriverHandle, true, true);
    // Drops references still held by others once the digital driver has given up its own.
    while (s.outputRefs > 0)
        OutputRelease();
    // A failing TimerUninit ends the loop, which would otherwise spin for as long as the timer
    // reports itself running.
    while (TimerRunning())
        if (TimerUninit(0) != TimerOk) break;
}

} // namespace zor_kit
