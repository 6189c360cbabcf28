// The SDL2 window driver MCGAKT7W.DRV, configured as "mcga.drv" (the default "graphics"):
// the frame in a window (or desktop-sized fullscreen), scaled, shown through the 6-bit
// palette widened to 8 bits. Its settings are the tyr.ini keys VideoWidth, VideoHeight,
// VideoScale, VideoAspect, VideoFullscreen, VideoResizable, VideoFill, VideoVSync and
// VideoGrabMouse (see README.md).
//
// Mouse coordinates: the driver sets the renderer's logical size to the frame, so the
// x and y of SDL's mouse events (read by the input devices from SDL's queue) arrive in
// frame pixels whatever the window size, the scaling, the black bars or the 4:3 aspect
// correction. The driver watches SDL's events (SDL_AddEventWatch) for the window's close,
// focus and size, leaving them queued; Alt+Enter, which toggles fullscreen, it takes off
// the queue (an event filter) with the Return's release, so the game never sees it. The
// input host (<zor/input_host.h>) pumps the queue once per frame; while no input device
// holds a claim there, the driver pumps it in refresh so the window stays responsive.
//
// The game asks the driver through ZORVideoWinEvent(command, a, b, c):
#pragma once
#include <cstdint>

enum ZORWinCommand : uint32_t {
    // The oldest window event not yet fetched (ZORWinEventCode), 0 when none.
    ZOR_WIN_NEXT_EVENT = 0,
    // a = 1 fullscreen, 0 windowed, 2 toggle; -1 on success, 0 on failure.
    ZOR_WIN_SET_FULLSCREEN = 1,
    // a = 1 keep the mouse inside the window, 0 release it; -1 on success.
    ZOR_WIN_SET_MOUSE_GRAB = 2,
    // 1 when the window has the input focus, else 0.
    ZOR_WIN_HAS_FOCUS = 3,
    // 1 when fullscreen, else 0.
    ZOR_WIN_IS_FULLSCREEN = 4,
    // Window size: a = width, c = height in screen pixels; -1 on success.
    ZOR_WIN_SET_SIZE = 5,
};

enum ZORWinEventCode : signed char {
    ZOR_WIN_EVENT_NONE = 0,
    ZOR_WIN_EVENT_CLOSE = 1,      // the user asked to close the window
    ZOR_WIN_EVENT_FOCUS_LOST = 2, // keyboard focus went to another window
    ZOR_WIN_EVENT_FOCUS_GAINED = 3,
    ZOR_WIN_EVENT_RESIZED = 4,    // the window's size changed
    ZOR_WIN_EVENT_FULLSCREEN = 5, // fullscreen switched (Alt+Enter or the command)
    ZOR_WIN_EVENT_MINIMIZED = 6,
    ZOR_WIN_EVENT_RESTORED = 7,
};
