// The midisong tool where data could be lost or a hostile file could take it down: each
// case runs the tool on small fixtures and checks its status, its one error line and that
// the folder is byte for byte as it was (an earlier output kept, nothing left). Cases:
// missing, empty, cut and wrong-type songs, a folder, hostile headers, a song over the
// size limit, an output onto the input (by name or link), a full device and a file-size
// limit, a folder the user cannot write, and a stopping signal during the write.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_faults.h"

namespace {

using namespace zor_tool_test;
using zor_test::ReadFile;
using zor_test::WriteFile;

std::string Be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A song of one track: `notes` notes on channel 1, one tick apart, with running status.
std::string Song(unsigned format, unsigned division, unsigned notes, uint32_t headerLength = 6) {
    std::string track;
    for (unsigned i = 0; i < notes; ++i)
        track += i == 0 ? std::string{0, char(0x90), 60, 100} : std::string{1, 60, char(i & 1)};
    track += std::string{0, char(0xFF), 0x2F, 0};
    return "MThd" + Be32(headerLength) + std::string{0, char(format), 0, 1} +
           std::string{char(division >> 8), char(division)} + "MTrk" +
           Be32(uint32_t(track.size())) + track;
}

Outcome Midisong(const std::vector<std::string>& args, RunOptions o = {}) {
    o.memoryLimitMb = 1024;
    return RunProgram(MIDISONG_TOOL, args, o);
}

class MidisongFaults : public ::testing::Test {
  protected:
    MidisongFaults() : dir_(true) {
        WriteFile("good.mid", Song(0, 96, 8));
        WriteFile("many.mid", Song(0, 96, 200));
        WriteFile("OUT.MID", "an earlier song");
        WriteFile("empty.mid", "");
        WriteFile("cut.mid", Song(0, 96, 8).substr(0, 12));
        WriteFile("text.mid", "just some text\n");
        fs::create_directories("sub");
        WriteFile("sub/inside.mid", Song(0, 96, 1));
        WriteFile("type2.mid", Song(2, 96, 8));
        WriteFile("header.mid", Song(0, 96, 8, 0xFFFFFFFF));
        WriteFile("div0.mid", Song(0, 0, 8));
        WriteFile("huge.mid", Song(0, 96, 8));
        fs::resize_file("huge.mid", (16u << 20) + 1);
        fs::create_symlink("good.mid", "link.mid");
        fs::create_hard_link("good.mid", "hard.mid");
    }
    zor_test::TempDir dir_;
};

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reason;
    int status = 1;
    rlim_t fileSizeLimit = 0;
};

TEST_F(MidisongFaults, BadSongsAndOutputsFailCleanlyAndChangeNothing) {
    const std::string notSmf = "cannot be played: not a Standard MIDI File";
    const std::vector<Case> cases = {
        {"missing", {"convert", "gone.mid", "OUT.MID"}, "'gone.mid': No such file or directory"},
        {"check: missing", {"check", "gone.mid"}, "'gone.mid': No such file or directory"},
        {"empty", {"convert", "empty.mid", "OUT.MID"}, "'empty.mid': " + notSmf},
        {"cut", {"convert", "cut.mid", "OUT.MID"}, "'cut.mid': " + notSmf},
        {"wrong type", {"check", "text.mid"}, "'text.mid': " + notSmf},
        {"folder", {"convert", "sub", "OUT.MID"}, "'sub': is a folder"},
        {"check: folder", {"check", "sub"}, "'sub': is a folder"},
        {"type 2", {"convert", "type2.mid", "OUT.MID"}, "'type2.mid': cannot be played: type 2"},
        {"header length", {"check", "header.mid"}, "'header.mid': cannot be played: damaged"},
        {"division 0", {"convert", "div0.mid", "OUT.MID"}, "cannot be played: time division 0"},
        {"over 16 MiB", {"convert", "huge.mid", "OUT.MID"}, "'huge.mid': larger than the 16 MiB"},
        {"onto the input", {"convert", "good.mid", "good.mid"}, "would overwrite the input"},
        {"onto the input by a link",
         {"convert", "good.mid", "link.mid"},
         "would overwrite the input"},
        {"onto the input by a hard link",
         {"convert", "hard.mid", "good.mid"},
         "would overwrite the input"},
        {"output is a folder", {"convert", "good.mid", "sub"}, "'sub': is a folder"},
        {"folder missing",
         {"convert", "good.mid", "nowhere/OUT.MID"},
         "'nowhere/OUT.MID': cannot be created: No such file or directory"},
        // About 600 bytes to write, more than the limit but less than the error line.
        {"file-size limit", {"convert", "many.mid", "OUT.MID"}, "File too large", 1, 300},
        {"archive name too long", {"convert", "good.mid", "MUCHTOOLONG.MID"}, "13 characters", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot before = TakeSnapshot();
        RunOptions o;
        o.fileSizeLimit = c.fileSizeLimit;
        const Outcome r = Midisong(c.args, o);
        EXPECT_TRUE(FailedCleanly(r, "midisong", c.reason, c.status));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(TakeSnapshot() == before);
    }
}

TEST_F(MidisongFaults, FullDeviceKeepsTheEarlierOutput) {
    // 400,000 notes: about 1.2 MB as type 0 onto a device of 1 MiB.
    WriteFile("long.mid", Song(0, 96, 400000));
    SmallDevice device("dev");
    if (!device.ok()) GTEST_SKIP() << "no small device: " << device.why();
    WriteFile("dev/LONG.MID", "an earlier song");
    const Snapshot before = TakeSnapshot();
    const Outcome r = Midisong({"convert", "long.mid", "dev/LONG.MID"});
    EXPECT_TRUE(FailedCleanly(r, "midisong", "No space left on device"));
    EXPECT_TRUE(TakeSnapshot() == before);
}

TEST_F(MidisongFaults, UnwritableFolderSaysSo) {
    fs::create_directories("ro");
    WriteFile("ro/OUT.MID", "an earlier song");
    ::chmod("ro", 0555);
    RunOptions o;
    if (geteuid() == 0) {
        // Root writes anywhere: the tool runs as nobody, who can read the fixtures.
        ::chmod(".", 0755);
        ::chmod("good.mid", 0644);
        o.asNobody = true;
    }
    const Snapshot before = TakeSnapshot();
    const Outcome r = Midisong({"convert", "good.mid", "ro/OUT.MID"}, o);
    EXPECT_TRUE(FailedCleanly(r, "midisong", "'ro/OUT.MID': cannot be created: Permission denied"));
    EXPECT_TRUE(TakeSnapshot() == before);
    ::chmod("ro", 0755);
}

TEST_F(MidisongFaults, StoppingSignalDuringTheWriteLeavesTheOldFileOrTheWholeNewOne) {
    // A long song (about 4 MB written) to give the signal time to arrive mid-write.
    WriteFile("long.mid", Song(0, 96, 1400000));
    ASSERT_EQ(Midisong({"convert", "long.mid", "LONG.MID"}).status, 0);
    RunOptions o;
    o.memoryLimitMb = 1024;
    ExpectSignalsLeaveOldOrWhole(MIDISONG_TOOL, {"convert", "long.mid", "LONG.MID"}, {"LONG.MID"},
                                 "LONG.MID.", o);
}

} // namespace
