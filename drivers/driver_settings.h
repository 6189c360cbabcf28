// Settings of the shipped display drivers, read from tyr.ini with the engine's two-level
// lookup (the application's section, then [System]) when a driver is hooked:
//   VideoWidth, VideoHeight   frame size in pixels (320 x 200)
//   VideoScale                window size as a multiple of the frame (0 when not set:
//                             the largest that fits the usable desktop)
//   VideoAspect               1: show the frame 4:3 (320 x 200 as 320 x 240) (0)
//   VideoFullscreen           1: desktop-sized fullscreen; Alt+Enter toggles (0)
//   VideoResizable            1: the window can be resized (1)
//   VideoFill                 1: fill the window keeping the aspect; 0: integer
//                             scaling where it fits (0)
//   VideoVSync                1: present on the display's vertical blank (1)
//   VideoGrabMouse            1: keep the mouse inside the window (0)
//   PNGFolder                 headless driver: write the frames as PNG files into this
//                             folder, made when missing; the environment variable
//                             ZOR_PNG_FOLDER overrides it ("" = none)
//   FrameRate                 headless driver: 0, a frame for every refresh; N, one frame
//                             per 1/N s of the engine's clock, fades included (0)
#pragma once
#include <string>

namespace zor_drivers {

struct DriverSettings {
    int width = 320;
    int height = 200;
    int scale = 0;
    bool aspect = false;
    bool fullscreen = false;
    bool resizable = true;
    bool fill = false;
    bool vsync = true;
    bool grabMouse = false;
    std::string pngFolder;
    int frameRate = 0;
};

DriverSettings ReadSettings();

// The height a frame of `width` x `height` is shown at: 4:3 of its width with VideoAspect,
// else its own.
inline int ShownHeight(const DriverSettings& s, int width, int height) {
    return s.aspect ? (width * 3 + 3) / 4 : height;
}

} // namespace zor_drivers
