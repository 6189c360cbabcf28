// Start-up and shut-down of the run-time: the application name, the search path read
// from `append`, the heap size from `memory` at load, InitSystem without a heap, and
// DeinitSystem's steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <zor/zor.h>

#include "child_process.h"
#include "test_support.h"

namespace {

using zor_test::RunChild;
using zor_test::TempDir;
using zor_test::WriteFile;

// --- child modes (run in a fresh process started in a prepared folder) ---

int ReportHeapSize() {
    // Each value goes on a line of its own as NAME=value, the form that Field searches for.
    std::printf("MEMFREE=%u\n", ZORMEMTmp::Memfree());
    std::printf("DEBUG=%u\n", ZORDebug::Flags);
    std::printf("APPEND=%s|%d\n", ZORSystem::AppendPath, int(ZORSystem::AppendPathSet));
    return 0;
}

int InitWithoutHeap() {
    ZORSystem::InitSystem("Game");
    return 0; // not reached when the heap block could not be had
}

// Nothing reads the variable; its initializer does the work, during static initialization and so
// before main.
[[maybe_unused]] const bool childModes = zor_test::RunChildModeIfAsked({
    {"heapsize", ReportHeapSize},
    {"initsystem", InitWithoutHeap},
});

// Takes the first "NAME=" in the output and reads the digits after it, stopping at the first other
// character. A missing name gives 0, so a lower bound or an exact value is needed to notice that a
// line is absent.
unsigned Field(const std::string& out, const std::string& name) {
    size_t at = out.find(name + "=");
    return at == std::string::npos
               ? 0u
               : unsigned(std::strtoul(out.c_str() + at + name.size() + 1, nullptr, 10));
}

// Puts back fixed start values, not those found on entry: the name "System" and an empty, unset
// path. They are static, so they would otherwise carry over into later tests of the same process.
struct AppNameScope {
    AppNameScope() = default;
    ~AppNameScope() {
        std::strcpy(ZORSystem::AppName, "System");
        ZORSystem::AppendPath[0] = '\0';
        ZORSystem::AppendPathSet = false;
    }
};

// --- application name ---

TEST(ApplicationName, FromArg0) {
    TempDir dir(true);
    AppNameScope restore;
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"d:/x/Game.Main.exe", "GAME"},
        {"C:\\GAMES\\run.exe", "RUN"},
        {"a:b.c", "B"},
        {"/usr/bin/plain", "PLAIN"},
    };
    for (const Case& c : cases) {
        // The name runs from the last slash, backslash or colon to the first dot after it, in
        // capitals: "Game.Main.exe" gives GAME, not GAME.MAIN.
        ZORSystem::SetApplicationNameFromArg0(c.path);
        EXPECT_STREQ(c.name, ZORSystem::AppName) << c.path;
    }
}

TEST(ApplicationName, SetKeepsTheTextAndRereadsAppend) {
    TempDir dir(true);
    AppNameScope restore;
    // With ZOR set, tyr.ini could be taken from that folder instead of the current one.
    unsetenv("ZOR");
    WriteFile("tyr.ini", "[System]\r\nappend=/sys\r\n[Game]\r\nappend=/g1;/g2\r\n[Quiet]\r\n");
    ZORSystem::SetApplicationName("Game");
    EXPECT_STREQ("Game", ZORSystem::AppName);
    EXPECT_STREQ("/g1;/g2", ZORSystem::AppendPath);
    EXPECT_TRUE(ZORSystem::AppendPathSet);
    // [Quiet] exists but has no append line, so a section without the key is treated like a
    // missing one.
    ZORSystem::SetApplicationName("Quiet"); // falls back to [System]
    EXPECT_STREQ("/sys", ZORSystem::AppendPath);
    // The new text has neither [Quiet] nor [System]. Since the file is read again on each call,
    // the old values are no longer found there.
    WriteFile("tyr.ini", "[Other]\r\nappend=/o\r\n");
    ZORSystem::SetApplicationName("Quiet"); // no value: the path stays
    EXPECT_STREQ("/sys", ZORSystem::AppendPath);
    ZORSystem::InitSystem("Other"); // the heap is there: name and append as above
    EXPECT_STREQ("Other", ZORSystem::AppName);
    EXPECT_STREQ("/o", ZORSystem::AppendPath);
    // Source and destination are the same buffer here, so the copy must cope with that.
    ZORSystem::InitSystem(ZORSystem::AppName); // the current name passed back stays intact
    EXPECT_STREQ("Other", ZORSystem::AppName);
}

TEST(ApplicationName, AppendExpandsEnvironmentReferences) {
    TempDir dir(true);
    AppNameScope restore;
    unsetenv("ZOR");
    setenv("ZORTEST_BASE", "/base", 1);
    unsetenv("ZORTEST_NOT_SET");
    WriteFile("tyr.ini", "[System]\r\nappend=a%%b;%zortest_base%/d;%ZORTEST_NOT_SET%c\r\n");
    // In place before the call, because the warning is printed while append is being expanded.
    zor_test::StdoutCapture out;
    ZORSystem::SetApplicationName("System");
    EXPECT_EQ("Warning: Environment variable 'ZORTEST_NOT_SET' not found\n", out.text());
    // The doubled percent sign becomes one, the lower-case reference finds ZORTEST_BASE, and the
    // unset variable becomes nothing, which leaves just "c".
    EXPECT_STREQ("a%b;/base/d;c", ZORSystem::AppendPath);
    unsetenv("ZORTEST_BASE");
}

// --- heap installation reads tyr.ini ---

TEST(StartUp, HeapSizeFromMemory) {
    TempDir dir;
    // The [Game] size must be ignored: at load no application name has been set, so [System]
    // decides.
    WriteFile(dir.file("tyr.ini"),
              "[Game]\r\nmemory=64\r\n[System]\r\ndebug=5\r\nmemory=2048\r\nappend=/p;/q\r\n");
    zor_test::ChildResult r = RunChild(dir.path(), "heapsize");
    ASSERT_EQ(0, r.exitCode) << r.out;
    unsigned memfree = Field(r.out, "MEMFREE");
    EXPECT_LE(memfree, 2048u * 1024);
    // Free memory is a little below the configured 2048 * 1024 = 2097152 bytes, and up to 65536
    // bytes of difference are accepted.
    EXPECT_GE(memfree, 2048u * 1024 - 64 * 1024) << r.out;
    EXPECT_EQ(5u, Field(r.out, "DEBUG"));
    EXPECT_NE(std::string::npos, r.out.find("APPEND=/p;/q|1")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("ZORMemory manager installed: ")) << r.out;
}

TEST(StartUp, HeapSizeFromTheZorFolderWithLfLines) {
    TempDir cwd, base;
    ASSERT_EQ(0, mkdir((base.path() + "/ZOR").c_str(), 0777));
    ASSERT_EQ(0, mkdir((base.path() + "/ZOR/DATA").c_str(), 0777));
    // Section and key differ in case from the usual spelling and the lines end in LF alone; both
    // must still be understood. The file lies in ZOR/DATA below the folder that the ZOR variable
    // names, and the child's current folder is empty.
    WriteFile(base.path() + "/ZOR/DATA/tyr.ini", "[system]\nMEMORY=3072\n");
    zor_test::ChildResult r = RunChild(cwd.path(), "heapsize", {{"ZOR", base.path()}});
    ASSERT_EQ(0, r.exitCode) << r.out;
    unsigned memfree = Field(r.out, "MEMFREE");
    EXPECT_LE(memfree, 3072u * 1024);
    EXPECT_GE(memfree, 3072u * 1024 - 64 * 1024) << r.out;
}

TEST(StartUp, MemoryWithBlanksIsAnotherKey) {
    TempDir dir;
    // The blank before the equals sign becomes part of the key, so "memory " does not match and
    // the 2048 has no effect.
    WriteFile(dir.file("tyr.ini"), "[System]\r\nmemory = 2048\r\n");
    zor_test::ChildResult r = RunChild(dir.path(), "heapsize");
    ASSERT_EQ(0, r.exitCode) << r.out;
    // The default size comes from the machine's free memory, far above 2 MB.
    EXPECT_GT(Field(r.out, "MEMFREE"), 8u * 1024 * 1024) << r.out;
}

TEST(StartUp, LoadingWithoutTyrIniCreatesNothing) {
    TempDir dir;
    unsetenv("ZOR");
    zor_test::ChildResult r = RunChild(dir.path(), "heapsize");
    ASSERT_EQ(0, r.exitCode) << r.out;
    // An empty path together with a flag of 0 shows that append was never set.
    EXPECT_NE(std::string::npos, r.out.find("APPEND=|0")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the folder gained a file at load";
}

TEST(StartUp, InitSystemExitsWithoutHeap) {
    TempDir dir;
    WriteFile(dir.file("tyr.ini"), "[System]\r\nmemory=0\r\n");
    // With a size of 0 the process still loads and reaches the child mode, and only InitSystem
    // ends it with code 1. Had it returned, InitWithoutHeap would have given 0.
    zor_test::ChildResult r = RunChild(dir.path(), "initsystem");
    EXPECT_EQ(1, r.exitCode) << r.out;
}

// --- shut-down ---

std::string exitLog;
// The letter names the hook and the digit its argument, so exitLog shows both the order of the
// calls and what was passed.
void ExitHookA(bool goingDown) {
    exitLog += goingDown ? "A1" : "A0";
}
void ExitHookB(bool goingDown) {
    exitLog += goingDown ? "B1" : "B0";
}
void ExitHookC(bool goingDown) {
    exitLog += goingDown ? "C1" : "C0";
}
// Does nothing, since only its presence in the list is checked.
void CleanUpHook(unsigned) {}

// Runs DeinitSystem in a folder holding SWAP and reports what each step left behind on
// standard error, for the death test to match.
void DeinitAndReport() {
    // Output to standard output also reaches the stream that the death test reads.
    dup2(2, 1);
    // Declared outside the block because std::exit does not run the destructors of locals: the
    // TempDir has to go out of scope first, while the text is still needed afterwards.
    std::string log;
    {
        TempDir dir(true);
        mkdir("SWAP", 0777);
        // These files were not written by this process, and their numbers leave a gap, so removing
        // SWAP cannot depend on swap-outs made in this run.
        WriteFile("SWAP/0000001A.swp", "x");
        WriteFile("SWAP/0000001C.swp", "y");
        ZORSystem::AddCleanUpHook(CleanUpHook);
        ZORSystem::AddExitHook(ExitHookA);
        ZORSystem::AddExitHook(ExitHookB);
        ZORSystem::AddExitHook(ExitHookC);
        ZORSystem::DeinitSystem();
        struct stat st;
        log = "hooks=" + exitLog;
        log += stat("SWAP", &st) == 0 ? " swap=kept" : " swap=gone";
        log += ZORSystem::ContainsCleanUpHook(CleanUpHook) ? " cleanup=kept" : " cleanup=gone";
        log += ZORSystem::ContainsExitHook(ExitHookA) ? " exit=kept" : " exit=gone";
        // Malloc returns null once the heap is closed, which makes it a test for that last step.
        log += ZORMEMTmp::Malloc(16) ? " heap=open" : " heap=closed";
    }
    std::fprintf(stderr, "%s\n", log.c_str());
    std::exit(0);
}

TEST(ShutDown, DeinitSystemStepsInOrder) {
    // Hooks run in the reverse of the order they were added, each with false: C0, then B0, then
    // A0. The pattern may match anywhere in the output, so other messages around it do no harm.
    EXPECT_EXIT(DeinitAndReport(), ::testing::ExitedWithCode(0),
                "hooks=C0B0A0 swap=gone cleanup=gone exit=gone heap=closed");
}

} // namespace
