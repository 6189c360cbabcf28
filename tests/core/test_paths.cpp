// Search paths, plug-in file names and environment references.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <zor/zor.h>

#include "test_support.h"

namespace {

using zor_test::TempDir;
using zor_test::WriteFile;

// Installs a search path for one test. The destructor clears the two globals instead of restoring
// earlier values, so two scopes must not overlap.
struct PathScope {
    explicit PathScope(const std::string& path) {
        std::snprintf(ZORSystem::AppendPath, sizeof ZORSystem::AppendPath, "%s", path.c_str());
        ZORSystem::AppendPathSet = true;
    }
    ~PathScope() {
        ZORSystem::AppendPath[0] = '\0';
        ZORSystem::AppendPathSet = false;
    }
};

// --- SearchPath ---

class SearchPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, mkdir(dir.file("p").c_str(), 0777));
        ASSERT_EQ(0, mkdir(dir.file("q").c_str(), 0777));
    }
    // Relative names such as here.bin are looked up in this directory, so it has to be the current
    // one while a test runs.
    TempDir dir{true};
    char dst[2048] = {};
};

TEST_F(SearchPathTest, EntriesInOrderWithoutTheDirectoryPart) {
    WriteFile(dir.file("q/a.bin"), "q");
    // One entry ends in a slash and the other does not; the results below have exactly one slash
    // before the name either way.
    PathScope path(dir.file("p") + ";" + dir.file("q") + "/");
    char* name = ZORSystem::SearchPath(dst, "data\\a.bin");
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(dir.file("q/a.bin"), dst);
    EXPECT_STREQ("a.bin", name);
    // The result points into dst, not at a copy: a.bin has 5 characters, so it starts 5 before the
    // terminator.
    EXPECT_EQ(dst + std::strlen(dst) - 5, name);
    // Found in both: the first entry wins.
    WriteFile(dir.file("p/a.bin"), "p");
    name = ZORSystem::SearchPath(dst, "other/dir/a.bin");
    EXPECT_EQ(dir.file("p/a.bin"), dst);
    EXPECT_STREQ("a.bin", name);
}

TEST_F(SearchPathTest, BackslashEndedAndEmptyEntries) {
    WriteFile(dir.file("q/b.bin"), "q");
    WriteFile(dir.file("c.bin"), "here");
    PathScope path(dir.file("p") + "\\;;" + dir.file("q") + "\\");
    // The colon ends the directory part too, leaving b.bin. The entries are p, an empty one and q;
    // the first two miss. The file was written with a slash but is found through a backslash.
    ASSERT_NE(nullptr, ZORSystem::SearchPath(dst, "x:b.bin"));
    EXPECT_EQ(dir.file("q") + "\\b.bin", dst); // no "/" added after a "\\"
    // An empty entry stands for the name alone.
    ASSERT_NE(nullptr, ZORSystem::SearchPath(dst, "sub/c.bin"));
    // The entry for p misses and the empty second one yields the bare name, which is found in the
    // current directory.
    EXPECT_STREQ("c.bin", dst);
}

TEST_F(SearchPathTest, ReadablePathAsGivenAndMisses) {
    WriteFile(dir.file("here.bin"), "x");
    PathScope path(dir.file("p"));
    // A name that is readable as given has no directory part here, so the returned name pointer is
    // dst itself.
    EXPECT_EQ(dst, ZORSystem::SearchPath(dst, "here.bin"));
    EXPECT_STREQ("here.bin", dst);
    EXPECT_EQ(nullptr, ZORSystem::SearchPath(dst, "dir/none.bin"));
    // After a miss dst holds the name as passed in, directory included, not the last candidate
    // tried.
    EXPECT_STREQ("dir/none.bin", dst);
}

TEST_F(SearchPathTest, NotSearchedWithoutAppendPath) {
    WriteFile(dir.file("p/a.bin"), "p");
    std::snprintf(ZORSystem::AppendPath, sizeof ZORSystem::AppendPath, "%s", dir.file("p").c_str());
    // The flag alone decides: the path is filled in and would match, but it is not used. PathScope
    // would set the flag, so the globals are handled by hand.
    ZORSystem::AppendPathSet = false;
    EXPECT_EQ(nullptr, ZORSystem::SearchPath(dst, "a.bin"));
    EXPECT_STREQ("a.bin", dst);
    ZORSystem::AppendPath[0] = '\0';
}

// --- AsDeviceName ---

TEST(AsDeviceName, PluginFileNames) {
    setenv("DRV", "C:\\X", 1);
    // The base name is cut or padded with underscores to four characters before KT7W: mousepad
    // gives MOUS, ab gives AB__. The extension runs from the first dot after the last separator,
    // so x.tar.gz keeps .TAR.GZ and the dot in dir.d does not count.
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"vga.drv", "VGA_KT7W.DRV"},
        {"mousepad.dll", "MOUSKT7W.DLL"},
        {"mcga.drv", "MCGAKT7W.DRV"},
        {"%DRV%\\ab.dll", "C:\\X\\AB__KT7W.DLL"},
        {"%drv%/ab.dll", "C:\\X/AB__KT7W.DLL"}, // names are looked up in upper case
        {"dir.d/x.tar.gz", "DIR.D/X___KT7W.TAR.GZ"},
    };
    for (const Case& c : cases) {
        char dst[64];
        // The filler makes a missing terminator show up in the comparison below.
        std::memset(dst, '#', sizeof dst);
        EXPECT_EQ(dst, ZORSystem::AsDeviceName(dst, c.name));
        EXPECT_STREQ(c.expected, dst) << c.name;
    }
    unsetenv("DRV");
}

TEST(AsDeviceName, HeapBufferHoldsTheExpandedName) {
    std::string longValue(300, 'd');
    setenv("ZORTEST_LONG", longValue.c_str(), 1);
    // With a null destination the result is a heap block that the caller frees with
    // ZORMEMTmp::Free. An empty base name becomes four underscores.
    char* a = ZORSystem::AsDeviceName(nullptr, ".drv");
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("____KT7W.DRV", a);
    EXPECT_TRUE(ZORMEMTmp::IsValid(a));
    EXPECT_GE(ZORMem::GetPtrSize(a), std::strlen(a) + 1);
    // The argument has only 20 characters but the result has 313, so the block must be sized after
    // expansion, with one more byte for the terminator.
    char* b = ZORSystem::AsDeviceName(nullptr, "%ZORTEST_LONG%/x.dll");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(std::string(300, 'D') + "/X___KT7W.DLL", b);
    EXPECT_GE(ZORMem::GetPtrSize(b), std::strlen(b) + 1);
    ZORMEMTmp::Free(a);
    ZORMEMTmp::Free(b);
    unsetenv("ZORTEST_LONG");
}

// --- ExpandEnvironment ---

struct ExpandCase {
    const char* text;
    const char* expected;
    const char* out; // standard output
    const char* err; // standard error
};

TEST(ExpandEnvironment, ReferencesAndWarnings) {
    setenv("ZORTEST_V", "val", 1);
    unsetenv("ZORTEST_NONE");
    // Text is read from left to right. In the third case the first two percent signs give one, the
    // next opens the reference, the one after the name closes it, and the last two give one again.
    const ExpandCase cases[] = {
        {"plain", "plain", "", ""},
        {"a%%b", "a%b", "", ""},
        {"%%%ZORTEST_V%%%", "%val%", "", ""},
        {"x%zortest_v%y", "xvaly", "", ""},
        {"a%ZORTEST_NONE%b", "ab", "Warning: Environment variable 'ZORTEST_NONE' not found\n", ""},
        {"abc%", "abc", "", "Warning: Environment variable replacement failed on 'abc%'\n"},
        {"x%ZORTEST_V", "xval", "", ""}, // unclosed at the end: replaced, and the copy ends
    };
    for (const ExpandCase& c : cases) {
        char dst[64];
        ::testing::internal::CaptureStderr();
        // An unknown variable warns on standard output, a lone percent sign at the end on standard
        // error. Both are captured for each case, so a warning on the wrong stream fails too.
        zor_test::StdoutCapture out;
        EXPECT_EQ(dst, ZORSystem::ExpandEnvironment(dst, c.text));
        std::string printed = out.text();
        // This also ends the capture, which must happen before the next round starts another one.
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_STREQ(c.expected, dst) << c.text;
        EXPECT_EQ(c.out, printed) << c.text;
        EXPECT_EQ(c.err, errors) << c.text;
    }
    unsetenv("ZORTEST_V");
}

} // namespace
