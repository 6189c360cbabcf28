// The sound kit's digital system: the driver start and stop that the sound library
// calls, the choice of output and its periodic routine.
//
// Outputs:
//   device    the driver file "HMIDRV.386" from the driver folder opens an audio device
//             that pulls the mix on its own thread (the default);
//   null      no device; the periodic routine (40 calls a second) mixes the frames of
//             the time passed and drops them, so time moves and voices end;
//   headless  no device and no thread: the game mixes exactly the frames it asks for
//             with HeadlessMix, written to a WAV file when one is named.
// The choice and format come from SetOutputOptions when given, otherwise from tyr.ini,
// section "DIGITAL": "Output" (device, null or headless), "OutputRate" (44100),
// "OutputChannels" (2), "OutputBuffer" (frames per device callback, 512), "OutputFile"
// (the headless WAV file), "OutputDevice" (a device name, default the system's).
#pragma once
#include "kit_export.h"
#include <cstdint>
#include <string>
#include <zor/headless.h>

namespace zor_kit {

enum DigiResult : int {
    DigiOk = 0,
    DigiNotInitialised = 1, // driver start before the system start
    DigiDriverFileMissing = 2,
    DigiDriverFileInvalid = 3,
    DigiDeviceFailed = 4,
    DigiAlreadyOpen = 5,
    DigiInvalidHandle = 6,
    DigiBadInitRecord = 7,
    DigiOutputFileFailed = 8,
};
ZOR_KIT_API const char* DigiErrorText(int code);

// OutputKind, OutputOptions, SetOutputOptions and CurrentOutput: see <zor/headless.h>.

// The hardware record, fields in the order the kit receives them.
struct HardwareSettings {
    uint32_t port = 0;
    uint32_t irq = 0;
    uint32_t dma = 0;
};

// The driver-init record: buffer size, the field at offset 12, the sample rate; on
// return `periodic` holds the driver's periodic routine.
struct DriverInit {
    uint32_t bufferSize = 4096;
    uint32_t reserved4 = 0;
    uint32_t reserved8 = 0;
    uint32_t field12 = 1;
    uint32_t sampleRate = 11025;
    void (*periodic)() = nullptr;
    uint32_t field72 = 0;
};

// The digital system: the folder the driver files are loaded from ("" or null: the
// working folder).
ZOR_KIT_API int DigiInitSystem(const char* driverDir, int debug);
ZOR_KIT_API void DigiUninitSystem();
// Starts the driver `driverId` (every ID of the probe list alike): opens the output
// and leaves the hardware record as given. One driver at a time.
ZOR_KIT_API int DigiInitDriver(unsigned driverId, HardwareSettings& hw, DriverInit& init,
                               unsigned& handle);
// Stops the driver: every voice ends, the output closes.
ZOR_KIT_API int DigiUninitDriver(unsigned handle, bool freeMemory, bool closeDriver);
ZOR_KIT_API bool DigiDriverOpen();

// The output is shared by the digital driver and the MIDI driver: the first reference
// opens it (with the options above; "HMIDRV.386" is loaded from `driverDir`, null or ""
// for the working folder), the last one closes it. A DigiResult code.
ZOR_KIT_API int OutputAcquire(const char* driverDir);
ZOR_KIT_API void OutputRelease();
ZOR_KIT_API bool OutputIsOpen();
// The null output's mixing: mixes the frames of the time passed (platform clock) since
// the output opened, so calling it more often mixes nothing twice. The digital driver's
// periodic routine calls it; a MIDI driver without digital sound registers it itself.
// Does nothing for the other outputs.
ZOR_KIT_API void OutputTick();

// HeadlessMix: see <zor/headless.h>.

// Stops a driver and the timer still running when the library is unloaded.
void ShutdownKit();

} // namespace zor_kit
