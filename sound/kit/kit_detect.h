// The sound kit's hardware detection through the driver file "HMIDET.386", which
// answers the probe IDs from the audio outputs the system has.
#pragma once
#include "kit_export.h"
#include <cstdint>

namespace zor_kit {

enum DetectResult : int {
    DetectOk = 0,
    DetectNotFound = 1,   // no device answers the ID
    DetectNoDriver = 2,   // HMIDET.386 missing or not a detection driver
    DetectNotStarted = 3, // detection not initialised
    DetectSettingFailed = 4,
};

struct Capabilities {
    uint32_t driverId = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    char device[128] = {};
};

// Loads "HMIDET.386" from `driverDir` (null or "": the working folder).
ZOR_KIT_API int DetectInitSystem(const char* driverDir);
ZOR_KIT_API void DetectUninitSystem();
// 0 when found; `caps` describes the device.
ZOR_KIT_API int DetectHardware(uint32_t driverId, Capabilities& caps);
ZOR_KIT_API int DetectTestSetting(uint32_t driverId, uint32_t port, uint32_t irq, uint32_t dma);

} // namespace zor_kit
