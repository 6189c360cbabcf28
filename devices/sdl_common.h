// What the SDL2 input devices share: taking one range of event types from SDL's queue,
// the window the game runs in, and the factory every module exports.
//
// The devices share SDL's one event queue: each one, in its Poll, pumps SDL and takes only
// its own types; the keyboard also throws away the types nobody takes, so that the queue
// never fills. Window events reach the display driver through an event watch, not the
// queue.
#pragma once
#include <SDL.h>
#include <zor/events.h>
#include <zor/export.h>
#include <zor/handles.h>
#include <zor/keys.h>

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

inline void DropEvents(Uint32 first, Uint32 last) {
    SDL_FlushEvents(first, last);
}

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

// A new device object of type T through a new handle (the empty handle if the heap
// refuses).
template <class T> HClass<IZORDevice> Create() {
    T* device = new T;
    if (!device) return HClass<IZORDevice>();
    return HClass<IZORDevice>(ZORMemHandles::AddPtr(static_cast<IZORDevice*>(device)));
}

} // namespace zor_sdl

// Every module exports its factory under this name, with C linkage, returning the 16-bit
// handle class by value (both sides are C++).
#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
#define ZOR_DEVICE_MODULE(Type)                                                                    \
    extern "C" ZOR_VISIBLE HClass<IZORDevice> DeviceCreate() {                                     \
        return zor_sdl::Create<Type>();                                                            \
    }
