// Editing the archive tree and its console output: list with its paging, the hex dump,
// mkdir, del, newEntry, extract, add of disk files, and what save gives back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <zor/heap.h>
#include <zor/ufs.h>

#include "test_support.h"
#include "zor_platform.h"

namespace {

using zor_test::ReadFile;
using zor_test::StdoutCapture;
using zor_test::TempDir;
using zor_test::WriteFile;

using zor_test::StderrCapture;

// Keys for the pager: each call hands out the next one and counts.
std::string keys;
// Shared by NextKey and the tests. It keeps counting past the end of keys, so a test can compare
// it with the number of prompts it expects; SetUp resets both for each test.
int keysAsked = 0;
// Once keys is used up it answers -1. The cast to unsigned char keeps a byte such as 0xFF from
// turning into that same -1.
int NextKey() {
    int k = keysAsked < int(keys.size()) ? (unsigned char)keys[size_t(keysAsked)] : -1;
    ++keysAsked;
    return k;
}

// Splits at newlines and drops them. A final newline adds no empty element, so "a\nb\n" gives two
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

using zor_test::Block;

// Cuts the result to the count that read reports, with a negative count taken as 0. A short read
// therefore shows up as a shorter string, not as one padded with NULs.
std::string ReadAll(HClass<ZORFile> f, unsigned size) {
    std::string out(size, '\0');
    int got = f->read(out.data(), 1, int(size));
    out.resize(size_t(got > 0 ? got : 0));
    return out;
}

// A library on a fresh image "img.ufs" in a private folder that is also current.
class Edit : public ::testing::Test {
  protected:
    // As a member it is built before SetUp runs and destroyed after TearDown, so the folder
    // outlives the library that has its image there.
    TempDir dir{true};
    ZORUFSLib* lib = nullptr;

    void SetUp() override {
        keys.clear();
        keysAsked = 0;
        zor_platform::SetKeySource(NextKey);
        lib = new ZORUFSLib;
        ZORUFSLib::Lib = HClass<ZORUFSLib>(lib);
        // The image does not exist yet. open answers -1 for a missing file, which still counts as
        // true here.
        ASSERT_TRUE(lib->open("img.ufs"));
    }
    void TearDown() override {
        zor_platform::SetKeySource(nullptr);
        ZORUFSLib::Lib.destroy();
    }
    ZORUFSLib& L() { return *ZORUFSLib::Lib.getPtr(); }
    std::string Cwd() {
        char buf[512];
        L().getDirName(buf);
        return buf;
    }
    // Counts the records of the current directory. Below the root that includes the ".." parent
    // link, so a new folder already has 1.
    int Children() { return L().current->count(); }
};

// openBin needs an entry's place in the image. Neither a disk file nor a memory block has one
// until save has written it, whichever way it was added.
TEST_F(Edit, OpenBinOfAnAddedEntryWorksOnlyAfterSave) {
    WriteFile("disk.bin", "disk bytes");
    L().add("disk.bin", "DISK.BIN", 0);
    L().newEntry(Block("memory bytes"), 12, "MEM.BIN");
    EXPECT_FALSE(L().openBin("DISK.BIN").isValid());
    EXPECT_FALSE(L().openBin("MEM.BIN").isValid());
    L().save();
    for (auto [name, bytes] : {std::pair{"DISK.BIN", "disk bytes"}, {"MEM.BIN", "memory bytes"}}) {
        HClass<ZORFile> f = L().openBin(name);
        ASSERT_TRUE(f.isValid()) << name;
        EXPECT_EQ(ReadAll(f, L().getSize(name)), bytes);
        f.destroy();
    }
}

// 29 files and one folder make 30 children. Any key but space would not prove paging goes on: "q"
// stops after 23 lines, while space prints the other 7, too few for a second prompt.
TEST_F(Edit, ListPagesAfter23ChildLines) {
    for (int i = 0; i < 29; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "F%02d", i);
        L().newEntry(Block("x"), 1, name);
    }
    // The new folder is listed with nEntries 1 because of its parent link.
    L().mkdir("SUB");
    // "%-14s, size: %7ld, pos: " and the rest of the listing line of an unsaved entry.
    const std::regex fileLine("   F\\d\\d" + std::string(11, ' ') +
                              ", size: " + std::string(6, ' ') +
                              "1, pos: NOT SET, data: 0x[0-9A-F]{8,}, access: 1");
    struct Case {
        const char* keys;
        size_t childLines;
        int prompts;
    } cases[] = {{"q", 23, 1}, {" ", 30, 1}};
    for (const Case& c : cases) {
        keys = c.keys;
        keysAsked = 0;
        StdoutCapture out;
        L().list();
        std::vector<std::string> lines = Lines(out.text());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "DIRECTORY: 'IMG', nEntries: 30.");
        EXPECT_EQ(keysAsked, c.prompts) << c.keys;
        // Header, the children, and the prompt on a line of its own.
        ASSERT_EQ(lines.size(), 1 + c.childLines + 1) << c.keys;
        EXPECT_EQ(lines[1 + 23], "Press space to continue...");
        for (size_t i = 1; i <= c.childLines; ++i) {
            // Index 0 is the header and index 24 the prompt, so children 1 to 23 sit at their own
            // index and child 24 is found at 25.
            std::string line = lines[i < 24 ? i : i + 1];
            if (line.find("DIRECTORY") != std::string::npos)
                EXPECT_EQ(line, "   DIRECTORY: 'SUB', nEntries: 1.");
            else
                EXPECT_TRUE(std::regex_match(line, fileLine)) << line;
        }
    }
}

TEST_F(Edit, TypeDumpsSixteenBytesALine) {
    std::string bytes = "0123456789ABCDEF";
    // The length is given so that the string is built from exactly these four bytes. All of them
    // are unprintable and appear as dots in the text column.
    bytes += std::string("\x01\x02\x7f\xff", 4);
    L().newEntry(Block(bytes), int(bytes.size()), "H.BIN");
    StdoutCapture out;
    L().type("H.BIN");
    // The second row holds 4 bytes. Its 12 hex characters and 38 spaces fill the same 50 columns
    // as a full row, which keeps the text column aligned.
    EXPECT_EQ(out.text(),
              "Hex dump from entry: 'H.BIN'.\n"
              "0x00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  0123456789ABCDEF\n"
              "0x00000010  01 02 7f ff " +
                  std::string(38, ' ') + "....\n");
}

TEST_F(Edit, TypeOfAMissingEntryAndItsPaging) {
    {
        StdoutCapture out;
        L().type("NOPE");
        EXPECT_EQ(out.text(),
                  "\n\nERROR: ZORUFSDir::type, Entry: 'NOPE' is not member of this directory.\n\n");
    }
    // 480 bytes make 30 rows, enough to reach the prompt after row 23. The key "x" is not a space,
    // so the dump ends there with the title and 23 rows. Unlike list, type prompts on stderr.
    L().newEntry(Block(std::string(30 * 16, 'z')), 30 * 16, "BIG");
    keys = "x";
    StderrCapture err;
    StdoutCapture out;
    L().type("BIG");
    std::vector<std::string> lines = Lines(out.text());
    EXPECT_EQ(lines.size(), 1u + 23u);
    EXPECT_EQ(err.text(), "Press space to continue...\n");
}

TEST_F(Edit, DelOfAMissingNameChangesNothing) {
    L().newEntry(Block("a"), 1, "A");
    L().mkdir("D");
    // With verbose on, a deletion that wrongly went ahead has the chance to report itself, which
    // gives the empty stderr below more weight.
    L().verbose = 1;
    StderrCapture err;
    L().del("MISSING");
    L().del("MISSING", "D");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(Children(), 2);
}

// Deleting /A while /A/B is current would leave current pointing into a removed subtree. It has to
// move to the directory that held A, here the root.
TEST_F(Edit, DelOfADirectoryHoldingTheCurrentOneLeavesItsHolderCurrent) {
    L().mkdir("A");
    L().cd("A");
    L().mkdir("B");
    L().cd("B");
    L().del("A", "/");
    EXPECT_EQ(Cwd(), "/");
    EXPECT_EQ(Children(), 0);
    L().mkdir("C"); // the current directory is a real one
    EXPECT_EQ(Children(), 1);
}

TEST_F(Edit, MkdirReplacesADirectoryWithItsContent) {
    L().mkdir("D");
    L().cd("D");
    L().newEntry(Block("1"), 1, "ONE");
    EXPECT_EQ(Children(), 2); // the parent link and ONE
    L().cd("..");
    L().mkdir("D");
    L().cd("D");
    EXPECT_EQ(Cwd(), "/D");
    // Only the parent link is left, so ONE went with the old folder. The cd that follows checks
    // that the new link leads to the root.
    EXPECT_EQ(Children(), 1);
    L().cd("..");
    EXPECT_EQ(Cwd(), "/");
}

// A new entry starts with an access count of 1 and getData raises it to 2. Two unloads bring it to
// 0, yet the block must stay, since save has no other source for these bytes.
TEST_F(Edit, InMemoryDataSurvivesItsLastUnload) {
    L().newEntry(Block("only copy"), 9, "NEW");
    HAny<void> data = L().getData("NEW");
    ASSERT_TRUE(data.isValid());
    L().unload(data); // 2 -> 1
    L().unload(data); // 1 -> 0: the entry has no place in the image yet
    EXPECT_EQ(L().getAccess("NEW"), 0);
    L().save();
    HClass<ZORFile> f = L().openBin("NEW");
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(ReadAll(f, 9), "only copy");
    f.destroy();
}

TEST_F(Edit, ExtractWritesTheDataAndReportsWhatFails) {
    L().newEntry(Block("payload"), 7, "P.BIN");
    L().verbose = 1;
    {
        StderrCapture err;
        L().extract("P.BIN", "out.bin");
        EXPECT_EQ(err.text(), "Extracting file: 'P.BIN' as file: 'out.bin'.\n");
    }
    EXPECT_EQ(ReadFile("out.bin"), "payload");
    // Without a target name the entry's own name is used for the file.
    L().extract("P.BIN");
    EXPECT_EQ(ReadFile("P.BIN"), "payload");
    // The exact match below covers both calls: the uncreatable path gives the one error, and the
    // missing entry prints nothing on stdout and creates no file.
    StdoutCapture out;
    L().extract("P.BIN", "no/such/folder/x");
    L().extract("MISSING", "m.bin");
    EXPECT_EQ(out.text(), "\n\nERROR: Cannot create file: 'no/such/folder/x'.\n\n");
    EXPECT_FALSE(zor_platform::FileExists("m.bin"));
}

TEST_F(Edit, AddOfAMissingPathPrintsAndAddsNothing) {
    StdoutCapture out;
    L().add("nothing-here", nullptr, 0);
    EXPECT_EQ(out.text(), "\n\nERROR: File(s) or directory: 'nothing-here' not found.\n\n");
    EXPECT_EQ(Children(), 0);
}

TEST_F(Edit, AddOfAFolderTakesEverythingBelowItOnce) {
    ::mkdir("T", 0777);
    ::mkdir("T/sub", 0777);
    WriteFile("T/a.txt", "A");
    WriteFile("T/sub/b.txt", "BB");
    WriteFile("T/sub/empty", "");
    ASSERT_EQ(::symlink("..", "T/sub/loop"), 0); // back to T
    // A link is skipped only when it leads back to a folder that is being added around it. This
    // one leads to a sibling, so its content is stored a second time under T/again.
    ASSERT_EQ(::symlink("sub", "T/again"), 0);   // a second way to sub: a plain copy
    L().add("T", "T", 0);
    // Adding a folder must leave the current directory where it was.
    EXPECT_EQ(Cwd(), "/");
    L().save();
    struct Want {
        const char* path;
        unsigned size;
    } files[] = {{"T/a.txt", 1}, {"T/sub/b.txt", 2}, {"T/sub/empty", 0}, {"T/again/b.txt", 2}};
    // getSize also gives 0 for an unknown name, so T/sub/empty is really confirmed by the count of
    // 3 further down.
    for (const Want& w : files)
        EXPECT_EQ(L().getSize(w.path), w.size) << w.path;
    L().cd("T/sub");
    EXPECT_EQ(Cwd(), "/T/sub");
    EXPECT_EQ(Children(), 3); // "..", b.txt, empty: the looping link is not followed
    L().cd("/T/again");
    EXPECT_EQ(Children(), 3); // the same: its "loop" also leads back to T
}

// Non-zero flags are reported as not implemented, through the fatal stop.
using zor_test::FastClock;

TEST_F(Edit, AddWithFlagsIsReported) {
    WriteFile("f.bin", "x");
    // The block runs in a child process, so the changed clock and the redirection do not reach
    // later tests. EXPECT_EXIT matches stderr only, hence stdout is sent there first.
    EXPECT_EXIT(
        {
            zor_platform::SetClock(FastClock);
            dup2(2, 1);
            L().add("f.bin", "F", 1);
        },
        ::testing::ExitedWithCode(1), "Flags not supported now");
}

} // namespace
