// Scripts: recording frames, playing them back frame by frame, the end lines on the debug
// channel, empty, damaged and missing scripts, the stop-script event, live input during
// playback, oversized frame records, and pointer moves handed to the pointer device.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "events_fixture.h"

namespace {

using namespace evt_test;

// Fixture for the script tests. Most tests compare whole files, whole event lists or the whole
// debug text, so an extra event, byte or line fails them too.
class Script : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        // Ended() has this name built in, so the two must change together.
        std::strcpy(ZORSystem::AppName, "GAME");
    }
    // Builds the exact end line, newline included. The corrupt form differs only by the extra
    // word, so an equality check tells a normal end from a damaged one.
    std::string Ended(const char* name, bool corrupt = false) {
        return std::string("*** 'GAME' has finished playing ") + (corrupt ? "CORRUPT " : "") +
               "script file '" + name + "' ***\n";
    }
};

// Pins down the file format: a record is a skip (empty frames before it), an event count, then
// three words per event. The non-recordable event in the first frame leaves that frame empty for
// the recorder, hence skip 1, and it is absent from the second frame's count of 3.
TEST_F(Script, RecordsOnlyFramesWithDeviceEvents) {
    Start();
    ASSERT_EQ(ZOREvent::RecordFile("demo.rec"), ZOR_TRUE);
    EXPECT_EQ(File("demo.rec"), "");     // created empty
    ZOREvent::Trigger(0x80000100, 1, 1); // not recordable
    ZOREvent::Process();
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A), 'a', 0);
    ZOREvent::Trigger(0x80000100, 2, 2);
    ZOREvent::Trigger(0x20001, 0x00140010, 3);
    ZOREvent::Trigger(0x30002, 0, 1);
    ZOREvent::Process();
    ZOREvent::Process();
    EXPECT_EQ(File("demo.rec"), Words({1, 3, ZOR_KEY_DOWN(ZOR_KEY_A), 'a', 0, 0x20001, 0x00140010,
                                       3, 0x30002, 0, 1}));
    // The recording goes on: two empty frames before the next record.
    ZOREvent::Trigger(0x20004, 7, 8);
    ZOREvent::Process();
    EXPECT_EQ(File("demo.rec").size(), 8u + 36 + 8 + 12);
    // The first record takes 8 header bytes plus 3 events of 12, so the second starts at 44. The
    // skip starts again after each record: one Process without events lies between the two.
    EXPECT_EQ(File("demo.rec").substr(44), Words({1, 1, 0x20004, 7, 8}));
}

TEST_F(Script, FrameLostWhenTheFileCannotBeOpened) {
    Start();
    ASSERT_EQ(ZOREvent::RecordFile("lost.rec"), ZOR_TRUE);
    ZOREvent::Process(); // empty: counted
    // The file cannot be opened for appending: the frame is lost, the count stays.
    std::remove(dir_.file("lost.rec").c_str());
    // A directory of the same name makes opening for append fail; merely removing the file would
    // not, since appending creates it again.
    ASSERT_EQ(mkdir(dir_.file("lost.rec").c_str(), 0700), 0);
    ZOREvent::Trigger(0x20001, 1, 0);
    ZOREvent::Process();
    ASSERT_EQ(rmdir(dir_.file("lost.rec").c_str()), 0);
    ZOREvent::Trigger(0x20001, 2, 0);
    ZOREvent::Process();
    // Skip 1 is the empty first frame. The lost frame neither adds to the count nor resets it.
    EXPECT_EQ(File("lost.rec"), Words({1, 1, 0x20001, 2, 0}));
}

TEST_F(Script, PlaysBackFrameByFrame) {
    // Two records: one empty frame and then two events, followed by one event in the very next
    // frame.
    zor_test::WriteFile(dir_.file("demo.rec"), Words({1, 2, 0x10082, 'a', 0, 0x20002, 5, 1}) +
                                                   Words({0, 1, 0x30002, 0, 0}));
    Start();
    ASSERT_EQ(ZOREvent::PlayFile("demo.rec"), ZOR_TRUE);
    ZOREvent::Process(); // header read, skip 1: waits
    EXPECT_TRUE(Inner().empty());
    received.clear();
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x10082, 'a', 0}, {0x20002, 5, 1}}));
    received.clear();
    ZOREvent::Process(); // skip 0: this frame
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x30002, 0, 0}}));
    EXPECT_EQ(debugText, "");
    // The end is noticed only when the next header is looked for, one frame after the last record
    // was delivered. That is why the debug text is still empty just before this call.
    ZOREvent::Process();
    EXPECT_EQ(debugText, Ended("demo.rec"));
    // Playback is over: live input is taken again.
    received.clear();
    ZOREvent::Trigger(0x20001, 1, 1);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20001, 1, 1}}));
}

// Plays a recorded session back and compares it frame by frame, including a cheat event that no
// Trigger call sends.
TEST_F(Script, RecordingAndPlaybackGiveTheSameFrames) {
    Start();
    ZOREvent::AddCheat("go", 0x80000200, 4, 5);
    ASSERT_EQ(ZOREvent::RecordFile("round.rec"), ZOR_TRUE);
    std::vector<std::vector<Ev>> live;
    const unsigned keys[][2] = {{0, 0}, {ZOR_KEY_DOWN(ZOR_KEY_A), 'g'}, {0, 0},
                                {0, 0}, {ZOR_KEY_DOWN(ZOR_KEY_A), 'o'}, {0x101A8, ZOR_NO_CHAR}};
    for (auto& k : keys) {
        // A zero key stands for a frame without input. These rows give skips of 1, 2 and 0 before
        // the three recorded frames.
        if (k[0]) ZOREvent::Trigger(k[0], k[1], 0);
        ZOREvent::Process();
        live.push_back(Inner());
        received.clear();
    }
    ZOREvent::StopFile();
    ZOREvent::Deinit();

    Start();
    ZOREvent::AddCheat("go", 0x80000200, 4, 5);
    ASSERT_EQ(ZOREvent::PlayFile("round.rec"), ZOR_TRUE);
    for (size_t i = 0; i < live.size(); ++i) {
        ZOREvent::Trigger(0x20001, 9, 9); // live input: dropped during playback
        ZOREvent::Process();
        EXPECT_EQ(Inner(), live[i]) << "frame " << i;
        received.clear();
    }
    // The 'o' in frame 4 completes the cheat, whose event arrives in frame 5 ahead of that frame's
    // key. The shift flag was not passed to Trigger, which got 0.
    EXPECT_EQ(live.back(),
              (std::vector<Ev>{{0x80000200, 4, 5}, {0x101A8, ZOR_NO_CHAR, ZOR_MOD_SHIFT}}));
    EXPECT_EQ(debugText, "");
    ZOREvent::Process();
    EXPECT_EQ(debugText, Ended("round.rec"));
}

// A file ending where a header would begin is a normal end, not damage, even with no record at
// all. Process still returns 1, so the end of a script does not end the game.
TEST_F(Script, EmptyScriptEndsInTheFirstFrame) {
    zor_test::WriteFile(dir_.file("empty.rec"), "");
    Start();
    ASSERT_EQ(ZOREvent::PlayFile("empty.rec"), ZOR_TRUE);
    EXPECT_EQ(ZOREvent::Process(), 1);
    EXPECT_EQ(debugText, Ended("empty.rec"));
}

struct Damage {
    const char* what;
    std::string bytes;
    std::vector<Ev> delivered; // in the frame the damage is found
};

TEST_F(Script, DamagedScriptsEndWithTheCorruptLine) {
    // Damage means the file stops inside a record. In the first case the one complete event is
    // still delivered and the two stray bytes are not; a cut header delivers nothing.
    const Damage cases[] = {
        {"more events announced than held",
         Words({0, 3, 0x20001, 1, 2}) + "\x05\x06",
         {{0x20001, 1, 2}}},
        {"header cut inside the count", Words({0}) + "\x01\x00", {}},
        {"header cut inside the skip", std::string("\x02\x00", 2), {}},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        zor_test::WriteFile(dir_.file("bad.rec"), c.bytes);
        // The text is compared as a whole, so the previous case's end line must go first.
        debugText.clear();
        Start();
        ASSERT_EQ(ZOREvent::PlayFile("bad.rec"), ZOR_TRUE);
        ZOREvent::Process();
        EXPECT_EQ(Inner(), c.delivered);
        EXPECT_EQ(debugText, Ended("bad.rec", true));
        ZOREvent::Deinit();
        received.clear();
    }
}

// Of 300 announced events the first 256 are delivered, so the last one carries index 255. The
// other 44 must still be read from the file, or their words would be taken for the next header.
TEST_F(Script, OversizedFrameRecordKeepsTheFirst256) {
    std::string bytes = Words({0, 300});
    for (unsigned i = 0; i < 300; ++i)
        bytes += Words({0x20001, i, 0});
    bytes += Words({0, 1, 0x20002, 42, 0});
    zor_test::WriteFile(dir_.file("big.rec"), bytes);
    Start();
    ASSERT_EQ(ZOREvent::PlayFile("big.rec"), ZOR_TRUE);
    ZOREvent::Process();
    std::vector<Ev> inner = Inner();
    ASSERT_EQ(inner.size(), 256u);
    EXPECT_EQ(inner.back(), (Ev{0x20001, 255, 0}));
    received.clear();
    ZOREvent::Process(); // the excess was read: the next record follows in order
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20002, 42, 0}}));
    EXPECT_EQ(debugText, "");
}

// A failed PlayFile still ends the running recording: the event triggered afterwards reaches the
// handler but not rec.rec.
TEST_F(Script, PlayFileOfAMissingFile) {
    Start();
    ASSERT_EQ(ZOREvent::RecordFile("rec.rec"), ZOR_TRUE);
    EXPECT_EQ(ZOREvent::PlayFile("missing.rec"), ZOR_FALSE);
    ZOREvent::Trigger(0x20001, 1, 2);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20001, 1, 2}})); // not playing: live input
    EXPECT_EQ(File("rec.rec"), "");                         // not recording
    EXPECT_FALSE(Exists("missing.rec"));
    EXPECT_EQ(ZOREvent::PlayFile(nullptr), ZOR_FALSE);
    EXPECT_EQ(ZOREvent::RecordFile(nullptr), ZOR_FALSE);
}

// The wait left over from one.rec must not carry over. two.rec has skip 0, so its event is due in
// the very next frame.
TEST_F(Script, SecondPlayFileWhileWaitingStartsFromItsFirstRecord) {
    zor_test::WriteFile(dir_.file("one.rec"), Words({5, 1, 0x20001, 1, 0}));
    zor_test::WriteFile(dir_.file("two.rec"), Words({0, 1, 0x20001, 2, 0}));
    Start();
    ASSERT_EQ(ZOREvent::PlayFile("one.rec"), ZOR_TRUE);
    ZOREvent::Process(); // waiting 5 frames
    ASSERT_EQ(ZOREvent::PlayFile("two.rec"), ZOR_TRUE);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20001, 2, 0}}));
}

// The stop takes effect at the end of its frame: the event triggered after it is still recorded,
// while the stop itself is neither written nor delivered.
TEST_F(Script, StopScriptEndsRecordingAndIsNotWritten) {
    Start();
    ASSERT_EQ(ZOREvent::RecordFile("stop.rec"), ZOR_TRUE);
    ZOREvent::Trigger(0x20001, 1, 0);
    ZOREvent::Trigger(ZOR_EVENT_STOP_SCRIPT, ZOR_NO_CHAR, 0);
    ZOREvent::Trigger(0x20001, 2, 0);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20001, 1, 0}, {0x20001, 2, 0}}));
    EXPECT_EQ(File("stop.rec"), Words({0, 2, 0x20001, 1, 0, 0x20001, 2, 0}));
    ZOREvent::Trigger(0x20001, 3, 0);
    ZOREvent::Process();
    // 8 header bytes plus 2 events of 12, unchanged by the later frame.
    EXPECT_EQ(File("stop.rec").size(), 32u); // recording has ended
    // Without a script the stop-script key is an ordinary event.
    received.clear();
    ZOREvent::Trigger(ZOR_EVENT_STOP_SCRIPT, ZOR_NO_CHAR, 0);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_EVENT_STOP_SCRIPT, ZOR_NO_CHAR, 0}}));
}

TEST_F(Script, StopScriptDuringPlaybackIsTakenLive) {
    zor_test::WriteFile(dir_.file("long.rec"), Words({3, 1, 0x20001, 1, 0}));
    Start();
    ASSERT_EQ(ZOREvent::PlayFile("long.rec"), ZOR_TRUE);
    ZOREvent::Trigger(ZOR_EVENT_STOP_SCRIPT, ZOR_NO_CHAR, 0); // not dropped
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A), 'a', 0);       // dropped
    ZOREvent::Process();
    EXPECT_TRUE(Inner().empty());
    // With skip 3 the record would be due in the fourth frame. Five frames in total go past that
    // point, so an empty list proves playback stopped rather than still waiting.
    for (int i = 0; i < 4; ++i)
        ZOREvent::Process();
    EXPECT_TRUE(Inner().empty()); // playback has ended, without an end line
    EXPECT_EQ(debugText, "");
    ZOREvent::Trigger(0x20001, 5, 0);
    ZOREvent::Process();
    EXPECT_EQ(Inner(), (std::vector<Ev>{{0x20001, 5, 0}}));
}

// Quit is exempt from the dropping of live input: it reaches the handler and makes Process return
// 0 while the script is still waiting out its skip of 2.
TEST_F(Script, QuitDuringPlaybackIsHandedToTheHandler) {
    zor_test::WriteFile(dir_.file("q.rec"), Words({2, 1, 0x20001, 1, 0}));
    Start();
    ASSERT_EQ(ZOREvent::PlayFile("q.rec"), ZOR_TRUE);
    ZOREvent::Trigger(ZOR_EVENT_QUIT, 0, 0);
    EXPECT_EQ(ZOREvent::Process(), 0);
    EXPECT_EQ(Inner(), (std::vector<Ev>{{ZOR_EVENT_QUIT, 0, 0}}));
}

using Pointer = TestDevice<0x10001, 1>;
using Other = TestDevice<0x10002, 2>;

TEST_F(Script, PlayedPointerMovesMoveThePointer) {
    // The negative x checks that the sign survives packing. The second event, of another type,
    // must cause no command although it also carries a position.
    zor_test::WriteFile(dir_.file("ptr.rec"), Words({0, 2, 0x20001, ZOR_PTR_XY(-3, 40), 0, 0x20002,
                                                     ZOR_PTR_XY(1, 1), 1}));
    Start();
    HClass<IZORDevice> (*oldCreate)() = nullptr;
    HClass<IZORDevice> oldDevice;
    ASSERT_EQ(ZORDevice::Override(0x10002, Other::Make, oldCreate, oldDevice), ZOR_TRUE);
    ASSERT_EQ(ZORDevice::Override(0x10001, Pointer::Make, oldCreate, oldDevice), ZOR_TRUE);
    ASSERT_EQ(ZOREvent::PlayFile("ptr.rec"), ZOR_TRUE);
    // Leaves only the calls made during playback to compare.
    deviceLog.calls.clear();
    ZOREvent::Process();
    // A single call, on the device numbered 1: the one installed as 2 must receive nothing.
    EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{"Test 1 cmd 257 -3 40"}));
    EXPECT_EQ(Inner().size(), 2u);
    // Live moves do not command the pointer.
    ZOREvent::StopFile();
    deviceLog.calls.clear();
    // Playback had to be stopped first. The script's end is not yet noticed, so this move would be
    // dropped as live input and the check below would pass without testing anything.
    ZOREvent::Trigger(0x20001, ZOR_PTR_XY(5, 5), 0);
    ZOREvent::Process();
    EXPECT_TRUE(deviceLog.calls.empty());
}

// Checks both sides of the limit: 80 characters are refused by both calls, 79 are accepted.
TEST_F(Script, NamesLongerThan79CharactersAreRefused) {
    Start();
    const std::string longName(80, 'n');
    EXPECT_EQ(ZOREvent::RecordFile(longName.c_str()), ZOR_FALSE);
    EXPECT_EQ(ZOREvent::PlayFile(longName.c_str()), ZOR_FALSE);
    const std::string fits(79, 'n');
    EXPECT_EQ(ZOREvent::RecordFile(fits.c_str()), ZOR_TRUE);
    EXPECT_TRUE(Exists(fits));
}

// RecordFile creates its file at once, so a path with missing folders fails at the call and not at
// the first recorded frame.
TEST_F(Script, RecordFileThatCannotBeCreated) {
    Start();
    EXPECT_EQ(ZOREvent::RecordFile("no/such/folder.rec"), ZOR_FALSE);
}

} // namespace
