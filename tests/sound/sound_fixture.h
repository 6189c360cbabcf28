// A sound test's world: a private working folder with tyr.ini and an archive holding
// /CDDATA/SOUNDS, the application name "GAME", the kit driver folder on the search path,
// the timer in manual mode on a fake clock, and sound and archive shut down afterwards.
#pragma once
#include <gtest/gtest.h>
#include <zor/sound.h>
#include <zor/system.h>
#include <zor/ufs.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "image_builder.h"
#include "kit_timer.h"
#include "test_support.h"

namespace sound_test {

class SoundWorld : public ::testing::Test {
  protected:
    SoundWorld() : dir_(true) {
        std::memcpy(savedAppend_, ZORSystem::AppendPath, sizeof savedAppend_);
        savedAppendSet_ = ZORSystem::AppendPathSet;
        SearchPath(ZOR_KITDRIVER_DIR);
        ZORSystem::SetApplicationName("GAME");
    }
    ~SoundWorld() override {
        ZORSound::Deinit();
        if (ZORUFSLib::Lib.isValid()) {
            ZORUFSLib::Lib->close();
            ZORUFSLib::Lib.destroy();
        }
        ZORUFSLib::Lib = HClass<ZORUFSLib>();
        for (unsigned h = 0; h < zor_kit::TimerSlots; ++h)
            zor_kit::TimerRemove(h);
        while (ZORCallBackTimer::TimerOn)
            ZORCallBackTimer::Deinit();
        std::memcpy(ZORSystem::AppendPath, savedAppend_, sizeof savedAppend_);
        ZORSystem::AppendPathSet = savedAppendSet_;
    }

    void SearchPath(const std::string& path) {
        std::snprintf(ZORSystem::AppendPath, sizeof ZORSystem::AppendPath, "%s", path.c_str());
        ZORSystem::AppendPathSet = true;
    }
    void Ini(const std::string& text) { zor_test::WriteFile(dir_.file("tyr.ini"), text); }
    // The archive "main.img" with the given files in /CDDATA/SOUNDS, opened as the library.
    void Archive(const std::vector<ufs_test::Item>& sounds) {
        using namespace ufs_test;
        zor_test::WriteFile(dir_.file("main.img"),
                            BuildImage({Dir("CDDATA", {Dir("SOUNDS", sounds)})}));
        ZORUFSLib* lib = new ZORUFSLib;
        ASSERT_NE(lib, nullptr);
        ZORUFSLib::Lib = HClass<ZORUFSLib>(lib);
        ASSERT_TRUE(lib->open("main.img"));
    }

    // A [DIGITAL] section with the key names padded to 12 characters.
    static std::string Digital(const std::string& extra = "Output=null\n") {
        return "[DIGITAL]\n"
               "DeviceName  = Test card\n"
               "DeviceID    = 0xE003\n"
               "DevicePort  = 0x220\n"
               "DeviceIRQ   = 5\n"
               "DeviceDMA   = 1\n" +
               extra;
    }

    zor_test::TempDir dir_;
    ManualClock clock_;
    char savedAppend_[sizeof ZORSystem::AppendPath];
    bool savedAppendSet_;
};

} // namespace sound_test
