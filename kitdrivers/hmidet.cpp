// "HMIDET.386": the kit's hardware detection. Every ID of the probe list stands for the
// same thing here, a digital output; it is found when SDL can open an audio output
// (its dummy and disk drivers count), and every port, IRQ and DMA setting then works.
#include <SDL.h>

#include <cstdio>

#include "kit_plugin.h"

namespace {

// Ends SDL's audio; SDL itself too when nothing else in the process uses it, so that
// its global state does not pile up over repeated starts.
void QuitAudio() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

const uint32_t probeList[] = {0xE003, 0xE027, 0xE01D, 0xE00B, 0xE015, 0xE001,
                              0xE000, 0xE023, 0xE019, 0xE021, 0xE02B, 0xE02F};

bool Known(uint32_t id) {
    for (uint32_t p : probeList)
        if (p == id) return true;
    return false;
}

int Detect(uint32_t driverId, ZorKitCapabilities* caps) {
    if (!Known(driverId)) return 1;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 2;
    SDL_AudioSpec want{}, have{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    int result = 3;
    if (id != 0) {
        result = 0;
        if (caps) {
            caps->driverId = driverId;
            caps->rate = uint32_t(have.freq);
            caps->channels = have.channels;
            const char* name = SDL_GetAudioDeviceName(0, 0);
            std::snprintf(caps->device, sizeof caps->device, "%s",
                          name ? name : SDL_GetCurrentAudioDriver());
        }
        SDL_CloseAudioDevice(id);
    }
    QuitAudio();
    return result;
}

int TestSetting(uint32_t driverId, uint32_t, uint32_t, uint32_t) {
    return Known(driverId) ? 0 : 1;
}

const ZorKitDetectDriver driver = {ZOR_KIT_PLUGIN_VERSION, "SDL2 audio detection", Detect,
                                   TestSetting};

} // namespace

extern "C" __attribute__((visibility("default"))) const ZorKitDetectDriver*
ZorKitGetDetectDriver() {
    return &driver;
}
