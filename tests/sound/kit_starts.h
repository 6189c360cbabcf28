// Starts of the kit's digital and MIDI drivers from a driver folder, stopped again at
// once: the kit's result code, for the tests of how driver files are found and bound.
#pragma once
#include <string>

#include "kit_digital.h"
#include "kit_midi.h"

namespace kit_starts {

// The digital driver 0xE003 at port 0x220, IRQ 5, DMA 1; -1 when the system does not start.
inline int StartDigital(const std::string& dir) {
    using namespace zor_kit;
    if (DigiInitSystem(dir.c_str(), 0) != DigiOk) return -1;
    HardwareSettings hw{0x220, 5, 1};
    DriverInit init;
    unsigned handle = 0;
    const int r = DigiInitDriver(0xE003, hw, init, handle);
    if (r == DigiOk) DigiUninitDriver(handle, true, true);
    DigiUninitSystem();
    return r;
}

// The MIDI driver 0xA009 over the null output.
inline int StartMidi(const std::string& dir) {
    using namespace zor_kit;
    OutputOptions o;
    o.kind = OutputKind::Null;
    SetOutputOptions(&o);
    int r = MidiInitSystem(dir.c_str(), 0);
    if (r == MidiOk) {
        MidiHardware hw;
        MidiDriverInit init;
        unsigned handle = 0;
        r = MidiInitDriver(0xA009, hw, init, handle);
        if (r == MidiOk) MidiUninitDriver(handle, true);
        MidiUninitSystem();
    }
    SetOutputOptions(nullptr);
    return r;
}

} // namespace kit_starts
