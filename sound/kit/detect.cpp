// The kit's detection system: loading "HMIDET.386" and asking it about devices.
#include <cstring>
#include <string>

#include "driver_file.h"
#include "kit_detect.h"
#include "kit_plugin.h"
#include "zor_platform.h"

namespace zor_kit {

namespace {
// Holds one bound detection driver for the whole process and passes queries on to its function
// table. DetectInitSystem loads the library and keeps its handle and table. The table pointer
// doubles as the started flag, so queries made without it return DetectNotStarted.
// DetectUninitSystem frees the library and clears both pointers, which lets initialisation be
// repeated.
struct DetectState {
    void* library = nullptr;
    const ZorKitDetectDriver* driver = nullptr;
};
DetectState& State() {
    static DetectState s;
    return s;
}
} // namespace

int DetectInitSystem(const char* driverDir) {
    DetectUninitSystem();
    DetectState& s = State();
    std::string dir = driverDir && *driverDir ? zor_platform::NativePath(driverDir) : "./";
    // DriverFilePath joins folder and name without adding a separator, so the slash must be here.
    if (dir.back() != '/') dir += '/';
    const std::string path = DriverFilePath(dir, "HMIDET.386");
    if (!DriverFilePresent(path)) return DetectNoDriver;
    zor_platform::BoundPlugin plugin;
    std::string why;
    const auto bound = zor_platform::BindPlugin(path.c_str(), "ZorKitGetDetectDriver",
                                                ZOR_KIT_PLUGIN_VERSION, plugin, why);
    s.library = plugin.library;
    s.driver = static_cast<const ZorKitDetectDriver*>(plugin.table);
    // The handle is stored before this test so that DetectUninitSystem can free it on failure; the
    // table is only dereferenced once the binding result is Table.
    if (bound != zor_platform::PluginBinding::Table || !s.driver->detect ||
        !s.driver->testSetting) {
        DetectUninitSystem();
        return DetectNoDriver;
    }
    return DetectOk;
}

void DetectUninitSystem() {
    DetectState& s = State();
    if (s.library) zor_platform::FreeLibrary(s.library);
    s.library = nullptr;
    s.driver = nullptr;
}

int DetectHardware(uint32_t driverId, Capabilities& caps) {
    DetectState& s = State();
    if (!s.driver) return DetectNotStarted;
    // Zeroed first, so fields the driver leaves alone read as 0; `caps` changes only on success.
    ZorKitCapabilities c{};
    if (s.driver->detect(driverId, &c) != 0) return DetectNotFound;
    caps.driverId = c.driverId;
    caps.rate = c.rate;
    caps.channels = c.channels;
    std::memcpy(caps.device, c.device, sizeof caps.device);
    caps.device[sizeof caps.device - 1] = '\0';
    return DetectOk;
}

int DetectTestSetting(uint32_t driverId, uint32_t port, uint32_t irq, uint32_t dma) {
    DetectState& s = State();
    if (!s.driver) return DetectNotStarted;
    return s.driver->testSetting(driverId, port, irq, dma) == 0 ? DetectOk : DetectSettingFailed;
}

} // namespace zor_kit
