// Digital sound start-up: both Init forms, Deinit and the shutdown at unload, the card
// enumeration and the setting search.
#include <zor/sound.h>
#include <zor/system.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "device_keys.h"
#include "kit/kit_detect.h"
#include "kit/kit_digital.h"
#include "music_internal.h"
#include "sound_internal.h"
#include "zor_platform.h"

namespace zor_snd {

// Starts and stops digital sound and probes for cards, with the one SoundState returned here
// shared by all of it. Both Init forms bring up the callback timer, look for the driver file,
// start the kit's driver, compare the settings it leaves, then register the periodic routine and
// load the bank; `on` is set only near the end of that path. Shutdown undoes this and does nothing
// while `on` is false. FindHardware and FindSettings use the kit's detection instead, and only
// FindHardware keeps something between calls, its cursor `probe`.
SoundState& State() {
    static SoundState s;
    return s;
}

namespace {

void Out(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Gives the clean-up hook its one-argument form: CleanUpHook's second parameter keeps its default
// of true, so it ends once the pending request is served.
void Hook(unsigned bytes) {
    CleanUpHook(bytes);
}

// The driver folder: the part of `buffer` before the name SearchPath found, or null.
const char* DriverDir(char* buffer, char* found) {
    // Cuts the caller's buffer in place. A null `found`, or one at the very start of the buffer,
    // means there is no folder part, and the kit gets a null directory.
    if (found > buffer) {
        *found = '\0';
        return buffer;
    }
    return nullptr;
}

// Starts the digital system and the driver; the kit's code.
int StartDriver(SoundState& s, const char* dir, unsigned card, zor_kit::DriverInit& init) {
    zor_kit::DigiInitSystem(dir, 0);
    init = zor_kit::DriverInit();
    return zor_kit::DigiInitDriver(card, s.hw, init, s.driver);
}

// Registers the driver's periodic routine at 40 calls a second. On failure the timer
// is released and the driver closed, and the "ZOR CallBackTimer: " line written.
bool RegisterPeriodic(SoundState& s, const zor_kit::DriverInit& init) {
    if (ZORCallBackTimer::Register(s.periodicEvent, init.periodic, 40)) return true;
    char text[sizeof ZORCallBackTimer::ErrorString];
    // Copied before the clean-up calls, so that the line printed below shows the text as it stood
    // when Register failed.
    std::memcpy(text, ZORCallBackTimer::ErrorString, sizeof text);
    ZORCallBackTimer::Deinit();
    zor_kit::DigiUninitDriver(s.driver, true, true);
    Out("ZOR CallBackTimer: ");
    Out(text);
    Out("\n");
    return false;
}

void SoundOn(SoundState& s) {
    s.on = true;
    ZORSystem::AddCleanUpHook(Hook);
}

// Shuts sound and then music down when the library is unloaded, and stops the kit's
// threads.
struct Unload {
    ~Unload() {
        Shutdown();
        zor_music::Shutdown();
        zor_kit::ShutdownKit();
    }
} unload;

} // namespace

void Shutdown() {
    SoundState& s = State();
    if (!s.on) return;
    // The periodic routine came from the driver, so it is taken off the timer before the driver is
    // closed.
    ZORCallBackTimer::Unregister(s.periodicEvent);
    ZORCallBackTimer::Deinit();
    zor_kit::DigiUninitDriver(s.driver, true, true);
    zor_kit::DigiUninitSystem();
    s.on = false;
    // Reached only when sound was on, so a repeated Deinit, or the unload after one, does not
    // count again.
    ++s.epoch;
    FreeBank();
    ZORSystem::RemoveCleanUpHook(Hook);
}

} // namespace zor_snd

using namespace zor_snd;

// ZOR_TRUE does not prove that sound is running: it is also returned under NT, with no device
// configured (id -1) and when the kit refuses the driver. `on` tells the difference.
signed char ZORSound::Init() {
    if (ZORSystem::IsNT) return ZOR_TRUE;
    SoundState& s = State();
    if (s.on) return ZOR_TRUE;
    const DeviceKeys keys = ReadDeviceKeys("DIGITAL");
    const int driverId = keys.id;
    if (driverId == -1) return ZOR_TRUE;
    s.hw.port = keys.port;
    s.hw.irq = uint32_t(keys.irq);
    s.hw.dma = uint32_t(keys.dma);
    if (keys.port == 0) return ZOR_FALSE;
    if (!ZORCallBackTimer::Init()) return ZOR_FALSE;
    char buffer[1024 + 256];
    char* found = ZORSystem::SearchPath(buffer, "HMIDRV.386");
    if (!found && !zor_platform::IsBuiltinPlugin("HMIDRV.386")) {
        zor_music::SayDriverFileMissing("ZOR Sound Init", "HMIDRV.386");
        return ZOR_FALSE;
    }
    zor_kit::DriverInit init;
    const int code = StartDriver(s, DriverDir(buffer, found), unsigned(driverId), init);
    if (code != zor_kit::DigiOk) {
        ZORCallBackTimer::Deinit();
        zor_kit::DigiUninitSystem();
        Out("ZOR Sound Init: ");
        Out(zor_kit::DigiErrorText(code));
        Out("\n");
        return ZOR_TRUE;
    }
    // The settings are compared after the driver start: the port must be non-zero but may differ
    // from the one asked for, while IRQ and DMA must still equal the configured values.
    if (s.hw.port != 0 && s.hw.irq == uint32_t(keys.irq) && s.hw.dma == uint32_t(keys.dma)) {
        if (!RegisterPeriodic(s, init)) return ZOR_FALSE;
        std::fprintf(stderr, "Device: %s, Port: %Xh, DMA: %d, IRQ: %d\n", keys.name, s.hw.port,
                     keys.dma, keys.irq);
        std::fflush(stderr);
        SoundOn(s);
        LoadBank();
        return ZOR_TRUE;
    }
    std::printf("ZOR Sound Init: Settings (Port: %u, IRQ: %d, DMA; %d),\n"
                "                for card '%s' not accepted from driver.\n",
                keys.port, keys.irq, keys.dma, keys.name);
    std::fflush(stdout);
    return ZOR_FALSE;
}

// Unlike the form without arguments, this one shuts running sound down first, so the new settings
// take effect and the bank is loaded again.
signed char ZORSound::Init(int card, int port, int dma, int irq) {
    if (ZORSystem::IsNT) return ZOR_TRUE;
    SoundState& s = State();
    if (s.on) Shutdown();
    if (!ZORCallBackTimer::Init()) {
        Out("ERROR: CallBackTimer\n");
        return ZOR_FALSE;
    }
    char buffer[1024 + 256];
    char* found = ZORSystem::SearchPath(buffer, "HMIDRV.386");
    if (!found && !zor_platform::IsBuiltinPlugin("HMIDRV.386")) {
        zor_music::SayDriverFileMissing("ZOR Sound Init", "HMIDRV.386");
        Out("ERROR: HMIDRV.386\n");
        return ZOR_FALSE;
    }
    s.hw.port = uint32_t(port);
    s.hw.irq = uint32_t(irq);
    s.hw.dma = uint32_t(dma);
    zor_kit::DriverInit init;
    if (StartDriver(s, DriverDir(buffer, found), unsigned(card), init) != zor_kit::DigiOk) {
        ZORCallBackTimer::Deinit();
        zor_kit::DigiUninitSystem();
        Out("ERROR: Init Driver\n");
        // Going through unsigned keeps a negative value at eight digits where pointers are 64 bits
        // wide: card -1 prints as FFFFFFFF.
        std::printf("card:%08" PRIXPTR ", dma:%ld, irq:%ld, port:%08" PRIXPTR "\n",
                    uintptr_t(unsigned(card)), long(dma), long(irq), uintptr_t(unsigned(port)));
        std::fflush(stdout);
        return ZOR_FALSE;
    }
    if (s.hw.port != 0 && s.hw.irq == uint32_t(irq) && s.hw.dma == uint32_t(dma)) {
        if (!RegisterPeriodic(s, init)) return ZOR_FALSE;
        SoundOn(s);
        LoadBank();
        return ZOR_TRUE;
    }
    Out("ERROR: Driver Settings\n");
    return ZOR_FALSE;
}

void ZORSound::Deinit() {
    Shutdown();
}

namespace {
// FindHardware tries these in this order and its cursor is an index into the list, so the order
// decides which card is reported first.
const unsigned ProbeList[] = {0xE003, 0xE027, 0xE01D, 0xE00B, 0xE015, 0xE001,
                              0xE000, 0xE023, 0xE019, 0xE021, 0xE02B, 0xE02F};
constexpr int ProbeCount = int(sizeof ProbeList / sizeof ProbeList[0]);

// Starts detection from where the search path finds "HMIDET.386"; false if nowhere.
bool StartDetection() {
    char buffer[1024 + 256];
    char* found = ZORSystem::SearchPath(buffer, "HMIDET.386");
    if (!found && !zor_platform::IsBuiltinPlugin("HMIDET.386")) return false;
    return zor_kit::DetectInitSystem(DriverDir(buffer, found)) == zor_kit::DetectOk;
}
} // namespace

// Each call goes on after the previous hit. If index 2 answers, driverId is 0xE01D and the cursor
// stays at 2, so the next call starts at index 3. When the list is used up, driverId is -1 and the
// cursor returns to -1, so a further call starts over.
void ZORSound::FindHardware(int& driverId, int& detected) {
    SoundState& s = State();
    driverId = -1;
    detected = -1;
    s.probe = s.probe < 0 ? 0 : s.probe + 1;
    while (s.probe < ProbeCount) {
        if (StartDetection()) {
            zor_kit::Capabilities caps;
            detected = zor_kit::DetectHardware(ProbeList[s.probe], caps);
            // Ended before the result is looked at, so every successful start is paired whether
            // the loop breaks or goes on.
            zor_kit::DetectUninitSystem();
            if (detected == 0) break;
        }
        ++s.probe;
    }
    if (s.probe < ProbeCount) {
        driverId = int(ProbeList[s.probe]);
    } else {
        s.probe = -1;
    }
}

// `dma` and `irq` are both input and output: the search starts after the pair passed in, so
// passing a result back yields the next working pair. They stay unchanged when ZOR_FALSE is
// returned.
signed char ZORSound::FindSettings(unsigned short driverId, int port, int& dma, int& irq,
                                   const ZORArray<int, 1>& dmas, const ZORArray<int, 1>& irqs) {
    // 65535 is what FindHardware's -1 becomes as an unsigned short; it is refused before detection
    // starts.
    if (driverId == 65535 || !StartDetection()) return ZOR_FALSE;
    zor_kit::Capabilities caps;
    if (zor_kit::DetectHardware(driverId, caps) != 0) {
        zor_kit::DetectUninitSystem();
        return ZOR_FALSE;
    }
    // With dmas {1, 3}, irqs {5, 7} and the pair 1, 5 passed in, d0 is 0 and i0 is 1, so 1/7, 3/5
    // and 3/7 are tried. If neither value is listed, both stay 0 and the first pair is tried too.
    int d0 = 0, i0 = 0;
    for (int d = 0; d < dmas.size(); ++d)
        if (dmas[d] == dma) {
            d0 = d;
            break;
        }
    for (int i = 0; i < irqs.size(); ++i)
        if (irqs[i] == irq) {
            i0 = i + 1;
            break;
        }
    for (int d = d0; d < dmas.size(); ++d) {
        // Only the starting DMA row begins at i0; later rows try every IRQ. If the given IRQ was
        // the last one, i0 equals the size and the first row is skipped.
        for (int i = d == d0 ? i0 : 0; i < irqs.size(); ++i) {
            if (zor_kit::DetectTestSetting(driverId, uint32_t(port), uint32_t(irqs[i]),
                                           uint32_t(dmas[d])) == 0) {
                dma = dmas[d];
                irq = irqs[i];
                zor_kit::DetectUninitSystem();
                return ZOR_TRUE;
            }
        }
    }
    zor_kit::DetectUninitSystem();
    return ZOR_FALSE;
}
