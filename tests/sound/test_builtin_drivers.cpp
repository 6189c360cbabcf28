// The kit's driver files built into the program (as the browser build has them) are bound
// under their names before any file: each of the three starts from a folder without
// driver files, on the built-in table. Registered for this test program only.
#include <gtest/gtest.h>

#include <string>

#include "kit_detect.h"
#include "kit_digital.h"
#include "kit_midi.h"
#include "kit_midi_driver.h"
#include "kit_plugin.h"
#include "kit_starts.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

using namespace zor_kit;
using kit_starts::StartDigital;
using kit_starts::StartMidi;

// These counters are never reset, so a test has to compare the values before and after a start.
int outputOpens = 0;
int detections = 0;
int synthOpens = 0;
// Only its address is used, as a non-null handle for SynthOpen to return.
int synthObject = 0;

// Accepts the wanted format unchanged and ignores the render callback, so this output never asks
// for sound. The counter's address doubles as the device handle.
int OutputOpen(const ZorKitOutputFormat* wanted, ZorKitOutputFormat* obtained, ZorKitRenderFn,
               void*, void** device, char*, uint32_t) {
    ++outputOpens;
    *obtained = *wanted;
    *device = &outputOpens;
    return 0;
}
void OutputClose(void*) {}
const ZorKitOutputDriver Output = {ZOR_KIT_PLUGIN_VERSION, "built-in output", OutputOpen,
                                   OutputClose};
const ZorKitOutputDriver* OutputTable() {
    return &Output;
}

// Confirms whichever card it is asked about by echoing the driver ID, so the start depends only on
// this table being reached.
int Detect(uint32_t driverId, ZorKitCapabilities* caps) {
    ++detections;
    caps->driverId = driverId;
    caps->rate = 48000;
    caps->channels = 2;
    caps->device[0] = '\0';
    return 0;
}
int TestSetting(uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
const ZorKitDetectDriver Detection = {ZOR_KIT_PLUGIN_VERSION, "built-in detection", Detect,
                                      TestSetting};
const ZorKitDetectDriver* DetectionTable() {
    return &Detection;
}

void* SynthOpen(unsigned, const char*, int* code, char*, unsigned) {
    ++synthOpens;
    *code = 0;
    return &synthObject;
}
void SynthClose(void*) {}
void SynthMessage(void*, uint8_t, uint8_t, uint8_t) {}
// The buffer holds two floats a frame, so 2 * frames values must be set to leave silence and no
// stale data.
void SynthRender(void*, float* out, unsigned frames) {
    for (unsigned i = 0; i < 2 * frames; ++i)
        out[i] = 0.0f;
}
const ZorKitMidiDriver Synth = {ZOR_KIT_MIDI_ABI, "built-in synthesizer", 64,         SynthOpen,
                                SynthClose,       SynthMessage,           SynthRender};
const ZorKitMidiDriver* SynthTable() {
    return &Synth;
}

// Each symbol is the address of a function that returns the driver table, not of the table itself.
// The name must match the entry point the kit looks up.
const zor_platform::BuiltinSymbol kOutput[] = {
    {"ZorKitGetOutputDriver", reinterpret_cast<void*>(&OutputTable)}};
const zor_platform::BuiltinSymbol kDetection[] = {
    {"ZorKitGetDetectDriver", reinterpret_cast<void*>(&DetectionTable)}};
const zor_platform::BuiltinSymbol kSynth[] = {
    {ZOR_KIT_MIDI_ENTRY, reinterpret_cast<void*>(&SynthTable)}};
// The constructors of these objects register the tables during static initialization, before the
// tests run. They keep pointers into static data that lives as long as the program.
const zor_platform::BuiltinPlugin kOutputRegistered("HMIDRV.386", kOutput, 1);
const zor_platform::BuiltinPlugin kDetectionRegistered("HMIDET.386", kDetection, 1);
const zor_platform::BuiltinPlugin kSynthRegistered("HMIMDRV.386", kSynth, 1);

// Initialization alone does not call Detect, so the hardware is queried as well to move the
// counter. The uninit call runs on both paths, and the first error is the one returned.
int StartDetection(const std::string& dir) {
    int r = DetectInitSystem(dir.c_str());
    Capabilities caps;
    if (r == DetectOk) r = DetectHardware(0xE003, caps);
    DetectUninitSystem();
    return r;
}

TEST(BuiltinKitDrivers, BoundBeforeAnyFile) {
    struct Case {
        const char* file;
        int (*start)(const std::string& dir);
        int ok;
        const int* calls; // the built-in driver's count of opens
    };
    // The names are those of the real driver files, since binding goes by file name.
    const Case cases[] = {
        {"HMIDRV.386", StartDigital, DigiOk, &outputOpens},
        {"HMIDET.386", StartDetection, DetectOk, &detections},
        {"HMIMDRV.386", StartMidi, MidiOk, &synthOpens},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // With the folder empty, a successful start can only come from the built-in table.
        zor_test::TempDir dir; // no driver file in it
        const int before = *c.calls;
        EXPECT_EQ(c.start(dir.path() + "/"), c.ok);
        // Exactly one more call shows that this table was used, and that the start did not open it
        // twice.
        EXPECT_EQ(*c.calls, before + 1);
    }
}

} // namespace
