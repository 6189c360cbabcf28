// "HMIDRV.386": the kit's digital output through an SDL2 audio device. SDL pulls the
// mix from its own thread through the kit's render function, which never waits for the
// game's thread. The device is opened in the kit's format (SDL converts if the hardware
// wants another) with the configured buffer, so latency stays one or two buffers.
#include <SDL.h>

#include <cstdio>
#include <new>

#include "kit_plugin.h"

namespace {

// Ends SDL's audio; SDL itself too when nothing else in the process uses it, so that
// its global state does not pile up over repeated starts.
void QuitAudio() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

struct Device {
    SDL_AudioDeviceID id = 0;
    ZorKitRenderFn render = nullptr;
    void* user = nullptr;
    uint32_t channels = 2;
};

void Pull(void* userdata, Uint8* stream, int len) {
    Device* d = static_cast<Device*>(userdata);
    const uint32_t frames = uint32_t(len) / (2 * d->channels);
    d->render(d->user, reinterpret_cast<int16_t*>(stream), frames);
}

int Open(const ZorKitOutputFormat* wanted, ZorKitOutputFormat* obtained, ZorKitRenderFn render,
         void* user, void** device, char* error, uint32_t errorSize) {
    auto fail = [&](const char* what) {
        if (error && errorSize) std::snprintf(error, errorSize, "%s: %s", what, SDL_GetError());
        return 1;
    };
    if (!wanted || !obtained || !render || !device) return 2;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        fail("SDL audio");
        QuitAudio();
        return 1;
    }
    Device* d = new (std::nothrow) Device;
    if (!d) {
        QuitAudio();
        return 3;
    }
    d->render = render;
    d->user = user;
    d->channels = wanted->channels == 1 ? 1 : 2;
    SDL_AudioSpec want{}, have{};
    want.freq = int(wanted->rate);
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(d->channels);
    want.samples = Uint16(wanted->bufferFrames);
    want.callback = Pull;
    want.userdata = d;
    // No format changes allowed: SDL converts to the device, the mixer keeps its rate.
    d->id = SDL_OpenAudioDevice(wanted->device[0] ? wanted->device : nullptr, 0, &want, &have, 0);
    if (d->id == 0) {
        fail("SDL_OpenAudioDevice"); // before SDL's error is cleared by quitting
        delete d;
        QuitAudio();
        return 1;
    }
    *obtained = *wanted;
    obtained->bufferFrames = have.samples;
    *device = d;
    SDL_PauseAudioDevice(d->id, 0);
    return 0;
}

void Close(void* device) {
    Device* d = static_cast<Device*>(device);
    if (!d) return;
    SDL_CloseAudioDevice(d->id); // waits for a running callback
    delete d;
    QuitAudio();
}

const ZorKitOutputDriver driver = {ZOR_KIT_PLUGIN_VERSION, "SDL2 audio output", Open, Close};

} // namespace

extern "C" __attribute__((visibility("default"))) const ZorKitOutputDriver*
ZorKitGetOutputDriver() {
    return &driver;
}
