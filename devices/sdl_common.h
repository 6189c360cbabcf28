// What the SDL2 input devices share: their claims on SDL's one event queue, taking one
// range of event types from it, the window the game runs in, and the table every module
// exports.
//
// The input host (<zor/input_host.h>) pumps SDL once at the start of ZORDevice::Poll and
// drops the types no device claimed; each device claims its types in Install and takes
// them in its Poll. Window events reach the display driver through an event watch, not
// the queue.
#pragma once
#include <SDL.h>

#include <type_traits>

#include <zor/events.h>
#include <zor/export.h>
#include <zor/handles.h>
#include <zor/input_host.h>
#include <zor/keys.h>

#include "device_object.h"

namespace zor_sdl {

// Calls take(event) for every queued event with a type in [first, last], in queue order.
template <class F> void TakeEvents(Uint32 first, Uint32 last, F take) {
    SDL_Event batch[64];
    for (;;) {
        int n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, first, last);
        if (n <= 0) return;
        for (int i = 0; i < n; ++i)
            take(static_cast<const SDL_Event&>(batch[i]));
        if (n < 64) return;
    }
}

// Discards the queued events of [first, last], freeing the file names of drop events.
inline void DropEvents(uint32_t first, uint32_t last) {
    if (first <= SDL_DROPTEXT && last >= SDL_DROPFILE)
        TakeEvents(SDL_DROPFILE, SDL_DROPTEXT, [](const SDL_Event& e) { SDL_free(e.drop.file); });
    SDL_FlushEvents(first, last);
}

inline void Pump() {
    SDL_PumpEvents();
}

// A device's claims on SDL's queue, released together.
class Claims {
  public:
    bool Add(Uint32 first, Uint32 last) {
        static const ZORInputQueue queue{Pump, DropEvents, SDL_FIRSTEVENT, SDL_LASTEVENT};
        if (count_ == 2) return false;
        const int token = ZORInputHost::Claim(queue, first, last);
        if (!token) return false;
        tokens_[count_++] = token;
        return true;
    }
    void Release() {
        while (count_ > 0)
            ZORInputHost::Release(tokens_[--count_]);
    }

  private:
    int tokens_[2] = {0, 0};
    int count_ = 0;
};

// The window to act on: the one of the last event seen, else the one with the mouse or
// keyboard focus, else the first window that exists.
inline SDL_Window* GameWindow(Uint32 lastWindowId) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
    if (lastWindowId)
        if (SDL_Window* w = SDL_GetWindowFromID(lastWindowId)) return w;
    if (SDL_Window* w = SDL_GetMouseFocus()) return w;
    if (SDL_Window* w = SDL_GetKeyboardFocus()) return w;
    for (Uint32 id = 1; id <= 1024; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

// The device object behind a new handle (device_object.h).
using zor_devices::Create;

} // namespace zor_sdl

// Every module exports its table (version and factory) as "DeviceModule", with C linkage.
#define ZOR_DEVICE_MODULE(Type)                                                                    \
    extern "C" ZOR_VISIBLE const ZORDeviceModule* DeviceModule() {                                 \
        static const ZORDeviceModule table = {ZORDeviceModuleVersion, zor_sdl::Create<Type>};      \
        return &table;                                                                             \
    }
