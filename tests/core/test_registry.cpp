// The configuration registry on hand-made tyr.ini files: lookup rules, the rewrite
// byte for byte, writing back only after a change, a write that another process never
// sees half done, and where the file is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "test_support.h"

namespace {

using zor_test::ReadFile;
using zor_test::TempDir;
using zor_test::WriteFile;

// Sets the application name for one test and puts "System" back afterwards.
struct AppNameScope {
    explicit AppNameScope(const char* name) { std::strcpy(ZORSystem::AppName, name); }
    ~AppNameScope() { std::strcpy(ZORSystem::AppName, "System"); }
};

struct EnvScope {
    std::string name;
    std::string old;
    bool had;
    EnvScope(const char* n, const char* value) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        if (had) old = o;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvScope() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

std::string WithLineEnds(const std::string& lfText, const std::string& eol) {
    std::string out;
    for (char c : lfText) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

std::string Read(const char* section, const char* key, const char* def, const std::string& file,
                 unsigned* length = nullptr) {
    char buf[600];
    std::memset(buf, 0, sizeof buf);
    unsigned n = ZORSystem::GetRegistryString(section, key, def, buf, 599, file.c_str());
    if (length) *length = n;
    return buf;
}

// Destroys a registry the way its owner does: pointer out, handle cleared, object
// deleted (writing back), handle removed.
void Release(HClass<IZORRegistry>& h) {
    IZORRegistry* r = h.getPtr();
    ZORMemHandles::SetPtr(h.h, nullptr);
    delete r;
    ZORMemHandles::RemoveHandle(h.h);
}

// --- lookup ---

const char* const kLookupIni = "[System]\n"
                               "shared=fromSystem\n"
                               "emptyInApp=sys\n"
                               "onlySys=17\n"
                               "[Game]\n"
                               "shared=fromGame\n"
                               "emptyInApp=\n"
                               "volume = 5\n"
                               "bare\n"
                               "real=2.25\n";

class TwoLevelLookup : public ::testing::TestWithParam<const char*> {};

TEST_P(TwoLevelLookup, AppSectionThenSystem) {
    TempDir dir(true);
    EnvScope noZor("ZOR", nullptr);
    WriteFile(dir.file("tyr.ini"), WithLineEnds(kLookupIni, GetParam()));
    AppNameScope app("Game");
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"shared", "fromGame"}, // found in [Game]
        {"SHARED", "fromGame"}, // keys ignore case
        {"onlySys", "17"},      // only in [System]
        {"emptyInApp", "sys"},  // empty in [Game]: [System] answers
        {"volume", "dflt"},     // "volume " is another key
        {"volume ", " 5"},      // no trimming on either side
        {"bare", "dflt"},       // empty in [Game], absent in [System]
        {"missing", "dflt"},
    };
    for (const Case& c : cases) {
        char buf[80] = {};
        unsigned n = ZORSystem::GetRegistryString(c.key, "dflt", buf, 80);
        EXPECT_STREQ(c.expected, buf) << c.key;
        EXPECT_EQ(std::strlen(c.expected), n) << c.key;
    }
    EXPECT_EQ(17, ZORSystem::GetRegistryInt("onlySys", 3));
    EXPECT_EQ(3, ZORSystem::GetRegistryInt("volume", 3));
    EXPECT_EQ(0, ZORSystem::GetRegistryInt("shared", 3)); // found, atoi of a word
    // Explicit sections take no fallback; a found empty value is "" and a found line
    // without "=" is a key with the empty value.
    unsigned n = 99;
    EXPECT_EQ("", Read("Game", "emptyInApp", "d", dir.file("tyr.ini"), &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ("", Read("game", "BARE", "d", dir.file("tyr.ini")));
    EXPECT_EQ("d", Read("Game", "onlySys", "d", dir.file("tyr.ini")));

    HClass<IZORRegistry> h = ZORSystem::GetRegistry("tyr.ini");
    ASSERT_TRUE(h.isValid());
    EXPECT_FLOAT_EQ(2.25f, h->GetReal("real", 1.0f));
    EXPECT_FLOAT_EQ(1.0f, h->GetReal("volume", 1.0f));
    EXPECT_EQ(17, h->GetInt("onlySys", 0));
    EXPECT_EQ(-4, h->GetInt("System", "absent", -4));
    Release(h);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, TwoLevelLookup, ::testing::Values("\r\n", "\n"));

TEST(RegistryRead, BoundedCopyAndResult) {
    TempDir dir;
    std::string file = dir.file("t.ini");
    WriteFile(file, "[S]\r\nk=abcdef\r\n");
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // Three characters copied, no terminator, result 3.
    EXPECT_EQ(3u, ZORSystem::GetRegistryString("S", "k", "", buf, 3, file.c_str()));
    EXPECT_EQ(0, std::memcmp(buf, "abc#", 4));
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(6u, ZORSystem::GetRegistryString("S", "k", "", buf, 8, file.c_str()));
    EXPECT_STREQ("abcdef", buf);
    // The default goes through the same copy.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(2u, ZORSystem::GetRegistryString("S", "none", "xyz", buf, 2, file.c_str()));
    EXPECT_EQ(0, std::memcmp(buf, "xy#", 3));
}

TEST(RegistryRead, OnlyTheFirstOfDuplicateSections) {
    TempDir dir;
    std::string file = dir.file("t.ini");
    WriteFile(file, "[A]\r\nk=1\r\n[B]\r\nz=0\r\n[a]\r\nk=2\r\nj=3\r\n");
    EXPECT_EQ("1", Read("A", "k", "-", file));
    EXPECT_EQ("-", Read("A", "j", "-", file));
    EXPECT_EQ(-1, ZORSystem::GetRegistryInt("a", "j", -1, file.c_str()));
    ASSERT_EQ(1u, ZORSystem::WriteRegistryString("A", "j", "4", file.c_str()));
    EXPECT_EQ("[A]\r\nj=4\r\nk=1\r\n[B]\r\nz=0\r\n[a]\r\nk=2\r\nj=3\r\n", ReadFile(file));
}

TEST(RegistryRead, LongLinesComeInPieces) {
    TempDir dir;
    std::string file = dir.file("t.ini");
    // While looking for a header lines are read 119 characters at a time: the second
    // piece of this line is a header of its own.
    WriteFile(file, std::string(119, 'x') + "[S]\r\nk=1\r\n");
    EXPECT_EQ("1", Read("S", "k", "-", file));
    // Inside a section 511 at a time: the value is cut, and the rest is a key of its
    // own with the empty value.
    WriteFile(file, "[S]\r\nk=" + std::string(600, 'a') + "\r\n");
    EXPECT_EQ(std::string(509, 'a'), Read("S", "k", "-", file));
    EXPECT_EQ("", Read("S", std::string(91, 'a').c_str(), "-", file));
    // A rewrite copies such a line as several lines.
    ASSERT_EQ(1u, ZORSystem::WriteRegistryString("S", "new", "1", file.c_str()));
    EXPECT_EQ("[S]\r\nnew=1\r\nk=" + std::string(509, 'a') + "\r\n" + std::string(91, 'a') + "\r\n",
              ReadFile(file));
}

// --- rewrite ---

const char* const kWriteIni = "[System] ; main\n"
                              "memory=100\n"
                              "\n"
                              "[Game]\n"
                              "volume = 5\n"
                              "x=1\n"
                              "[Other] ; more\n"
                              "y=2\n";

struct WriteCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    const char* expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// Headers before the target are written as "[name]\r\n"; every other line keeps its
// text and gets "\r\n", whatever line end it had.
const WriteCase kWriteCases[] = {
    {"ReplaceInPlace", "Game", "x", "9",
     "[System]\r\nmemory=100\r\n\r\n[Game]\r\nvolume = 5\r\nx=9\r\n[Other] ; more\r\ny=2\r\n"},
    {"NewKeyRightAfterHeader", "Game", "volume", "7",
     "[System]\r\nmemory=100\r\n\r\n[Game]\r\nvolume=7\r\nvolume = 5\r\nx=1\r\n[Other] ; more\r\n"
     "y=2\r\n"},
    {"HeaderNameIgnoresCase", "GAME", "X", "3",
     "[System]\r\nmemory=100\r\n\r\n[Game]\r\nvolume = 5\r\nX=3\r\n[Other] ; more\r\ny=2\r\n"},
    {"TargetHeaderLosesItsTail", "System", "memory", "64",
     "[System]\r\nmemory=64\r\n\r\n[Game]\r\nvolume = 5\r\nx=1\r\n[Other] ; more\r\ny=2\r\n"},
    {"MissingSectionAppended", "New", "a", "b",
     "[System]\r\nmemory=100\r\n\r\n[Game]\r\nvolume = 5\r\nx=1\r\n[Other]\r\ny=2\r\n"
     "\r\n\r\n[New]\r\na=b\r\n"},
    {"NullValueDeletes", "Game", "x", nullptr,
     "[System]\r\nmemory=100\r\n\r\n[Game]\r\nvolume = 5\r\n[Other] ; more\r\ny=2\r\n"},
    {"NullValueInMissingSection", "Nope", "x", nullptr,
     "[System]\r\nmemory=100\r\n\r\n[Game]\r\nvolume = 5\r\nx=1\r\n[Other]\r\ny=2\r\n"
     "\r\n\r\n[Nope]\r\n"},
    {"NullKeyDropsSection", "Game", nullptr, nullptr,
     "[System]\r\nmemory=100\r\n\r\n[Other] ; more\r\ny=2\r\n"},
};

class Rewrite : public ::testing::TestWithParam<std::tuple<WriteCase, const char*>> {};

TEST_P(Rewrite, ByteForByte) {
    const WriteCase& c = std::get<0>(GetParam());
    TempDir dir;
    std::string file = dir.file("t.ini");
    WriteFile(file, WithLineEnds(kWriteIni, std::get<1>(GetParam())));
    EXPECT_EQ(1u, ZORSystem::WriteRegistryString(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(c.expected, ReadFile(file));
    if (c.key && c.value) {
        EXPECT_EQ(c.value, Read(c.section, c.key, "-", file));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rewrite,
                         ::testing::Combine(::testing::ValuesIn(kWriteCases),
                                            ::testing::Values("\r\n", "\n")),
                         [](const ::testing::TestParamInfo<Rewrite::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::strlen(std::get<1>(info.param)) == 2 ? "_CRLF" : "_LF");
                         });

TEST(RegistryWrite, EmptyFileGetsAppendedSection) {
    TempDir dir;
    std::string file = dir.file("t.ini");
    WriteFile(file, "");
    ASSERT_EQ(1u, ZORSystem::WriteRegistryString("S", "k", "v", file.c_str()));
    EXPECT_EQ("\r\n\r\n[S]\r\nk=v\r\n", ReadFile(file));
}

TEST(RegistryWrite, NumbersAndSlotsThroughTheObject) {
    TempDir dir(true);
    EnvScope noZor("ZOR", nullptr);
    AppNameScope app("Game");
    WriteFile("tyr.ini", "[Game]\r\nold=1\r\ngone=2\r\n[Snd]\r\nv=3\r\nw=4\r\n");
    HClass<IZORRegistry> h = ZORSystem::GetRegistry("tyr.ini");
    ASSERT_TRUE(h.isValid());
    IZORRegistry* r = h.getPtr();
    EXPECT_EQ(1, r->WriteInt("n", -42L));         // slot 5, in [AppName]
    EXPECT_EQ(1, r->WriteReal("Snd", "f", 1.5f)); // slot 12, "%f"
    EXPECT_EQ(1, r->WriteString("s", "text"));    // slot 6
    EXPECT_EQ(1, r->Remove("gone"));              // slot 7: key in [AppName]
    EXPECT_EQ(1, r->Remove("Snd", "w"));          // slot 15: key in the section
    EXPECT_EQ(-42, r->GetInt("n", 0));
    EXPECT_FLOAT_EQ(1.5f, r->GetReal("Snd", "f", 0.0f));
    // Nothing reaches the disk before the object goes.
    EXPECT_EQ("[Game]\r\nold=1\r\ngone=2\r\n[Snd]\r\nv=3\r\nw=4\r\n", ReadFile("tyr.ini"));
    Release(h);
    EXPECT_EQ("[Game]\r\ns=text\r\nn=-42\r\nold=1\r\n[Snd]\r\nf=1.500000\r\nv=3\r\n",
              ReadFile("tyr.ini"));
}

TEST(RegistryWrite, SectionObjectsCallTheNamedSlots) {
    TempDir dir;
    std::string file = dir.file("t.ini");
    WriteFile(file, "[Snd]\r\nv=3\r\nw=4\r\n");
    HClass<IZORRegistry> h = ZORSystem::GetRegistry(file.c_str());
    ASSERT_TRUE(h.isValid());
    HClass<ZORRegistrySection> s = h->GetSection("snd");
    ASSERT_TRUE(s.isValid());
    ZORRegistrySection* sec = s.getPtr();
    EXPECT_EQ(3, sec->GetInt("v", 0));
    char buf[16] = {};
    EXPECT_EQ(1u, sec->GetString("w", "", buf, 16));
    EXPECT_STREQ("4", buf);
    EXPECT_EQ(1, sec->WriteInt("v", 8L));
    EXPECT_EQ(1, sec->Remove("w"));
    EXPECT_EQ(1, sec->WriteString("z", "9"));
    EXPECT_FLOAT_EQ(8.0f, sec->GetReal("v", 0.0f));
    s.destroy();
    Release(h);
    EXPECT_EQ("[Snd]\r\nz=9\r\nv=8\r\n", ReadFile(file));
}

TEST(RegistryWrite, ReadOnlyUseLeavesTheFileAlone) {
    TempDir dir;
    std::string file = dir.file("t.ini");
    const std::string bytes = "[System]\nk=1\n[Game]\r\nx=2";
    WriteFile(file, bytes);
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(0, utime(file.c_str(), &old));
    HClass<IZORRegistry> h = ZORSystem::GetRegistry(file.c_str());
    ASSERT_TRUE(h.isValid());
    char buf[8];
    h->GetString("k", "", buf, 8);
    h->GetInt("Game", "x", 0);
    h->GetReal("nothing", 0.0f);
    Release(h);
    Read("Game", "x", "", file);
    ZORSystem::GetRegistryInt("System", "k", 0, file.c_str());
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(1000000000, st.st_mtime);
    EXPECT_EQ(bytes, ReadFile(file));
}

// --- where the file is opened ---

TEST(RegistryOpen, MissingFileIsCreatedEmpty) {
    TempDir dir;
    std::string file = dir.file("new.ini");
    EXPECT_EQ("d", Read("S", "k", "d", file));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0, st.st_size);
}

TEST(RegistryOpen, TyrIniFallsBackToTheZorFolder) {
    TempDir cwd(true);
    TempDir base;
    EnvScope zor("ZOR", base.path().c_str());
    std::string zorIni = base.path() + "/ZOR/DATA/tyr.ini";
    ASSERT_EQ(0, mkdir((base.path() + "/ZOR").c_str(), 0777));
    ASSERT_EQ(0, mkdir((base.path() + "/ZOR/DATA").c_str(), 0777));
    WriteFile(zorIni, "[System]\r\nwhere=zor\r\n");
    char buf[16] = {};
    EXPECT_EQ(3u, ZORSystem::GetRegistryString("where", "", buf, 16));
    EXPECT_STREQ("zor", buf);
    // The name is compared without regard to case; writes go to the file found.
    EXPECT_EQ("zor", Read("System", "where", "", "TYR.INI"));
    EXPECT_EQ(1u, ZORSystem::WriteRegistryString("k", "v"));
    EXPECT_EQ("[System]\r\nk=v\r\nwhere=zor\r\n", ReadFile(zorIni));
    struct stat st;
    EXPECT_NE(0, stat(cwd.file("tyr.ini").c_str(), &st)); // nothing created here
    // Without a file at either place it is created at the place tried last.
    std::remove(zorIni.c_str());
    EXPECT_EQ(0u, ZORSystem::GetRegistryString("where", "", buf, 16));
    EXPECT_EQ(0, stat(zorIni.c_str(), &st));
    EXPECT_NE(0, stat(cwd.file("tyr.ini").c_str(), &st));
}

TEST(RegistryOpen, TheCurrentFolderComesFirst) {
    TempDir cwd(true);
    TempDir base;
    EnvScope zor("ZOR", base.path().c_str());
    WriteFile("tyr.ini", "[System]\r\nwhere=here\r\n");
    char buf[16] = {};
    EXPECT_EQ(4u, ZORSystem::GetRegistryString("where", "", buf, 16));
    EXPECT_STREQ("here", buf);
}

// A write that does not reach the disk reports failure.
TEST(RegistryWrite, AFolderInPlaceOfTheFileFails) {
    TempDir dir;
    std::string folder = dir.file("conf.ini");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
    EXPECT_EQ(0u, ZORSystem::WriteRegistryString("S", "k", "v", folder.c_str()));
    std::string file = dir.file("ok.ini");
    EXPECT_EQ(1u, ZORSystem::WriteRegistryString("S", "k", "v", file.c_str()));
    EXPECT_EQ("\r\n\r\n[S]\r\nk=v\r\n", ReadFile(file));
}

// Another process (a second game reading the same tyr.ini) sees the old file or the new
// one, never an empty or half-written one.
TEST(RegistryWrite, AnotherProcessNeverSeesAHalfWrittenFile) {
    TempDir dir;
    const std::string file = dir.file("shared.ini");
    std::string text = "[S]\r\nk=0\r\n";
    for (int i = 0; i < 200; ++i)
        text += "line" + std::to_string(i) + "=some value to make the file longer\r\n";
    WriteFile(file, text);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 40; ++i)
            if (!ZORSystem::WriteRegistryString("S", "k", i % 2 ? "1" : "0", file.c_str()))
                _exit(1);
        _exit(0);
    }
    int bad = 0, reads = 0, status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        const std::string seen = ReadFile(file);
        ++reads;
        if (seen.size() != text.size()) ++bad;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

// The longest value a write accepts reads back whole; one byte more is refused and
// leaves the file as it was.
TEST(RegistryWrite, ValuesTheReaderCannotReturnWholeAreRefused) {
    TempDir dir;
    std::string file = dir.file("long.ini");
    WriteFile(file, "[S]\r\nold=1\r\n");
    for (std::string key : {"k", "a_longer_key"}) {
        size_t longest = 511 - 2 - 1 - key.size();
        std::string value(longest, 'v');
        EXPECT_EQ(1u, ZORSystem::WriteRegistryString("S", key.c_str(), value.c_str(), file.c_str()))
            << key;
        std::vector<char> buf(2000);
        EXPECT_EQ(unsigned(longest), ZORSystem::GetRegistryString("S", key.c_str(), "", buf.data(),
                                                                  int(buf.size()), file.c_str()));
        EXPECT_EQ(value, std::string(buf.data()));
        std::string before = ReadFile(file);
        std::string tooLong(longest + 1, 'w');
        EXPECT_EQ(0u,
                  ZORSystem::WriteRegistryString("S", key.c_str(), tooLong.c_str(), file.c_str()));
        EXPECT_EQ(before, ReadFile(file));
    }
    std::string thousand(1000, 'x');
    EXPECT_EQ(0u, ZORSystem::WriteRegistryString("S", "big", thousand.c_str(), file.c_str()));
}

} // namespace
