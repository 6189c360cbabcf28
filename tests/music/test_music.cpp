// Music start-up and the song values: both Init forms with their messages, music off,
// the registered list, per-song operations, StopAll, channel stealing with two songs.
#include <zor/sound.h>

#include "kit_mixer.h"
#include "kit_timer.h"

#include "music_world.h"

namespace {

using music_test::MusicWorld;
using music_test::Song;
using zor_test::StderrCapture;
using zor_test::StdoutCapture;

// Checks ZORMusic in two stages: starting it from tyr.ini or from explicit arguments, and then
// working with song values once it runs. Start-up tests write the settings, call Init under
// Capture and compare the result, the console text, IsOn and the timer's reference count. Song
// tests call StartBoth first, since Loaded needs an open driver, and then move the fake clock with
// Run. Music state is shared by the whole process, so the base class shuts music down after each
// test. A result of -1 is the library's true; several song calls answer 1 instead when music is
// on, which tells real work from the shortcut taken while it is off.
class Music : public MusicWorld {};

using Console = zor_test::Console<signed char>;

template <class F> Console Capture(F f) {
    return zor_test::CaptureConsole(f);
}

// A value holding a kit song made from bytes (as the jukebox makes them from the archive).
ZORMusic Loaded(const std::string& bytes) {
    ZORMusic m;
    // Any slot number the kit hands out replaces the 99, so slot 0 in the value is a real answer
    // and not a leftover.
    unsigned h = 99;
    EXPECT_EQ(zor_kit::MidiInitSong(bytes.data(), unsigned(bytes.size()), nullptr, h), 0);
    m.song = int(h);
    return m;
}

} // namespace

TEST_F(Music, WithoutADeviceIdMusicStaysOffAndEverythingReturnsTrue) {
    Ini("[MIDI]\nDeviceName  = Test synth\nDevicePort  = 0x330\n");
    Console c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(ZORMusic::IsOn(), 0);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);

    ZORMusic m;
    // No such song was loaded. The handle shows that the calls return before they touch it: free
    // would otherwise set it to -1, as it does when music is on.
    m.song = 2;
    EXPECT_EQ(m.play(), -1);
    EXPECT_EQ(m.stop(), -1);
    EXPECT_EQ(m.isDone(), -1);
    EXPECT_EQ(m.isValid(), -1);
    EXPECT_EQ(m.mute(1), -1);
    EXPECT_EQ(m.pause(1), -1);
    EXPECT_EQ(m.resume(), -1);
    EXPECT_EQ(m.alterTempo(200), -1);
    EXPECT_EQ(m.setVolume(10), -1);
    EXPECT_EQ(m.free(), -1);
    EXPECT_EQ(m.song, 2) << "nothing was done";
    EXPECT_EQ(ZORMusic::Reset(), -1);
    EXPECT_EQ(ZORMusic::SetVolume(7), -1);
    EXPECT_EQ(ZORMusic::GetVolume(), 255) << "not stored while off";
    EXPECT_EQ(ZORMusic::SetChannelStealing(1), -1);
    EXPECT_EQ(ZORMusic::StopAll(), -1);
    EXPECT_EQ(ZORMusic::Deinit(), -1);
}

// The blanks before "=" are part of the key that is looked up, so "DeviceID=" does not match. The
// outcome is the same as with no device ID at all: success, silence and music off.
TEST_F(Music, KeysWithoutTheirBlanksAreNotFound) {
    Ini("[MIDI]\nDeviceName=Test synth\nDeviceID=0xA00A\nDevicePort=0x330\n");
    Console c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(ZORMusic::IsOn(), 0);
}

TEST_F(Music, DeviceIdWithoutPortIsNoLegalConfiguration) {
    Ini("[MIDI]\nDeviceName  = Test synth\nDeviceID    = 0xA00A\n");
    Console c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.result, 0);
    // Two blanks stand before the name because the value keeps the one that follows "=" in
    // tyr.ini.
    EXPECT_EQ(c.out, "ZOR Music Settings: No legal configuration specified for  Test synth.\n");
    EXPECT_EQ(ZORMusic::IsOn(), 0);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
}

TEST_F(Music, InitFromTheConfigurationTakesTheTimerAndNamesTheDevice) {
    Ini(Midi());
    Console c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "");
    // The name as read, with the blank after "=".
    EXPECT_EQ(c.err, "Device:  Test synth, Port: 330h\n");
    EXPECT_EQ(ZORMusic::IsOn(), -1);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    EXPECT_TRUE(zor_kit::MidiDriverOpen());
    // Digital sound is off: the synthesizer has an output of its own.
    EXPECT_EQ(zor_kit::MidiOutputRate(), 44100u);

    // A second start changes nothing.
    c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.err, "");
    // The repeated start took no second timer reference, so the single Deinit below is enough to
    // bring the count to 0.
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);

    EXPECT_EQ(ZORMusic::Deinit(), -1);
    EXPECT_EQ(ZORMusic::IsOn(), 0);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    EXPECT_FALSE(zor_kit::MidiDriverOpen());
}

// Nothing else drives the output here, so music registers the one timer event that mixes it. The
// clock moves 600 ms in steps of 1 ms, enough to end the 0.5 s song, and 0.6 s at 44100 Hz is
// 26460 frames. The margin of 1200 frames, about 27 ms, allows for mixing that happens only when
// the timer event comes due.
TEST_F(Music, WithDigitalSoundOffMusicTicksTheNullOutputItself) {
    Ini("[DIGITAL]\nOutput=null\n" + Midi());
    {
        StderrCapture quiet;
        ASSERT_EQ(ZORMusic::Init(), -1);
    }
    EXPECT_FALSE(zor_kit::DigiDriverOpen());
    EXPECT_TRUE(zor_kit::OutputIsOpen());
    EXPECT_EQ(zor_kit::TimerEventCount(), 1u) << "the null output's mixing";
    ZORMusic m = Loaded(Song(0.5));
    ASSERT_EQ(m.play(), -1);
    const uint64_t before = zor_kit::MixerFramesMixed();
    clock_.AdvanceInSteps(600000000, 1000000);
    EXPECT_EQ(m.isDone(), 1);
    EXPECT_NEAR(double(zor_kit::MixerFramesMixed() - before), 0.6 * 44100, 1200);
    ZORMusic::Deinit();
    EXPECT_FALSE(zor_kit::OutputIsOpen());
    EXPECT_EQ(zor_kit::TimerEventCount(), 0u);
}

TEST_F(Music, ExplicitInitIsSilentAndStartsAgain) {
    Ini("");
    Console c = Capture([] { return ZORMusic::Init(0xA00A, 0x330); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(ZORMusic::IsOn(), -1);
    // Unlike the form that reads tyr.ini, which leaves running music alone, this one shuts it down
    // and starts with the new device. A count of 2 would mean that the first reference was leaked.
    c = Capture([] { return ZORMusic::Init(0xA001, 0x300); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1) << "the first start was shut down";
}

// The result alone does not tell whether there is music: the configuration form returns true here,
// and only IsOn shows the failure.
TEST_F(Music, DriverFailureLeavesMusicOffButReportsSuccess) {
    Ini(Midi("SoundFont=/no/such/font.sf2\n"));
    Console c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "ZOR Music Init Driver: SoundFont could not be loaded.\n");
    EXPECT_EQ(ZORMusic::IsOn(), 0);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    // The explicit form reports it as a failure, without a message.
    c = Capture([] { return ZORMusic::Init(0xA00A, 0x330); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "");
}

TEST_F(Music, SoundFontSettingWithAnEnvironmentReference) {
    setenv("ZOR_TEST_SF2_DIR", "/usr/share/sounds/sf2", 1);
    Ini(Midi("SoundFont=%ZOR_TEST_SF2_DIR%/TimGM6mb.sf2\n"));
    {
        StderrCapture quiet;
        EXPECT_EQ(ZORMusic::Init(), -1);
    }
    EXPECT_EQ(ZORMusic::IsOn(), -1);
    // Needed before the second try, because Init returns at once while music is on and would never
    // look at the changed variable. The failure that follows shows that the reference is resolved
    // anew at each start.
    ZORMusic::Deinit();
    setenv("ZOR_TEST_SF2_DIR", "/nowhere", 1);
    Console c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.out, "ZOR Music Init Driver: SoundFont could not be loaded.\n");
    unsetenv("ZOR_TEST_SF2_DIR");
}

TEST_F(Music, NoDriverFileOnTheSearchPath) {
    // The new path holds no driver file. That counts as a failed start, result 0, whereas a driver
    // that is found but cannot start gives -1.
    SearchPath(dir_.path());
    Ini(Midi());
    Console c = Capture([] { return ZORMusic::Init(); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0) << "the timer is released again";
}

TEST_F(Music, MissingDriverFileIsExplainedOnTheDebugChannelOnly) {
    Ini(Midi());
    const std::string lead = "ZOR Music Init: driver file HMIMDRV.386 not found in the working "
                             "folder or along the search path (";
    // Both passes search the same folder and differ only in the flag, so the wording must follow
    // AppendPathSet and not the path's content.
    for (bool withPath : {true, false}) {
        SearchPath(dir_.path());
        ZORSystem::AppendPathSet = withPath;
        zor_test::DebugCapture debug;
        Console c = Capture([] { return ZORMusic::Init(); });
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.out + c.err, "");
        EXPECT_EQ(debug.text(),
                  lead + (withPath ? "append=" + dir_.path() : "no append= in tyr.ini") + ")\n");
    }
}

TEST_F(Music, FmDriversLoadBothInstrumentBanks) {
    Archive({ufs_test::File("MELODIC.BNK", std::string(100, 'm')),
             ufs_test::File("DRUM.BNK", std::string(50, 'd'))});
    Ini("");
    EXPECT_EQ(ZORMusic::Init(0xA002, 0x388), -1);
    EXPECT_EQ(ZORMusic::IsOn(), -1);
    ZORMusic::Deinit();

    // Without the drum bank the start fails with the kit's text.
    Archive({ufs_test::File("MELODIC.BNK", std::string(100, 'm'))});
    Console c = Capture([] { return ZORMusic::Init(0xA009, 0x388); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "ZOR Music Drums: instrument data is empty.\n");
    EXPECT_EQ(ZORMusic::IsOn(), 0);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    // With both banks gone only the melodic one is reported, so it is loaded first and its failure
    // ends the start.
    Archive({});
    c = Capture([] { return ZORMusic::Init(0xA002, 0x388); });
    EXPECT_EQ(c.out, "ZOR Music Instrument: instrument data is empty.\n");
    // Other drivers need no banks.
    EXPECT_EQ(ZORMusic::Init(0xA001, 0x330), -1);
}

// The list goes by song handle, not by value: a and b both hold 3, so b finds its song already
// listed and its own flag stays 0. This works with music off as well.
TEST_F(Music, RegisteringTwiceKeepsOneCopy) {
    ZORMusic a, b;
    a.song = b.song = 3;
    a.reg();
    EXPECT_EQ(a.registered, 1u);
    b.reg();
    EXPECT_EQ(b.registered, 0u) << "a copy with the same song handle is there";
    b.unreg();
    a.unreg();
    EXPECT_EQ(a.registered, 0u);
    b.reg();
    EXPECT_EQ(b.registered, 1u) << "the list was empty again";
    b.unreg();
}

// Each list is probed by what a leftover would cause. A missing song still queued would be retired
// by Process and make IsDone return -1. A leftover of the first value would keep the second, which
// has the same handle, from being registered.
TEST_F(Music, StopAllWithMusicOffOrAValueWithoutSongEmptiesBothLists) {
    ZORMusic none;
    none.reg();
    ASSERT_EQ(none.registered, 1u);
    char name[] = "MISSING.MID";
    ZORMusicJukeBox::Play(name, 0);
    EXPECT_EQ(ZORMusic::StopAll(), -1);
    ZORMusicJukeBox::Process();
    EXPECT_EQ(ZORMusicJukeBox::IsDone(), 0) << "the queue was empty";
    ZORMusic again;
    again.reg();
    EXPECT_EQ(again.registered, 1u) << "the registered list was empty";
    ZORMusic::StopAll();
}

// The song has 200 ticks and runs at 200 a second. alterTempo takes a percentage, so 200 doubles
// the rate to 400 and the song needs 0.5 s. The two seconds spent paused must not use any of that
// up, and the 0.6 s after resume are then enough.
TEST_F(Music, SongOperationsThroughTheValue) {
    StartBoth();
    ZORMusic m = Loaded(Song(1.0));
    EXPECT_EQ(m.isValid(), -1);
    EXPECT_EQ(m.pause(1), 0) << "not registered";
    EXPECT_EQ(m.resume(), 0);
    EXPECT_EQ(m.stop(), 0);
    EXPECT_EQ(m.alterTempo(200), 0) << "not playing";
    EXPECT_EQ(m.isDone(), 1);

    EXPECT_EQ(m.play(), -1);
    EXPECT_EQ(m.registered, 1u);
    EXPECT_EQ(m.isDone(), 0);
    EXPECT_EQ(m.play(), 0) << "still playing";
    EXPECT_EQ(zor_kit::MidiSongRate(unsigned(m.song)), 200u);
    EXPECT_EQ(m.alterTempo(200), -1);
    EXPECT_EQ(zor_kit::MidiSongRate(unsigned(m.song)), 400u);
    EXPECT_EQ(m.setVolume(100), 1);
    EXPECT_EQ(m.mute(1), 1);
    EXPECT_EQ(m.mute(0), 1);
    EXPECT_EQ(m.pause(1), 1);
    Run(2.0);
    EXPECT_EQ(m.isDone(), 0) << "paused songs play";
    EXPECT_EQ(m.resume(), 1);
    Run(0.6);
    EXPECT_EQ(m.isDone(), 1) << "half a second at twice the tempo";
    // A song that ends by itself leaves the registered list without a call to stop, and the value
    // can be played again.
    EXPECT_EQ(m.registered, 0u);

    EXPECT_EQ(m.play(), -1);
    EXPECT_EQ(m.stop(), 1);
    EXPECT_EQ(m.registered, 0u);
    EXPECT_EQ(m.isDone(), 1);
    EXPECT_EQ(m.free(), 1);
    EXPECT_EQ(m.song, -1);
    EXPECT_EQ(m.isValid(), 0);
    EXPECT_EQ(m.play(), 0) << "no song";
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 0u);

    EXPECT_EQ(ZORMusic::SetVolume(100), 1);
    EXPECT_EQ(ZORMusic::GetVolume(), 100);
    EXPECT_EQ(ZORMusic::Reset(), 1);
}

// The clock is not moved after the start, so two songs of five seconds can only have ended through
// StopAll.
TEST_F(Music, StopAllStopsTheRegisteredSongs) {
    StartBoth();
    ZORMusic a = Loaded(Song(5)), b = Loaded(Song(5, {1}));
    ASSERT_EQ(a.play(), -1);
    ASSERT_EQ(b.play(), -1);
    EXPECT_EQ(ZORMusic::StopAll(), -1);
    EXPECT_FALSE(Playing(unsigned(a.song)));
    EXPECT_FALSE(Playing(unsigned(b.song)));
    EXPECT_EQ(zor_kit::MidiSongsInUse(), 2u) << "the songs stay loaded";
}

// The first song takes all 16 channels, so the second has to go without or take one away; 255
// stands for no channel. Without stealing the second song still starts, but unheard. With it, only
// the channel it needs changes hands, and the first song keeps channel 1.
TEST_F(Music, ChannelStealingDecidesWhoGetsTheChannels) {
    StartBoth();
    std::vector<int> all;
    for (int c = 0; c < 16; ++c)
        all.push_back(c);
    ZORMusic full = Loaded(Song(5, all)), second = Loaded(Song(1, {0}));
    ASSERT_EQ(full.play(), -1);
    ASSERT_EQ(second.play(), -1);
    EXPECT_EQ(zor_kit::MidiSongChannel(unsigned(second.song), 0), 255) << "stealing is off";
    EXPECT_EQ(zor_kit::MidiSongChannel(unsigned(full.song), 0), 0);
    second.stop();

    EXPECT_EQ(ZORMusic::SetChannelStealing(1), 1);
    // Played afresh so that the song asks for its channel under the new setting.
    ASSERT_EQ(second.play(), -1);
    EXPECT_EQ(zor_kit::MidiSongChannel(unsigned(second.song), 0), 0);
    EXPECT_EQ(zor_kit::MidiSongChannel(unsigned(full.song), 0), 255) << "taken from the oldest";
    EXPECT_EQ(zor_kit::MidiSongChannel(unsigned(full.song), 1), 1);
    ZORMusic::SetChannelStealing(0);
}

// One event for digital sound and 15 for the game use up the timer's 16, and a song needs one of
// its own to play. The failed start leaves the value intact: once the events are given back, the
// same value plays.
TEST_F(Music, ASongThatCannotStartPrintsTheKitsText) {
    StartBoth();
    // Digital sound holds one timer event; the game takes the other 15.
    unsigned handles[15];
    for (unsigned& h : handles)
        ASSERT_EQ(ZORCallBackTimer::Register(
                      h, [] {}, 10),
                  -1);
    ZORMusic m = Loaded(Song(1));
    Console c = Capture([&] { return m.play(); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "ZOR Start Song: no free timer event for the song.\n");
    for (unsigned h : handles)
        ZORCallBackTimer::Unregister(h);
    EXPECT_EQ(m.play(), -1);
}
