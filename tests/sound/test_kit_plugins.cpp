// The kit's driver files are bound with their table version checked: a file of a newer
// version, under each of the three names, is refused (its null members never called) with
// the file and both versions named on the debug channel.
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

std::string debugText;
void Sink(const char* text) {
    debugText += text;
}

struct KitCase {
    const char* file;
    int (*start)(const std::string& dir); // the kit's result for a start from `dir`
    int refused;                          // the result for a refused driver file
    unsigned version;                     // the version the kit reads
};

int StartDetection(const std::string& dir) {
    const int r = DetectInitSystem(dir.c_str());
    DetectUninitSystem();
    return r;
}

TEST(KitPlugins, TableOfANewerVersionIsRefused) {
    const KitCase cases[] = {
        {"HMIDRV.386", StartDigital, DigiDriverFileInvalid, ZOR_KIT_PLUGIN_VERSION},
        {"HMIDET.386", StartDetection, DetectNoDriver, ZOR_KIT_PLUGIN_VERSION},
        {"HMIMDRV.386", StartMidi, MidiBadDriverFile, ZOR_KIT_MIDI_ABI},
    };
    const std::string newer = zor_test::ReadFile(ZOR_NEWER_KIT_DRIVER);
    ASSERT_FALSE(newer.empty());
    for (const KitCase& c : cases) {
        SCOPED_TRACE(c.file);
        zor_test::TempDir dir;
        zor_test::WriteFile(dir.file(c.file), newer);
        debugText.clear();
        zor_platform::SetDebugSink(Sink);
        const int r = c.start(dir.path() + "/");
        zor_platform::SetDebugSink(nullptr);
        EXPECT_EQ(r, c.refused);
        EXPECT_EQ(debugText, dir.file(c.file) + ": plug-in table version " +
                                 std::to_string(c.version + 1) + ", this engine reads version " +
                                 std::to_string(c.version) + "\n");
    }
}

} // namespace
