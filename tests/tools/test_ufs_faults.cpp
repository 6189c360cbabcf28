// The ufs tool where data could be lost: each case runs the tool as a separate process
// (through the shared runner, tool_faults.h) on a small fixture and checks that it either
// does the whole job or fails with a clear message and leaves the image byte for byte as
// it was. Cases: names equal but for case, long names, nesting depth, short files, a full
// device, a folder the user cannot write, signals during a save, a file that cannot be
// read, two editors at once, extraction over symbolic links, broken links, positions past
// the end and past 2 and 4 GiB (sparse files), limits checked up front, the load banner
// in a pipe and damaged images; then the fault table (missing, empty, truncated and
// wrong-type images, folders, hostile tables, outputs onto the image, full devices, an
// unwritable folder, within 1 GiB) and signals during an extract.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "tool_faults.h"

namespace {

namespace fs = std::filesystem;
using zor_test::ReadFile;
using zor_test::TempDir;
using zor_test::WriteFile;

using zor_tool_test::FailedCleanly;
using zor_tool_test::Outcome;
using zor_tool_test::RunOptions;
using zor_tool_test::Snapshot;
using zor_tool_test::TakeSnapshot;

// Runs the tool with `args` in the current folder.
Outcome RunTool(const std::vector<std::string>& args, const RunOptions& o = {}) {
    return zor_tool_test::RunProgram(UFS_TOOL, args, o);
}

// The same within 1 GiB of memory. The engine reserves its heap at start-up (most of the
// free memory, up to 1 GiB, unless tyr.ini says otherwise), so the folders of these runs
// hold a tyr.ini that asks for 256 MiB.
Outcome RunLimited(const std::vector<std::string>& args, RunOptions o = {}) {
    o.memoryLimitMb = 1024;
    return zor_tool_test::RunProgram(UFS_TOOL, args, o);
}
const char kSmallHeap[] = "[System]\r\nmemory=262144\r\n";

pid_t StartTool(const std::vector<std::string>& args) {
    return zor_tool_test::StartProgram(UFS_TOOL, args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Files left beside `image` by a save.
int Leftovers(const std::string& folder, const std::string& image) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(image + ".save", 0) == 0) ++n;
    return n;
}

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 24);
    }
    return s;
}

// A small image made by the tool, with one folder of files.
void MakeImage(const std::string& image) {
    fs::create_directories("base");
    WriteFile("base/one.bin", Bytes(3000, 1));
    WriteFile("base/two.txt", "second");
    ASSERT_EQ(RunTool({"create", image}).status, 0);
    ASSERT_EQ(RunTool({"add", image, "base", "--as", "B"}).status, 0);
}

// The last line of a text.
std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

class UfsFaults : public ::testing::Test {
  protected:
    UfsFaults() : dir_(true) {}
    TempDir dir_;
};

// --- names ---

TEST_F(UfsFaults, NamesEqualButForCaseAreRefusedOrMadeUnique) {
    MakeImage("a.ufs");
    fs::create_directories("src");
    WriteFile("src/READ.ME", "upper");
    WriteFile("src/read.me", "lower");
    const std::string before = ReadFile("a.ufs");
    Outcome r = RunTool({"add", "a.ufs", "src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "'src/READ.ME' and 'src/read.me'")) << r.err;
    EXPECT_EQ(ReadFile("a.ufs"), before);

    r = RunTool({"add", "a.ufs", "src", "--long-names", "shorten"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "'src/read.me' stored as 'read~1.me'")) << r.err;
    ASSERT_EQ(RunTool({"extract", "a.ufs", "/src", "-o", "out"}).status, 0);
    EXPECT_EQ(ReadFile("out/READ.ME"), "upper");
    EXPECT_EQ(ReadFile("out/read~1.me"), "lower");
}

TEST_F(UfsFaults, LongNamesRefusedSkippedOrShortened) {
    ASSERT_EQ(RunTool({"create", "a.ufs"}).status, 0);
    fs::create_directories("doc/a_rather_long_folder");
    WriteFile("doc/short.txt", "s");
    WriteFile("doc/a_very_long_file_name.html", "long one");
    WriteFile("doc/a_very_long_file_name.css", "long two");
    WriteFile("doc/a_rather_long_folder/x", "inside");
    const std::string before = ReadFile("a.ufs");
    Outcome r = RunTool({"add", "a.ufs", "doc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "longer than 13 bytes")) << r.err;
    EXPECT_EQ(ReadFile("a.ufs"), before);

    r = RunTool({"add", "a.ufs", "doc", "--long-names", "skip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "skipped 'doc/a_very_long_file_name.html'")) << r.err;
    EXPECT_TRUE(Contains(r.err, "skipped 'doc/a_rather_long_folder'")) << r.err;
    Outcome list = RunTool({"list", "a.ufs", "-r"});
    EXPECT_EQ(list.out, "         -  /doc/\n         1  /doc/short.txt\n");

    r = RunTool({"add", "a.ufs", "doc", "--long-names", "shorten"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(RunTool({"extract", "a.ufs", "/doc", "-o", "out"}).status, 0);
    // Every stored name fits and is unique; every file came through under one of them.
    std::multiset<std::string> contents;
    int found = 0;
    for (const auto& e : fs::recursive_directory_iterator("out")) {
        std::string n = e.path().filename().string();
        EXPECT_LE(n.size(), 13u) << n;
        if (e.is_regular_file()) contents.insert(ReadFile(e.path().string()));
        ++found;
    }
    EXPECT_EQ(found, 5);
    EXPECT_EQ(contents, (std::multiset<std::string>{"s", "long one", "long two", "inside"}));
    for (const char* from : {"doc/a_very_long_file_name.html", "doc/a_very_long_file_name.css",
                             "doc/a_rather_long_folder"})
        EXPECT_TRUE(Contains(r.err, std::string("'") + from + "' stored as '")) << r.err;
}

TEST_F(UfsFaults, NestingTheReaderCannotReadIsRefused) {
    ASSERT_EQ(RunTool({"create", "a.ufs"}).status, 0);
    std::string deep, deeper;
    for (int i = 0; i < 256; ++i)
        deep += "/d";
    deeper = deep + "/d";
    const std::string before = ReadFile("a.ufs");
    Outcome r = RunTool({"mkdir", "a.ufs", deeper, "-p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "deeper than 256 levels")) << r.err;
    EXPECT_EQ(ReadFile("a.ufs"), before);
    r = RunTool({"mkdir", "a.ufs", deep, "-p"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RunTool({"list", "a.ufs", deep}).status, 0);

    // A disk tree one level too deep for the folder it goes into.
    std::string tree = "t";
    for (int i = 0; i < 256; ++i)
        tree += "/d";
    fs::create_directories(tree);
    WriteFile(tree + "/f", "x");
    const std::string now = ReadFile("a.ufs");
    r = RunTool({"add", "a.ufs", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "deeper than 256 levels")) << r.err;
    EXPECT_EQ(ReadFile("a.ufs"), now);
}

TEST_F(UfsFaults, OnlyAMissingOrEmptyFileIsANewImage) {
    WriteFile("f", "x");
    WriteFile("short.ufs", "abc");
    Outcome r = RunTool({"add", "short.ufs", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "not an image (3 bytes")) << r.err;
    EXPECT_EQ(ReadFile("short.ufs"), "abc");
    WriteFile("empty.ufs", "");
    ASSERT_EQ(RunTool({"add", "empty.ufs", "f"}).status, 0);
    EXPECT_EQ(RunTool({"list", "empty.ufs"}).out, "         1  /f\n");
}

TEST_F(UfsFaults, BrokenLinksAreSkippedWithAWarning) {
    ASSERT_EQ(RunTool({"create", "a.ufs"}).status, 0);
    fs::create_directories("src");
    WriteFile("src/real", "real");
    fs::create_symlink("nowhere", "src/dangling");
    Outcome r = RunTool({"add", "a.ufs", "src"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "skipped 'src/dangling': a symbolic link that leads nowhere"))
        << r.err;
    EXPECT_EQ(RunTool({"list", "a.ufs", "/src"}).out, "         4  /src/real\n");
}

TEST_F(UfsFaults, AFileThatCannotBeAddedChangesNothing) {
    MakeImage("a.ufs");
    fs::create_directories("src");
    WriteFile("src/a", "a");
    ASSERT_EQ(mkfifo("src/pipe", 0666), 0);
    const std::string before = ReadFile("a.ufs");
    Outcome r = RunTool({"add", "a.ufs", "src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "'src/pipe': not a plain file or a folder")) << r.err;
    EXPECT_EQ(ReadFile("a.ufs"), before);
    EXPECT_EQ(Leftovers(".", "a.ufs"), 0);
}

// --- saves that cannot be done ---

// A device without room for the new image: the save stops before it writes anything and
// the image stays whole. On a small tmpfs where the test may mount one, and always under
// a file-size limit, which refuses writes the same way.
TEST_F(UfsFaults, AFullDeviceLeavesTheImageWhole) {
    WriteFile("big", Bytes(3 << 20, 7));
    for (int variant = 0; variant < 2; ++variant) {
        std::string folder = variant == 0 ? "small" : ".";
        RunOptions o;
        std::unique_ptr<zor_tool_test::SmallDevice> device;
        if (variant == 0) {
            device = std::make_unique<zor_tool_test::SmallDevice>(folder, "size=4m");
            if (!device->ok()) {
                std::printf("[ SKIPPED  ] tmpfs case: cannot mount here (%s)\n",
                            device->why().c_str());
                continue;
            }
        } else {
            o.fileSizeLimit = 2 << 20;
        }
        const std::string image = folder + "/a.ufs";
        ASSERT_EQ(RunTool({"create", image}).status, 0);
        WriteFile("small.bin", Bytes(1 << 20, 3));
        ASSERT_EQ(RunTool({"add", image, "small.bin"}).status, 0);
        const std::string before = ReadFile(image);
        Outcome r = RunTool({"add", image, "big"}, o);
        EXPECT_EQ(r.status, 1) << variant;
        EXPECT_TRUE(Contains(LastLine(r.err), "could not be saved and is left unchanged")) << r.err;
        EXPECT_EQ(ReadFile(image), before) << variant;
        EXPECT_EQ(Leftovers(folder, "a.ufs"), 0) << variant;
        Outcome list = RunTool({"list", image});
        EXPECT_EQ(list.out, "   1048576  /small.bin\n") << variant;
    }
}

// A folder the user cannot write: no new image can be made beside the image, so the save
// is refused unless in place was asked for.
TEST_F(UfsFaults, AFolderThatCannotBeWrittenRefusesUnlessInPlace) {
    fs::create_directories("ro");
    WriteFile("ro/f", "data");
    WriteFile("add.txt", "added");
    chmod(".", 0755);
    chmod("add.txt", 0644);
    ASSERT_EQ(RunTool({"create", "ro/a.ufs"}).status, 0);
    ASSERT_EQ(RunTool({"add", "ro/a.ufs", "ro/f"}).status, 0);
    chmod("ro/a.ufs", 0666);
    RunOptions o;
    if (geteuid() == 0) {
        o.asNobody = true; // root writes anywhere: the check runs as an ordinary user
        chmod(dir_.path().c_str(), 0755);
        chmod("ro", 0755);
    } else {
        chmod("ro", 0555);
    }
    const std::string before = ReadFile("ro/a.ufs");
    Outcome r = RunTool({"add", "ro/a.ufs", "add.txt"}, o);
    if (r.status == 126) GTEST_SKIP() << "cannot change to an ordinary user here";
    EXPECT_EQ(r.status, 1);
    // The engine's report (on standard error, before it) says why, the tool's last line what
    // it means; standard output holds nothing.
    EXPECT_TRUE(Contains(r.err, "saving in place is not allowed")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(LastLine(r.err), "could not be saved and is left unchanged")) << r.err;
    EXPECT_EQ(ReadFile("ro/a.ufs"), before);
    r = RunTool({"--in-place", "add", "ro/a.ufs", "add.txt"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    chmod("ro", 0755);
    EXPECT_EQ(RunTool({"list", "ro/a.ufs"}).out, "         4  /f\n         5  /add.txt\n");
}

// SIGINT, SIGTERM and SIGHUP while the new image is being written: the tool ends by the
// signal, the new file is gone and the image is the old one.
TEST_F(UfsFaults, SignalsDuringASaveLeaveNoCopy) {
    WriteFile("big", Bytes(48 << 20, 5));
    int stopped = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove("a.ufs");
        MakeImage("a.ufs");
        const std::string before = ReadFile("a.ufs");
        RunOptions o;
        o.signal = sig;
        o.waitFor = "a.ufs.save";
        Outcome r = RunTool({"add", "a.ufs", "big"}, o);
        EXPECT_EQ(Leftovers(".", "a.ufs"), 0) << sig;
        const bool old = ReadFile("a.ufs") == before;
        if (r.status == 128 + sig)
            ++stopped;
        else
            EXPECT_EQ(r.status, 0) << sig;
        if (r.status != 128 + sig || !old) {
            // The save finished (or was stopped after its rename): the new image is whole.
            EXPECT_EQ(RunTool({"extract", "a.ufs", "big", "-o", "back"}).status, 0);
            EXPECT_EQ(ReadFile("back"), ReadFile("big"));
            fs::remove("back");
        }
    }
    std::printf("%d of 3 saves stopped by the signal while writing\n", stopped);
}

// A copy left by a save that was killed outright is removed by the next editor, which
// holds the lock; a file that only looks similar stays.
TEST_F(UfsFaults, TheNextEditorRemovesCopiesOfKilledSaves) {
    MakeImage("a.ufs");
    WriteFile("a.ufs.saveAb12Cd", "partial copy");
    WriteFile("a.ufs.saved", "someone's file");
    WriteFile("x", "x");
    ASSERT_EQ(RunTool({"add", "a.ufs", "x"}).status, 0);
    EXPECT_FALSE(fs::exists("a.ufs.saveAb12Cd"));
    EXPECT_EQ(ReadFile("a.ufs.saved"), "someone's file");
}

// --- two editors ---

TEST_F(UfsFaults, TwoEditorsAtOnceBothKeepTheirChange) {
    MakeImage("a.ufs");
    for (int round = 0; round < 4; ++round) {
        std::vector<pid_t> pids(2);
        for (int i = 0; i < 2; ++i) {
            std::string name = "r" + std::to_string(round) + "_" + std::to_string(i);
            WriteFile(name, Bytes(size_t(2 << 20), unsigned(round * 2 + i)));
            pids[i] = StartTool({"add", "a.ufs", name});
        }
        for (pid_t p : pids)
            EXPECT_EQ(zor_tool_test::WaitProgram(p), 0);
    }
    Outcome list = RunTool({"list", "a.ufs"});
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(Contains(list.out, "/r" + std::to_string(round) + "_" + std::to_string(i)))
                << list.out;
}

// An editor that finds the image locked waits; when the holder replaces the image (as a
// save does), the waiting editor works on the new one.
TEST_F(UfsFaults, AWaitingEditorWorksOnTheImageThatReplacedTheLockedOne) {
    MakeImage("a.ufs");
    WriteFile("mine", "mine");
    WriteFile("theirs", "theirs");
    int held = ::open("a.ufs", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    pid_t pid = StartTool({"add", "a.ufs", "mine"});
    // The holder's change: a new image put in place by a rename.
    fs::copy_file("a.ufs", "other.ufs");
    ASSERT_EQ(RunTool({"add", "other.ufs", "theirs"}).status, 0);
    fs::rename("other.ufs", "a.ufs");
    ::close(held);
    EXPECT_EQ(zor_tool_test::WaitProgram(pid), 0);
    Outcome list = RunTool({"list", "a.ufs"});
    EXPECT_TRUE(Contains(list.out, "/theirs")) << list.out;
    EXPECT_TRUE(Contains(list.out, "/mine")) << list.out;
}

// --- extracting ---

TEST_F(UfsFaults, ExtractReplacesLinksInsteadOfWritingThroughThem) {
    MakeImage("a.ufs");
    fs::create_directories("out/B");
    fs::create_directories("elsewhere");
    WriteFile("outside.txt", "keep me");
    fs::create_symlink("../../outside.txt", "out/B/two.txt");
    fs::create_symlink("../elsewhere", "out/B2");
    ASSERT_EQ(RunTool({"mkdir", "a.ufs", "/B2"}).status, 0);
    WriteFile("f", "in B2");
    ASSERT_EQ(RunTool({"add", "a.ufs", "f", "-t", "/B2"}).status, 0);
    Outcome r = RunTool({"extract", "a.ufs", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile("outside.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink("out/B/two.txt"));
    EXPECT_EQ(ReadFile("out/B/two.txt"), "second");
    EXPECT_FALSE(fs::is_symlink("out/B2"));
    EXPECT_EQ(ReadFile("out/B2/f"), "in B2");
    EXPECT_FALSE(fs::exists("elsewhere/f"));
    // One entry to a named target that is a link.
    fs::create_symlink("outside.txt", "one");
    ASSERT_EQ(RunTool({"extract", "a.ufs", "/B/one.bin", "-o", "one"}).status, 0);
    EXPECT_EQ(ReadFile("outside.txt"), "keep me");
    EXPECT_EQ(ReadFile("one"), Bytes(3000, 1));
}

// A hand-made image: one root record per entry, data written at the given positions (a
// sparse file where they lie far out).
void WriteImageWith(const std::string& path,
                    const std::vector<std::tuple<std::string, uint32_t, std::string>>& entries,
                    uint32_t claimedExtra = 0) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    auto u32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[size_t(i)] = char(v >> (8 * i));
        return s;
    };
    std::string head = u32(uint32_t(entries.size() * 24));
    for (const auto& [name, position, data] : entries) {
        std::string rec = u32(uint32_t(data.size()) + claimedExtra) + u32(position);
        std::string field(14, '\0');
        field.replace(0, name.size(), name);
        head += rec + field + char(0) + char(0);
    }
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    for (const auto& [name, position, data] : entries) {
        if (!data.empty()) {
            ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(position)), ssize_t(data.size()));
        }
    }
    ::close(fd);
}

TEST_F(UfsFaults, PositionsPastTheEndAreDamageNotWrongBytes) {
    for (uint32_t position : {0x7FFFFFF0u, 0x80000000u, 0xF0000000u}) {
        WriteImageWith("bad.ufs", {{"OK", 28, "fine"}});
        // The entry claims data far past the end of the 32-byte file.
        int fd = ::open("bad.ufs", O_WRONLY);
        unsigned char rec[8] = {16, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            rec[4 + i] = (unsigned char)(position >> (8 * i));
        ASSERT_EQ(pwrite(fd, rec, 8, 4), 8);
        ::close(fd);
        Outcome r = RunTool({"extract", "bad.ufs", "OK", "-o", "got"});
        EXPECT_EQ(r.status, 1) << std::hex << position;
        EXPECT_TRUE(Contains(r.err, "damaged image")) << r.err;
        EXPECT_FALSE(fs::exists("got") && fs::file_size("got") > 0);
        EXPECT_EQ(RunTool({"dump", "bad.ufs", "OK"}).status, 1);
    }
}

// Entries stored past 2 GiB and across 4 GiB in a sparse image read back exactly, one by
// one and all together; an add that would grow the image past what the format can
// address is refused before it changes anything.
TEST_F(UfsFaults, ImagesPastTwoAndFourGiBReadBackExactly) {
    const std::string a = Bytes(70000, 11), b = Bytes(0x300, 12), c = Bytes(100, 13);
    WriteImageWith("big.ufs",
                   {{"C", 4 + 3 * 24, c}, {"PAST2G", 0x80000010u, a}, {"PAST4G", 0xFFFFFE00u, b}});
    if (fs::file_size("big.ufs") < 0x100000000ull) GTEST_SKIP() << "no sparse files of 4 GiB here";
    for (auto [name, want] :
         {std::pair<const char*, const std::string*>{"PAST2G", &a}, {"PAST4G", &b}, {"C", &c}}) {
        Outcome r = RunTool({"extract", "big.ufs", name, "-o", std::string("one_") + name});
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_TRUE(ReadFile(std::string("one_") + name) == *want) << name;
    }
    ASSERT_EQ(RunTool({"extract", "big.ufs", "-o", "all"}).status, 0);
    EXPECT_TRUE(ReadFile("all/PAST2G") == a);
    EXPECT_TRUE(ReadFile("all/PAST4G") == b);
    Outcome list = RunTool({"list", "big.ufs", "--engine"});
    EXPECT_TRUE(Contains(list.out, "pos: 4294966784")) << list.out;

    // An add lays the image out again without the gaps: everything stays, the image shrinks.
    WriteFile("more", "x");
    Outcome r = RunTool({"add", "big.ufs", "more"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(fs::file_size("big.ufs"), 100000u);
    ASSERT_EQ(RunTool({"extract", "big.ufs", "-o", "again"}).status, 0);
    EXPECT_TRUE(ReadFile("again/PAST2G") == a);
    EXPECT_TRUE(ReadFile("again/PAST4G") == b);
    EXPECT_EQ(ReadFile("again/more"), "x");
}

// An add that would grow the image past what the format can address is refused before
// anything changes (a sparse disk file of 4 GiB - 256 bytes next to what is stored).
TEST_F(UfsFaults, AnImagePastFourGiBIsRefusedUpFront) {
    MakeImage("a.ufs");
    int fd = ::open("huge", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(0xFFFFFF00ull)), 0);
    ::close(fd);
    const std::string before = ReadFile("a.ufs");
    Outcome r = RunTool({"add", "a.ufs", "huge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "at most 4 GiB - 1")) << r.err;
    EXPECT_EQ(ReadFile("a.ufs"), before);
    EXPECT_EQ(Leftovers(".", "a.ufs"), 0);
    // One byte more than an entry can hold is refused as a file.
    fd = ::open("huge", O_WRONLY);
    ASSERT_EQ(ftruncate(fd, off_t(0x100000000ull)), 0);
    ::close(fd);
    r = RunTool({"add", "a.ufs", "huge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "too big for an image entry")) << r.err;
}

// --- limits ---

// More files than the engine has handles for: refused at once, naming the limit.
TEST_F(UfsFaults, TooManyFilesForOneAddAreRefusedUpFront) {
    ASSERT_EQ(RunTool({"create", "a.ufs"}).status, 0);
    fs::create_directories("many");
    for (int i = 0; i < 33000; ++i) {
        int fd = ::open(("many/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0666);
        ::close(fd);
    }
    const std::string before = ReadFile("a.ufs");
    Outcome r = RunTool({"add", "a.ufs", "many"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "engine handles")) << r.err;
    EXPECT_EQ(ReadFile("a.ufs"), before);
}

// A file bigger than the whole engine heap is streamed into the image at the save.
TEST_F(UfsFaults, FilesBiggerThanTheHeapAreAdded) {
    WriteFile("tyr.ini", "[System]\r\nmemory=4096\r\n");
    WriteFile("huge", Bytes(12 << 20, 21));
    ASSERT_EQ(RunTool({"create", "a.ufs"}).status, 0);
    Outcome r = RunTool({"add", "a.ufs", "huge"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(RunTool({"extract", "a.ufs", "huge", "-o", "back"}).status, 0);
    EXPECT_TRUE(ReadFile("back") == ReadFile("huge"));
}

// --- scripts ---

TEST_F(UfsFaults, APipedListingHoldsOnlyTheListing) {
    MakeImage("a.ufs");
    Outcome r = RunTool({"list", "a.ufs", "-r"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "         -  /B/\n      3000  /B/one.bin\n         6  /B/two.txt\n");
}

TEST_F(UfsFaults, ADamagedImageEndsWithTheToolsLineAtOnce) {
    WriteFile("trunc.ufs", std::string("\x30\x00\x00\x00", 4) + std::string(30, 'x'));
    WriteFile("random.ufs", Bytes(5000, 99));
    for (const char* image : {"trunc.ufs", "random.ufs"}) {
        auto t0 = std::chrono::steady_clock::now();
        Outcome r = RunTool({"list", image});
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.status, 1) << image;
        EXPECT_EQ(LastLine(r.err), std::string("ufs: error: '") + image + "': damaged image")
            << r.err;
        EXPECT_LT(seconds, 4.0) << image;
    }
}

namespace faults {

// --- the fault table: each case runs in a fresh copy of one fixture, fails with one error
// line naming the reason, prints nothing on standard output and leaves every file of the
// folder as it was, with nothing new ---

std::string Record(const std::string& name, uint32_t size, uint32_t position, char type) {
    std::string r(24, '\0');
    for (int i = 0; i < 4; ++i) {
        r[size_t(i)] = char(size >> (8 * i));
        r[size_t(4 + i)] = char(position >> (8 * i));
    }
    r.replace(8, name.size(), name);
    r[23] = type;
    return r;
}

std::string Header(uint32_t rootSize) {
    return Record("", rootSize, 0, 0).substr(0, 4);
}

// An image of `n` empty files in the root, written in the format directly.
std::string ManyEntries(uint32_t n) {
    std::string image = Header(n * 24);
    image.reserve(4 + size_t(n) * 24);
    for (uint32_t i = 0; i < n; ++i)
        image += Record("f" + std::to_string(i), 0, 0xFFFFFFFFu, 0);
    return image;
}

// The fixture: a.ufs (the folder B with two files, an entry named "a.ufs" like the image,
// and an entry of 3 MiB), a link to it, damaged and hostile images, a
// folder named like an image and a folder nobody may write.
void MakeFixture() {
    WriteFile("tyr.ini", kSmallHeap);
    fs::create_directories("base");
    WriteFile("base/one.bin", Bytes(3000, 1));
    WriteFile("base/two.txt", "second");
    WriteFile("payload", "payload");
    WriteFile("bigsrc", Bytes(3 << 20, 2));
    ASSERT_EQ(RunTool({"create", "a.ufs"}).status, 0);
    ASSERT_EQ(RunTool({"add", "a.ufs", "base", "--as", "B"}).status, 0);
    ASSERT_EQ(RunTool({"add", "a.ufs", "payload", "--as", "a.ufs"}).status, 0);
    ASSERT_EQ(RunTool({"add", "a.ufs", "bigsrc", "--as", "big"}).status, 0);
    fs::remove_all("base");
    fs::remove("payload");
    fs::remove("bigsrc");
    fs::create_symlink("a.ufs", "sym.ufs");
    fs::create_directory_symlink(".", "here");
    WriteFile("empty.ufs", "");
    WriteFile("trunc.ufs", ReadFile("a.ufs").substr(0, 40));
    WriteFile("text.ufs", "hello, this is no image\n");
    fs::create_directories("folder.ufs");
    WriteFile("many.ufs", ManyEntries(100000));
    // A folder whose table is the root's own table.
    WriteFile("loop.ufs", Header(24) + Record("L", 24, 4, 1));
    // A root that claims 4 GiB of records.
    WriteFile("huge.ufs", Header(0xFFFFFFF0u) + Record("f", 0, 0xFFFFFFFFu, 0));
    WriteFile("add.txt", "x");
    fs::create_directories("ro");
    for (const auto& e : fs::recursive_directory_iterator("."))
        if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    ::chmod("ro", 0555);
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
    rlim_t fileSizeLimit = 0;
    bool asNobody = false;    // the unwritable folder: as nobody when root
    bool smallDevice = false; // "small" is a full 1 MiB device
};

const Case kCases[] = {
    {"missing image", {"list", "none.ufs"}, "'none.ufs': no such image"},
    {"missing image to extract", {"extract", "none.ufs", "-o", "out"}, "no such image"},
    {"empty image", {"extract", "empty.ufs", "x", "-o", "got"}, "no such entry or folder"},
    {"truncated image", {"extract", "trunc.ufs", "-o", "out"}, "'trunc.ufs': damaged image"},
    {"wrong type", {"list", "-r", "text.ufs"}, "'text.ufs': damaged image"},
    {"folder as image", {"list", "folder.ufs"}, "'folder.ufs': is a folder, not an image"},
    {"folder as image to extract", {"extract", "folder.ufs", "-o", "out"}, "is a folder"},
    {"100,000 entries listed", {"list", "-r", "many.ufs"}, "100000 files and 0 folders, more than"},
    {"100,000 entries extracted", {"extract", "many.ufs", "-o", "out"}, "can load at once"},
    {"100,000 entries added to", {"add", "many.ufs", "add.txt"}, "can load at once"},
    {"a folder looping to the root", {"extract", "loop.ufs", "-o", "out"}, "damaged image"},
    {"a root of 4 GiB of records", {"list", "-r", "huge.ufs"}, "damaged image"},
    {"entry onto the image",
     {"extract", "a.ufs", "/B/one.bin", "-o", "a.ufs"},
     "'a.ufs': the output would overwrite the input 'a.ufs'"},
    {"entry onto a link to the image",
     {"extract", "a.ufs", "/B/two.txt", "-o", "sym.ufs"},
     "'sym.ufs': the output would overwrite the input"},
    {"entry onto a second name of the image",
     {"extract", "a.ufs", "big", "-o", "second.ufs"},
     "'second.ufs': the output would overwrite the input"},
    {"entry onto the image by its path",
     {"extract", "a.ufs", "a.ufs", "-o", "here/a.ufs"},
     "'here/a.ufs': the output would overwrite the input"},
    {"tree with an entry named like the image",
     {"extract", "a.ufs", "-o", "."},
     "'./a.ufs': the output would overwrite the input 'a.ufs'"},
    {"tree through a link to the image's folder",
     {"extract", "a.ufs", "/", "-o", "here"},
     "'here/a.ufs': the output would overwrite the input"},
    {"entry past the file-size limit",
     {"extract", "a.ufs", "big", "-o", "got"},
     "'got': reserving 3145728 bytes: File too large",
     1 << 20},
    {"tree past the file-size limit",
     {"extract", "a.ufs", "/", "-o", "out"},
     "'out/big': reserving 3145728 bytes: File too large",
     1 << 20},
    {"entry onto a full device",
     {"extract", "a.ufs", "big", "-o", "small/got"},
     "No space left on device",
     0,
     false,
     true},
    {"tree onto a full device",
     {"extract", "a.ufs", "-o", "small/out"},
     "No space left on device",
     0,
     false,
     true},
    {"entry into an unwritable folder",
     {"extract", "a.ufs", "/B/one.bin", "-o", "ro/got"},
     "'ro/got': cannot be created: Permission denied",
     0,
     true},
    {"tree into an unwritable folder",
     {"extract", "a.ufs", "/B", "-o", "ro"},
     "cannot be created: Permission denied",
     0,
     true},
};

TEST(UfsFaultTable, EveryFaultEndsInOneLineAndChangesNothing) {
    TempDir dir(true);
    ::chmod(dir.path().c_str(), 0755); // reachable for nobody
    fs::create_directories("fixture");
    fs::current_path("fixture");
    MakeFixture();
    fs::current_path("..");
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "case" + std::to_string(n++);
        fs::copy("fixture", folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ::chmod(folder.c_str(), 0755);
        fs::current_path(folder);
        fs::create_hard_link("a.ufs", "second.ufs"); // a copy keeps no hard links
        std::unique_ptr<zor_tool_test::SmallDevice> device;
        bool run = true;
        if (c.smallDevice) {
            device = std::make_unique<zor_tool_test::SmallDevice>("small", "size=1m");
            // Most of the device taken, so that the 3 MiB entry cannot fit.
            if (device->ok()) WriteFile("small/filler", Bytes(512 << 10, 3));
            run = device->ok();
            if (!run) std::printf("[ SKIPPED  ] %s: %s\n", c.name, device->why().c_str());
        }
        RunOptions o;
        o.fileSizeLimit = c.fileSizeLimit;
        if (c.asNobody && geteuid() == 0) o.asNobody = true;
        if (run) {
            const Snapshot before = TakeSnapshot();
            Outcome r = RunLimited(c.args, o);
            if (r.status == 126 && o.asNobody) {
                std::printf("[ SKIPPED  ] %s: cannot change to an ordinary user\n", c.name);
            } else {
                EXPECT_TRUE(FailedCleanly(r, "ufs", c.reason));
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(TakeSnapshot() == before) << "the folder changed";
            }
        }
        device.reset();
        fs::current_path("..");
        fs::remove_all(folder);
    }
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT while an entry is being extracted: the tool ends by
// the signal and leaves no piece of the output; a run the signal came too late for has
// written the whole entry.
TEST(UfsFaultTable, ASignalMidExtractLeavesNoPiece) {
    TempDir dir(true);
    WriteFile("tyr.ini", kSmallHeap);
    const std::string big = Bytes(24 << 20, 4);
    WriteFile("big", big);
    ASSERT_EQ(RunTool({"create", "a.ufs"}).status, 0);
    ASSERT_EQ(RunTool({"add", "a.ufs", "big"}).status, 0);
    fs::remove("big");
    int stopped = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        fs::remove("got");
        const Snapshot before = TakeSnapshot();
        RunOptions o;
        o.signal = sig;
        o.waitFor = "got.save";
        Outcome r = RunLimited({"extract", "a.ufs", "big", "-o", "got"}, o);
        if (r.status == 128 + sig) {
            ++stopped;
            // Nothing, or (stopped after the rename, before the tool ended) the whole file.
            Snapshot whole = before;
            whole["got"] = big;
            const Snapshot now = TakeSnapshot();
            EXPECT_TRUE(now == before || now == whole) << "a piece of the output was left";
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(ReadFile("got") == big);
            EXPECT_EQ(Leftovers(".", "got"), 0);
        }
    }
    std::printf("%d of 4 extracts stopped by the signal while writing\n", stopped);
}

// The refusal is only for images the engine cannot load: one of 65,000 entries, close to
// the limit, is listed whole.
TEST(UfsFaultTable, AnImageTheEngineCanLoadIsListedWhole) {
    TempDir dir(true);
    WriteFile("tyr.ini", kSmallHeap);
    WriteFile("many.ufs", ManyEntries(65000));
    Outcome r = RunLimited({"list", "many.ufs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = zor_tool_test::Lines(r.out);
    ASSERT_EQ(lines.size(), 65000u);
    EXPECT_EQ(lines.front(), "         0  /f0");
    EXPECT_EQ(lines.back(), "         0  /f64999");
}

} // namespace faults

} // namespace
