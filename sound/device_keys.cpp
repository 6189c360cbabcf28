// The device keys of the kit's sections of tyr.ini (see device_keys.h).
#include "device_keys.h"

#include <cstdio>

#include <zor/system.h>

namespace zor_snd {

namespace {
// "0x" and hexadecimal digits after optional blanks; `fallback` when nothing parses.
unsigned ParseHex(const char* text, unsigned fallback) {
    unsigned v = 0;
    return std::sscanf(text, " 0x%x", &v) == 1 ? v : fallback;
}
} // namespace

DeviceKeys ReadDeviceKeys(const char* section) {
    DeviceKeys k;
    char id[81] = "", port[81] = "";
    ZORSystem::GetRegistryString(section, "DeviceName  ", "", k.name, 80, "tyr.ini");
    k.hasId = ZORSystem::GetRegistryString(section, "DeviceID    ", "", id, 80, "tyr.ini") != 0;
    if (k.hasId) k.id = int(ParseHex(id, 0xFFFFFFFFu));
    ZORSystem::GetRegistryString(section, "DevicePort  ", "0", port, 80, "tyr.ini");
    k.port = ParseHex(port, 0);
    k.irq = ZORSystem::GetRegistryInt(section, "DeviceIRQ   ", 5, "tyr.ini");
    k.dma = ZORSystem::GetRegistryInt(section, "DeviceDMA   ", 1, "tyr.ini");
    return k;
}

} // namespace zor_snd
