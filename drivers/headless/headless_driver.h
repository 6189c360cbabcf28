// The headless display driver HEADKT7W.DRV (configured as "head.drv"): the frame size
// comes from VideoWidth / VideoHeight in tyr.ini (320 x 200); the palette and the frame
// stay in memory. Its frames: one for every refresh, or with FrameRate=N in tyr.ini one
// for each 1/N s of the engine's clock (the picture of the last refresh with the palette
// in force at that moment, so fades are in them). With PNGFolder in tyr.ini or
// ZOR_PNG_FOLDER in the environment naming a folder (made when missing; standard error
// says when it cannot be), each frame is written as an 8-bit palettised PNG
// "frame_NNNNNN.png" (numbered from 0 per video mode) into it, the 6-bit palette widened
// to 8 bits.
//
// Besides the driver services it exports "headlessState", which returns the driver's
// state record below, for tests and tools that inspect what the engine showed, and
// "headlessSetFrameSink" (see zor_headless::SetFrameSink in <zor/headless.h>).
#pragma once
#include <cstdint>

struct HeadlessState {
    int32_t width; // frame size reported by hookDevice
    int32_t height;
    uint8_t** videoMemory;     // the engine's frame variable given to hookDevice
    uint8_t palette[768];      // 6-bit components as last set
    uint32_t refreshes;        // refresh calls since load
    uint32_t paletteCalls;     // setPalette calls since load
    uint32_t framesWritten;    // PNG files written in the current video mode
    int32_t shakeAmount;       // last shake amount
    uint32_t lowerBarEnables;  // enableLowerBar calls
    uint32_t lowerBarDisables; // disableLowerBar calls
    int8_t videoModeOn;        // 1 between setVideoMode and setTextMode
};

extern "C" using HeadlessStateFn = HeadlessState * (*)();
