// The midisong tool, run as a program: its report of what a song holds and skips, refusing
// what cannot be played, and converting a type 1 song into a type 0 file that the kit's
// reader reads with the same events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../sound/kit/smf.h"
#include "smf_builder.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

// Runs the midisong program through a shell and judges it from outside, by its exit status and its
// text. Each test builds song bytes with SmfTrack and MakeSmf, puts them in the fixture's folder
// with Write, starts the tool with Tool and searches the returned ToolRun. The conversion tests
// then read the written file back, through ReadSmf or a second run of the tool. Across the tests,
// status 0 means done, 1 a song that cannot be read or played, and 2 arguments the tool does not
// accept.
struct ToolRun {
    int status;
    std::string out;
};

// Standard error is folded into the pipe, so warnings and errors land in the same text as the
// report. The pipe is read to its end before pclose, because a child with much to say would
// otherwise block on a full pipe. A status of -1 means that the shell did not start or did not
// exit normally.
ToolRun Tool(const std::string& args) {
    std::string command = std::string(MIDISONG_TOOL) + " " + args + " 2>&1";
    ToolRun r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    zor_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

class MidiSong : public ::testing::Test {
  protected:
    zor_test::TempDir dir_{true};
};

} // namespace

// At 250000 microseconds per quarter note and 100 ticks per quarter, the 400 ticks are 4 quarters,
// hence 1.000 s. Channel 9 in the data is reported as 10, since the tool counts channels from one.
// The text event counts as skipped; the tempo and end events do not.
TEST_F(MidiSong, CheckReportsTheSongAndWhatItSkips) {
    SmfTrack conductor, a;
    conductor.tempo(0, 250000).end();
    a.program(0, 9, 0).on(0, 9, 36).sysex(0, {1, 0xF7}).text(0, "x").off(400, 9, 36).end();
    Write(dir_.file("song.mid"), MakeSmf(1, 100, {conductor, a}));
    ToolRun r = Tool("check " + dir_.file("song.mid"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("type 1, 2 tracks, 100 ticks per quarter note, 400 ticks (1.000 s), "
                         "1 note, 1 tempo change, channels 10"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("skipped: 1 SysEx block\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipped: 1 meta events"), std::string::npos) << r.out;
}

// One unplayable song makes the status 1 for the whole run, yet the good one named before it still
// gets its report.
TEST_F(MidiSong, CheckRefusesWhatCannotBePlayed) {
    SmfTrack t;
    t.on(0, 0, 60).end(10);
    Write(dir_.file("pattern.mid"), MakeSmf(2, 96, {t}));
    Write(dir_.file("good.mid"), MakeSmf(0, 96, {t}));
    ToolRun r = Tool("check " + dir_.file("good.mid") + " " + dir_.file("pattern.mid"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find("midisong: error: '" + dir_.file("pattern.mid") + "': cannot be played: type 2"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("good.mid: type 0"), std::string::npos) << r.out;
    EXPECT_EQ(Tool("check").status, 2);
    EXPECT_EQ(Tool("check " + dir_.file("none.mid")).status, 1);
}

TEST_F(MidiSong, ConvertWritesTheSameEventsAsTypeZero) {
    SmfTrack conductor, a, b;
    conductor.tempo(0, 400000).tempo(300, 600000).end();
    // The SysEx block is dropped on conversion but its 3 ticks must not be: the note ends at 3 +
    // 100 = 103. Merging also has to work out new deltas, since the other track's note at ticks 20
    // to 30 falls inside this one.
    a.program(0, 0, 5).on(0, 0, 60).sysex(3, {1, 2, 0xF7}).off(100, 0, 60).end(500);
    b.on(20, 1, 40).off(10, 1, 40).end();
    std::vector<uint8_t> original = MakeSmf(1, 120, {conductor, a, b});
    original.resize(original.size() - 2); // the last track cut short
    Write(dir_.file("in.mid"), original);
    ToolRun r = Tool("convert " + dir_.file("in.mid") + " " + dir_.file("OUT.MID"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("warning: track 3"), std::string::npos) << r.out;

    zor_kit::SmfSong before, after;
    std::string error;
    ASSERT_TRUE(zor_kit::ReadSmf(original.data(), original.size(), before, error));
    std::string written = zor_test::ReadFile(dir_.file("OUT.MID"));
    ASSERT_TRUE(zor_kit::ReadSmf(written.data(), written.size(), after, error)) << error;
    EXPECT_EQ(after.format, 0u);
    EXPECT_TRUE(after.warnings.empty());
    EXPECT_EQ(after.sysexSkipped, 0u);
    // Must stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(after.events.size(), before.events.size());
    for (size_t i = 0; i < before.events.size(); ++i) {
        EXPECT_EQ(after.events[i].tick, before.events[i].tick);
        EXPECT_EQ(after.events[i].status, before.events[i].status);
        EXPECT_EQ(after.events[i].tempo, before.events[i].tempo);
    }
    // The trailing dot keeps OUT.MID itself from matching; only leftovers named after it, with
    // something added, would.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().rfind("OUT.MID.", 0), std::string::npos) << e.path();

    // Archive names hold 13 characters.
    r = Tool("convert " + dir_.file("in.mid") + " " + dir_.file("MUCHTOOLONG.MID"));
    // MUCHTOOLONG.MID has 15 characters. The name is refused as a wrong argument, not as a bad
    // song, and --force lifts the limit.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("13 characters"), std::string::npos) << r.out;
    EXPECT_EQ(
        Tool("convert --force " + dir_.file("in.mid") + " " + dir_.file("MUCHTOOLONG.MID")).status,
        0);
    // Nothing is written for a song that cannot be played.
    zor_test::WriteFile(dir_.file("junk.mid"), "junk");
    EXPECT_EQ(Tool("convert " + dir_.file("junk.mid") + " " + dir_.file("J.MID")).status, 1);
    EXPECT_FALSE(zor_platform::FileExists(dir_.file("J.MID").c_str()));
}

// A four-byte delta ends at 0x0FFFFFFF, or 268435455 ticks. The bytes FF FF FF 7F give that much
// to the text event, and the second note adds 1, which makes 268435456. A writer that dropped the
// text event without splitting the delta again would lose or garble the second note.
TEST_F(MidiSong, ConvertKeepsTheEventsAfterADeltaOverFourBytes) {
    // Two notes 0x10000000 ticks apart, the delta split by an empty text event.
    const std::vector<uint8_t> song = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0,    96,
        'M',  'T',  'r',  'k',  0,    0,    0,    19,   0x00, 0x90, 0x3C, 0x40, 0xFF, 0xFF,
        0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x01, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    Write(dir_.file("split.mid"), song);
    ToolRun r = Tool("convert " + dir_.file("split.mid") + " " + dir_.file("SPLIT.MID"));
    ASSERT_EQ(r.status, 0) << r.out;
    r = Tool("check " + dir_.file("SPLIT.MID"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("type 0, 1 track, 96 ticks per quarter note, 268435456 ticks"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2 notes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}
