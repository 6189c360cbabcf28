// Display-driver handling: optional services missing, required ones missing, no hook,
// a refused video mode, preloading (loaded once, freed once, four slots), switching, the
// diagnosis of a driver that does not load, and text mode when the library is unloaded;
// binding through the driver's table or its names, and the refusal of another version.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "video_fixture.h"

namespace {

using namespace grafx_test;
using zor_test::StdoutCapture;

// Runs the engine's driver loading, linking, preloading, switching and release against small test
// drivers, and checks return values, printed messages and what each driver saw. A driver's calls
// are read in two ways: through this record, fetched from the loaded module by TestDriver, and
// through load and unload counts in environment variables, read by Count. The variables belong to
// the process, so they can still be read once a driver is gone. The fixture clears them before a
// test, and the tests then bind a driver, use it and release it, with the counts showing whether
// loads and unloads balance.
struct TestDriverState {
    int refreshes;
    int paletteCalls;
    int textModes;
    int videoModes;
    int shakes;
    uint8_t palette[768];
};

// A test driver's state record; the driver is held open while the object lives.
class TestDriver {
  public:
    // Takes the full file name, while the engine is given the short one: its first four letters in
    // capitals followed by KT7W, so "nopal.drv" is opened as NOPAKT7W.DRV.
    explicit TestDriver(const char* file) {
        module_ = zor_platform::LoadLibrary(file);
        using Fn = TestDriverState* (*)();
        auto fn = reinterpret_cast<Fn>(zor_platform::GetProcAddress(module_, "testDriverState"));
        // A module without the export leaves a null record, and operator-> does not check for it,
        // so a test that may meet this case must compare the pointer with null first.
        state_ = fn ? fn() : nullptr;
    }
    // The record was obtained from this module, so nothing may read it after the module is
    // released here.
    ~TestDriver() { zor_platform::FreeLibrary(module_); }
    TestDriverState* operator->() const { return state_; }

  private:
    void* module_;
    TestDriverState* state_;
};

// Builds the variable name from both parts: Count("LOADS", "COUN") reads ZOR_TESTDRV_LOADS_COUN.
// The result is text, so callers compare with "1" and not 1, and an unset variable counts as "0".
std::string Count(const char* what, const char* id) {
    const char* v = std::getenv((std::string("ZOR_TESTDRV_") + what + "_" + id).c_str());
    return v ? v : "0";
}

class Drivers : public VideoEnvironment {
  protected:
    void SetUp() override {
        VideoEnvironment::SetUp();
        // The environment outlives a single test when several run in one process, so old counts
        // would add to new ones. A new test driver whose loads are counted needs its id in this
        // list.
        for (const char* id : {"COUN", "NOPA", "BROK", "NOHO", "BADM", "TABL", "NEWV"}) {
            unsetenv((std::string("ZOR_TESTDRV_LOADS_") + id).c_str());
            unsetenv((std::string("ZOR_TESTDRV_UNLOADS_") + id).c_str());
        }
    }
};

TEST_F(Drivers, WithoutSetPaletteTheShownPaletteStillFollows) {
    TestDriver d("NOPAKT7W.DRV");
    ASSERT_EQ(ZORVideo::init("nopal.drv", nullptr, nullptr), -1);
    EXPECT_EQ(ShownPalette(), PaletteShown());
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    // Entry 255 fills bytes 765 to 767 of the 768-byte palette; a second entry would start at byte
    // 768, just past the end.
    setPalette(255, 2, rgb); // the second entry has no place and is not kept
    std::vector<uint8_t> shown = ShownPalette();
    EXPECT_EQ(shown[765], 1);
    EXPECT_EQ(shown[767], 3);
    EXPECT_EQ(d->paletteCalls, 0);
    EXPECT_EQ(d->refreshes, 1);
    // The empty defaults and the missing shake.
    ZORVideo::Shake(5);
    EXPECT_EQ(ZORVideoWinEvent(1, 2, 3, 4), 0);
    enableLowerBar();
    disableLowerBar();
}

TEST_F(Drivers, ShakeReachesADriverThatHasIt) {
    TestDriver d("COUNKT7W.DRV");
    ASSERT_EQ(ZORVideo::init("count.drv", nullptr, nullptr), -1);
    ZORVideo::Shake(3);
    EXPECT_EQ(d->shakes, 1);
}

// TABL exports its services only through its table, COUN only by name: both link and
// every service reaches the driver.
TEST_F(Drivers, BoundThroughItsTableOrItsNames) {
    for (const char* name : {"table.drv", "count.drv"}) {
        SCOPED_TRACE(name);
        // Opened before init and kept until the end of the pass, so the record can still be read
        // after deinit below.
        TestDriver d(name[0] == 't' ? "TABLKT7W.DRV" : "COUNKT7W.DRV");
        ASSERT_NE(d.operator->(), nullptr);
        std::string text;
        {
            StdoutCapture out;
            ASSERT_EQ(ZORVideo::init(name, nullptr, nullptr), -1);
            text = out.text();
        }
        EXPECT_EQ(text.find("Could not"), std::string::npos) << text;
        EXPECT_EQ(d->videoModes, 1);
        EXPECT_EQ(d->refreshes, 1);
        // Linking may already have sent a palette, so the check below looks for one more call and
        // not for a fixed total.
        const int palettes = d->paletteCalls;
        const uint8_t rgb[3] = {7, 8, 9};
        setPalette(4, 1, rgb);
        EXPECT_EQ(d->paletteCalls, palettes + 1);
        // Three bytes per entry put entry 4 at byte 12, which receives the first of the three
        // values, 7.
        EXPECT_EQ(d->palette[12], 7);
        ZORVideo::Shake(3);
        EXPECT_EQ(d->shakes, 1);
        ZORVideo::deinit();
        EXPECT_EQ(d->textModes, 1);
    }
}

// A table of another version: refused and unloaded, the reason on standard output and on
// the debug channel, whether the driver is linked or preloaded.
std::string debugText;
// Appends, so a message that arrives in several pieces is still collected whole; each user must
// clear debugText first.
void Sink(const char* text) {
    debugText += text;
}

TEST_F(Drivers, TableOfAnotherVersionIsRefused) {
    const std::string why = "NEWVKT7W.DRV: plug-in table version 2, this engine reads version 1";
    // Linking and preloading have the same signature, so one loop puts both through the same
    // refusal.
    for (auto* bind : {setGraphicsDriver, preloadGraphicsDriver}) {
        debugText.clear();
        zor_platform::SetDebugSink(Sink);
        std::string text;
        {
            StdoutCapture out;
            EXPECT_EQ(bind("newver.drv"), 0);
            text = out.text();
        }
        zor_platform::SetDebugSink(nullptr);
        EXPECT_EQ(text, "Could not bind graphics driver: " + why + "\n");
        EXPECT_EQ(debugText, why + "\n");
        EXPECT_EQ(Count("UNLOADS", "NEWV"), Count("LOADS", "NEWV"));
    }
    // One load per pass: the driver refused while linking was not kept, so preloading had to load
    // it again.
    EXPECT_EQ(Count("LOADS", "NEWV"), "2");
    EXPECT_EQ(refresh, nullptr);
    EXPECT_EQ(switchGraphicsDriver("newver.drv"), 0);
}

TEST_F(Drivers, MissingRequiredServicesAreEachReported) {
    StdoutCapture out;
    EXPECT_EQ(setGraphicsDriver("broken.drv"), 0);
    std::string text = out.text();
    const std::string head = "Could not link a required graphics service: 'refresh()'.\n"
                             "Could not link a required graphics service: 'setTextMode()'.\n"
                             "Graphic Driver initialization failed.\n"
                             "Video Mem: ";
    // Only the fixed start is compared, because the text after "Video Mem: " is not known in
    // advance.
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.back(), '\n');
    // The first line break after the fixed start must also be the last character, so exactly one
    // line ends the output.
    EXPECT_EQ(text.find('\n', head.size()), text.size() - 1);
    EXPECT_EQ(refresh, nullptr);
    // Nothing is linked: switching away and deinit leave the freed library alone.
    EXPECT_EQ(switchGraphicsDriver("broken.drv"), 0);
    // Comparing the two counts with each other holds however many times the driver was tried.
    EXPECT_EQ(Count("UNLOADS", "BROK"), Count("LOADS", "BROK"));
}

TEST_F(Drivers, NoHookFunction) {
    StdoutCapture out;
    EXPECT_EQ(setGraphicsDriver("nohook.drv"), 0);
    EXPECT_EQ(out.text(), "Could not load HookFunction.\n");
    EXPECT_EQ(Count("UNLOADS", "NOHO"), "1");
}

TEST_F(Drivers, RefusedVideoMode) {
    StdoutCapture out;
    EXPECT_EQ(ZORVideo::init("badmode.drv", nullptr, nullptr), 0);
    EXPECT_EQ(out.text(), "Unable to initialize the correct video mode.");
    EXPECT_EQ(ZORVideo::graphOn, 0);
    EXPECT_EQ(Count("UNLOADS", "BADM"), "1");
    // The frame made for it stays.
    EXPECT_NE(videoMemory, nullptr);
    EXPECT_EQ(scrWidth, 64);
}

TEST_F(Drivers, PreloadedDriverIsLoadedOnceAndFreedOnce) {
    ASSERT_EQ(preloadGraphicsDriver("count.drv"), -1);
    EXPECT_EQ(Count("LOADS", "COUN"), "1");
    ASSERT_EQ(ZORVideo::init("count.drv", nullptr, nullptr), -1);
    EXPECT_EQ(switchGraphicsDriver("head.drv"), 1);
    EXPECT_EQ(switchGraphicsDriver("count.drv"), 1);
    EXPECT_EQ(switchGraphicsDriver("head.drv"), 1);
    EXPECT_EQ(Count("LOADS", "COUN"), "1");
    // Switching away twice must not unload the driver, since the preload still holds it; deinit
    // then releases it.
    EXPECT_EQ(Count("UNLOADS", "COUN"), "0");
    ZORVideo::deinit();
    EXPECT_EQ(Count("LOADS", "COUN"), "1");
    EXPECT_EQ(Count("UNLOADS", "COUN"), "1");
}

TEST_F(Drivers, FailedLinkKeepsAPreloadedDriverLoaded) {
    ASSERT_EQ(preloadGraphicsDriver("badmode.drv"), -1);
    StdoutCapture out;
    EXPECT_EQ(setGraphicsDriver("badmode.drv"), 0);
    // The second attempt shows that the first failure left the preloaded driver usable; the load
    // count must still be 1.
    EXPECT_EQ(setGraphicsDriver("badmode.drv"), 0);
    EXPECT_EQ(Count("LOADS", "BADM"), "1");
    EXPECT_EQ(Count("UNLOADS", "BADM"), "0");
    deinitGraphics();
    EXPECT_EQ(Count("UNLOADS", "BADM"), "1");
}

TEST_F(Drivers, FifthPreloadFailsAndKeepsTheFour) {
    // The same name serves for all four slots: repeated preloads are not merged into one slot,
    // although the driver counts a single load.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(preloadGraphicsDriver("count.drv"), -1) << i;
    {
        StdoutCapture out;
        EXPECT_EQ(preloadGraphicsDriver("count.drv"), 0);
        EXPECT_EQ(out.text(), "Could not add graphics driver: 'COUNKT7W.DRV'\n");
    }
    // Refusing the fifth must not release the library that the four slots still hold.
    EXPECT_EQ(Count("UNLOADS", "COUN"), "0");
    ASSERT_EQ(setGraphicsDriver("count.drv"), -1);
    EXPECT_EQ(Count("LOADS", "COUN"), "1");
    deinitGraphics();
    EXPECT_EQ(Count("UNLOADS", "COUN"), "1");
}

TEST_F(Drivers, PreloadOfAMissingDriver) {
    StdoutCapture out;
    EXPECT_EQ(preloadGraphicsDriver("none.drv"), 0);
    // Preloading says "Could not find" where linking says "Cannot find"; both wordings are
    // compared exactly.
    EXPECT_EQ(out.text(), "Could not find graphics driver: 'NONEKT7W.DRV'\n");
}

TEST_F(Drivers, PreloadReadsTheConfiguredName) {
    WriteIni("graphics=count.drv\n");
    // A null name makes preload take the driver from the graphics key of the configuration.
    ASSERT_EQ(ZORVideo::preload(nullptr), -1);
    EXPECT_EQ(Count("LOADS", "COUN"), "1");
    // Without the key: "MCGA.DRV", here a copy of the counting driver in the folder.
    WriteIni("");
    zor_test::WriteFile(path("MCGAKT7W.DRV"),
                        zor_test::ReadFile(std::string(ZOR_TEST_DRIVERS) + "/COUNKT7W.DRV"));
    ASSERT_EQ(ZORVideo::preload(nullptr), -1);
    // The copy reports under the same id in spite of its new file name, so its load raises the
    // COUN count from 1 to 2.
    EXPECT_EQ(Count("LOADS", "COUN"), "2");
    deinitGraphics();
    EXPECT_EQ(Count("UNLOADS", "COUN"), "2");
}

TEST_F(Drivers, MissingDriverFileIsDiagnosed) {
    StdoutCapture out;
    EXPECT_EQ(setGraphicsDriver("none.drv"), 0);
    EXPECT_EQ(out.text(), "Cannot find graphics driver: 'NONEKT7W.DRV'\n");
}

// The loader refuses a file that exists: the engine calls that a memory shortage, and
// the loader's own reason goes to the debug channel.

TEST_F(Drivers, DriverFileThatDoesNotLoad) {
    zor_test::WriteFile(path("JUNKKT7W.DRV"), "not a shared object");
    debugText.clear();
    zor_platform::SetDebugSink(Sink);
    std::string text;
    {
        StdoutCapture out;
        EXPECT_EQ(setGraphicsDriver("junk.drv"), 0);
        text = out.text();
    }
    zor_platform::SetDebugSink(nullptr);
    EXPECT_EQ(text, "Not enough memory to load graphics driver (JUNKKT7W.DRV).\n");
    // Only the file name is looked for, as the rest of the wording comes from the system's loader.
    EXPECT_NE(debugText.find("JUNKKT7W.DRV"), std::string::npos) << debugText;
}

TEST_F(Drivers, DiagnosisSearchesPathSplitAtColons) {
    ASSERT_TRUE(zor_platform::MakeDir(path("bin").c_str()));
    // The content cannot be loaded as a library, so the attempt fails and the message depends on
    // whether the diagnosis finds the file.
    zor_test::WriteFile(path("bin/ONPAKT7W.DRV"), "x");
    // Copied into a string because a later setenv may invalidate the pointer that getenv returns.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // A marker value: the search through PATH must leave this global and its flag as they were.
    std::strcpy(ZORSystem::AppendPath, "kept");
    const bool wasSet = ZORSystem::AppendPathSet;
    setenv("PATH", ("/nonexistent:" + path("bin")).c_str(), 1);
    std::string text;
    {
        StdoutCapture out;
        EXPECT_EQ(setGraphicsDriver("onpath.drv"), 0);
        text = out.text();
    }
    setenv("PATH", oldPath.c_str(), 1);
    // The memory message, not "Cannot find", proves that the second PATH entry was searched after
    // the first, which does not exist, had given nothing.
    EXPECT_EQ(text, "Not enough memory to load graphics driver (ONPAKT7W.DRV).\n");
    EXPECT_STREQ(ZORSystem::AppendPath, "kept");
    EXPECT_EQ(ZORSystem::AppendPathSet, wasSet);
    ZORSystem::AppendPath[0] = '\0';
    // Unset, PATH counts as empty.
    unsetenv("PATH");
    {
        StdoutCapture out;
        EXPECT_EQ(setGraphicsDriver("onpath.drv"), 0);
        text = out.text();
    }
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(text, "Cannot find graphics driver: 'ONPAKT7W.DRV'\n");
}

TEST_F(Drivers, UnloadingTheLibraryWithVideoOnSwitchesToTextMode) {
    const std::string marker = path("textmode.txt");
    // The unloading under test happens at process exit, so it needs a child process; the parent
    // stays alive to read the marker file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ZOR_TESTDRV_TEXTMODE_FILE", marker.c_str(), 1);
        bool ok = ZORVideo::init("count.drv", nullptr, nullptr) != 0;
        // std::exit runs the exit handlers and static destructors, which _exit would skip. Status
        // 3 tells a failed init apart from a normal end.
        std::exit(ok ? 0 : 3); // the libraries are unloaded with video on
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(zor_test::ReadFile(marker), "text mode 0\n");
}

TEST_F(Drivers, DeinitAsksForTextModeOnce) {
    const std::string marker = path("textmode.txt");
    setenv("ZOR_TESTDRV_TEXTMODE_FILE", marker.c_str(), 1);
    ASSERT_EQ(ZORVideo::init("count.drv", nullptr, nullptr), -1);
    ZORVideo::deinit();
    // Cleared so that drivers used by later tests do not write to this marker file.
    unsetenv("ZOR_TESTDRV_TEXTMODE_FILE");
    // The whole file is compared, so a second request that added a line would fail here.
    EXPECT_EQ(zor_test::ReadFile(marker), "text mode 0\n");
}

} // namespace
