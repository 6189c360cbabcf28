// The device keys of the kit's sections of tyr.ini ([DIGITAL] and [MIDI]): DeviceName,
// DeviceID, DevicePort, DeviceIRQ and DeviceDMA, read with their names padded by blanks to
// 12 characters as the kit's set-up writes them.
#pragma once

namespace zor_snd {

struct DeviceKeys {
    bool hasId = false;   // DeviceID is present
    int id = -1;          // its value ("0x" hexadecimal), -1 when it does not parse
    char name[81] = "";   // DeviceName, as written (the blank after '=' kept)
    unsigned port = 0;    // DevicePort ("0x" hexadecimal), 0 when absent or unreadable
    int irq = 5, dma = 1; // DeviceIRQ, DeviceDMA
};

DeviceKeys ReadDeviceKeys(const char* section);

} // namespace zor_snd
