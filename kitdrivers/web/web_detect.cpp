// "HMIDET.386" in the browser: the kit's detection, linked into the program. Every ID of
// the probe list stands for the one digital output there is, WebAudio; it is found when
// the page can make an audio context, at that context's rate, and every port, IRQ and DMA
// setting then works.
#include <emscripten.h>

#include <cstdio>

#include "kit_plugin.h"
#include "zor_platform.h"

namespace {

const uint32_t probeList[] = {0xE003, 0xE027, 0xE01D, 0xE00B, 0xE015, 0xE001,
                              0xE000, 0xE023, 0xE019, 0xE021, 0xE02B, 0xE02F};

bool Known(uint32_t id) {
    for (uint32_t p : probeList)
        if (p == id) return true;
    return false;
}

unsigned NewContextRate() {
    return EM_ASM_INT({
        const A = globalThis.AudioContext || globalThis.webkitAudioContext;
        if (!A) return 0;
        try {
            const context = new A();
            const rate = context.sampleRate;
            context.close();
            return rate;
        } catch (e) {
            return 0;
        }
    });
}

// The rate of a new audio context (closed again at once), 0 when none can be made. Taken
// once: a search asks for every ID of the list, and each context holds the audio device
// until its asynchronous close is done.
unsigned ContextRate() {
    static unsigned rate = 0;
    if (rate == 0) rate = NewContextRate();
    return rate;
}

int Detect(uint32_t driverId, ZorKitCapabilities* caps) {
    if (!Known(driverId)) return 1;
    const unsigned rate = ContextRate();
    if (rate == 0) return 3;
    if (caps) {
        caps->driverId = driverId;
        caps->rate = rate;
        caps->channels = 2;
        std::snprintf(caps->device, sizeof caps->device, "%s", "WebAudio");
    }
    return 0;
}

int TestSetting(uint32_t driverId, uint32_t, uint32_t, uint32_t) {
    return Known(driverId) ? 0 : 1;
}

const ZorKitDetectDriver Driver = {ZOR_KIT_PLUGIN_VERSION, "WebAudio detection", Detect,
                                   TestSetting};

const ZorKitDetectDriver* DriverTable() {
    return &Driver;
}

const zor_platform::BuiltinSymbol kSymbols[] = {
    {"ZorKitGetDetectDriver", reinterpret_cast<void*>(&DriverTable)}};
const zor_platform::BuiltinPlugin kRegistered("HMIDET.386", kSymbols, 1);

} // namespace
