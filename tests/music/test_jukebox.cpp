// The jukebox: an inserted song interrupts the current one, which starts again from its
// beginning; repeat mode and the queue it blocks; halt and continue; the finished flag
// read once; songs that are missing or not playable.
#include "music_world.h"

namespace {

using music_test::MusicWorld;
using music_test::Song;

// Four archive songs for the queue: A lasts 0.5 s, B 1.0 s, C 0.3 s, and BAD.MID is no MIDI file.
// The tests tell the songs apart by kit slot, which goes by the order of loading: the first song
// played gets slot 0, the next slot 1.
class JukeBox : public MusicWorld {
  protected:
    void SetUp() override {
        Archive({ufs_test::File("A.MID", Song(0.5)), ufs_test::File("B.MID", Song(1.0, {1})),
                 ufs_test::File("C.MID", Song(0.3, {2})), ufs_test::File("BAD.MID", "junk")});
        StartBoth();
    }
    // StopAll empties the queue first, so that Continue finds no song to start. Continue is needed
    // because a halted jukebox would queue the next test's songs without starting them.
    void TearDown() override {
        ZORMusic::StopAll();
        if (ZORMusicJukeBox::IsHalted()) ZORMusicJukeBox::Continue();
    }
    // The jukebox takes a writable char pointer, so the literal is copied into a string first.
    static void Play(const char* name, unsigned mode) {
        std::string n = name;
        ZORMusicJukeBox::Play(n.data(), mode);
    }
};

} // namespace

TEST_F(JukeBox, InsertedSongInterruptsAndTheFirstStartsAgainFromItsBeginning) {
    Play("B.MID", 0);
    ASSERT_TRUE(Playing(0));
    Run(0.3);
    ZORMusicJukeBox::Play("A.MID", 0); // a literal name
    EXPECT_FALSE(Playing(0)) << "B stopped";
    EXPECT_TRUE(Playing(1)) << "A plays";
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), 0);
    Run(0.45);
    EXPECT_TRUE(Playing(1));
    Run(0.1);
    EXPECT_FALSE(Playing(1));
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 1u) << "A was retired";
    EXPECT_TRUE(Playing(0)) << "B again";
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), -1);
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), 0) << "once";
    // From its beginning (it restarted less than 0.05 s ago): the whole second.
    Run(0.9);
    EXPECT_TRUE(Playing(0));
    Run(0.2);
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 0u);
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), -1);
}

TEST_F(JukeBox, RepeatReplacesTheQueueAndBlocksWhatComesBehind) {
    Play("B.MID", 0);
    // Mode 2 replaces the queue and repeats; mode 3 below repeats as well but appends. Mode 0 puts
    // a song in front without repeat.
    Play("A.MID", 2); // B is retired, A repeats
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 1u);
    EXPECT_TRUE(Playing(1));
    Play("C.MID", 3); // appended behind A, into the slot B left
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 2u);
    EXPECT_TRUE(Playing(1));
    EXPECT_FALSE(Playing(0));
    // Three seconds in all, six times the length of A, so A has to start again several times while
    // C waits.
    for (int i = 0; i < 6; ++i) {
        Run(0.5);
        EXPECT_FALSE(Playing(0)) << "C never plays while A repeats";
        EXPECT_EQ(ZORMusicJukeBox::IsDone(), 0);
    }
    ZORMusicJukeBox::Drop();
    EXPECT_TRUE(Playing(0)) << "C starts when A is dropped";
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 1u);
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), 0) << "a drop does not count as finished";
    Run(0.1);
    EXPECT_TRUE(Playing(0)) << "C repeats too (mode 3)";
}

TEST_F(JukeBox, HaltThenProcessChangesNothingAndContinueStartsFromTheBeginning) {
    Play("B.MID", 0);
    Run(0.5);
    ZORMusicJukeBox::Halt();
    EXPECT_EQ(ZORMusicJukeBox::IsHalted(), -1);
    EXPECT_FALSE(Playing(0));
    Run(2.0);
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), 0);
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 1u);
    // Play while halted queues without starting.
    Play("A.MID", 0);
    EXPECT_FALSE(Playing(1));
    // A was put in front of B, so the drop removes A and leaves B as the song that Continue
    // starts.
    ZORMusicJukeBox::Drop();
    EXPECT_FALSE(Playing(0));

    ZORMusicJukeBox::Continue();
    EXPECT_EQ(ZORMusicJukeBox::IsHalted(), 0);
    EXPECT_TRUE(Playing(0));
    // B had already played 0.5 s before the halt. Had it gone on from there, it would have ended
    // after another 0.5 s.
    Run(0.95);
    EXPECT_TRUE(Playing(0)) << "the whole second again";
    Run(0.1);
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), -1);
}

TEST_F(JukeBox, MissingSongsAreQueuedSilently) {
    // Without repeat: retired by the next Process.
    Play("NONE.MID", 0);
    // A missing song has a place in the queue but takes no kit slot.
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 0u);
    ZORMusicJukeBox::Process();
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), -1);

    // With repeat: it blocks the queue until dropped.
    Play("NONE.MID", 2);
    Play("C.MID", 3);
    Run(1.0);
    // C is loaded into slot 0, as the missing song in front of it holds none.
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), 0);
    ZORMusicJukeBox::Drop();
    EXPECT_TRUE(Playing(0));
}

TEST_F(JukeBox, UnplayableSongPrintsTheKitsText) {
    zor_test::StdoutCapture out;
    Play("BAD.MID", 0);
    EXPECT_EQ(out.text(), "ZOR Init Song: song data is not a playable MIDI file.\n");
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 0u);
    EXPECT_EQ(ZORUFSLib::Lib->getAccess("BAD.MID", "/CDDATA/SOUNDS"), 0) << "data given back";
    ZORMusicJukeBox::Process();
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), -1);
}

TEST_F(JukeBox, DeinitEmptiesTheQueueAndGivesTheDataBack) {
    Play("B.MID", 0);
    Play("A.MID", 3);
    // A queued song keeps an access on its archive data, seen here as a count above zero; it has
    // to fall back to zero when the queue is emptied.
    EXPECT_GT(ZORUFSLib::Lib->getAccess("B.MID", "/CDDATA/SOUNDS"), 0);
    ZORMusic::Deinit();
    EXPECT_EQ(ZORMusic::IsOn(), 0);
    EXPECT_EQ(ZORUFSLib::Lib->getAccess("B.MID", "/CDDATA/SOUNDS"), 0);
    EXPECT_EQ(ZORUFSLib::Lib->getAccess("A.MID", "/CDDATA/SOUNDS"), 0);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1) << "digital sound keeps its reference";
}
