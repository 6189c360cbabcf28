// The C interface between the sound kit and its driver files, which are plug-ins loaded
// by file name from the driver folder: "HMIDRV.386" (digital output), "HMIDET.386"
// (detection) and "HMIMDRV.386" (MIDI synthesizer). Each exports one function returning
// its table; the kit binds it with zor_platform::BindPlugin, which refuses a table of
// another version.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOR_KIT_PLUGIN_VERSION 1

// --- digital output ("HMIDRV.386", export "ZorKitGetOutputDriver") ---
// The output pulls: render fills `frames` interleaved signed 16-bit frames of the
// format it was opened with. It runs on the device's own thread.
typedef void (*ZorKitRenderFn)(void* user, int16_t* out, uint32_t frames);

typedef struct ZorKitOutputFormat {
    uint32_t rate;         // frames per second
    uint32_t channels;     // 1 or 2
    uint32_t bufferFrames; // frames per device callback
    char device[128];      // device name, "" for the default
} ZorKitOutputFormat;

typedef struct ZorKitOutputDriver {
    uint32_t version;
    const char* name;
    // Opens the device and starts pulling. `obtained` receives the format in use. 0 on
    // success, otherwise a non-zero code; `error` (if any) receives a line of text.
    int (*open)(const ZorKitOutputFormat* wanted, ZorKitOutputFormat* obtained,
                ZorKitRenderFn render, void* user, void** device, char* error, uint32_t errorSize);
    // Stops pulling (render is not called after this returns) and closes the device.
    void (*close)(void* device);
} ZorKitOutputDriver;

typedef const ZorKitOutputDriver* (*ZorKitOutputDriverFn)(void);

// --- detection ("HMIDET.386", export "ZorKitGetDetectDriver") ---
typedef struct ZorKitCapabilities {
    uint32_t driverId;
    uint32_t rate;
    uint32_t channels;
    char device[128];
} ZorKitCapabilities;

typedef struct ZorKitDetectDriver {
    uint32_t version;
    const char* name;
    // 0 when a device answering `driverId` is present (caps filled), otherwise non-zero.
    int (*detect)(uint32_t driverId, ZorKitCapabilities* caps);
    // 0 when the setting works for `driverId`.
    int (*testSetting)(uint32_t driverId, uint32_t port, uint32_t irq, uint32_t dma);
} ZorKitDetectDriver;

typedef const ZorKitDetectDriver* (*ZorKitDetectDriverFn)(void);

#ifdef __cplusplus
}
#endif
