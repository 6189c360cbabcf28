// The headless display driver HEADKT7W.DRV (configured as "head.drv"): the frame size
// comes from VideoWidth / VideoHeight in tyr.ini (320 x 200); the palette and the frame
// stay in memory; with PNGFolder in tyr.ini or ZOR_PNG_FOLDER in the environment naming
// a folder, every refresh writes the frame as an 8-bit palettised PNG "frame_NNNNNN.png"
// (numbered from 0 per video mode) into it, the 6-bit palette widened to 8 bits.
//
// Besides the driver services it exports "headlessState", which returns the driver's
// state record below, for tests and tools that inspect what the engine showed.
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
