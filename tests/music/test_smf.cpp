// The kit's song reader: type 0 and 1 files, running status, tempo, skipped SysEx and meta
// events, and damaged files read without running past their end.
#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <algorithm>

#include "../../sound/kit/smf.h"
#include "smf_builder.h"

using zor_kit::ReadSmf;
using zor_kit::SmfEvent;
using zor_kit::SmfSong;

namespace {

// Each call hands the reader a heap block with no spare bytes. For the empty file data() may be
// null with size 0, so the reader has to look at the size before it touches a byte.
bool Read(const std::vector<uint8_t>& bytes, SmfSong& song, std::string& error) {
    // A copy of exactly the file's size, so that a read past the end is seen by ASan.
    std::vector<uint8_t> exact(bytes);
    return ReadSmf(exact.data(), exact.size(), song, error);
}

// Matches a part of the text in any one warning, so a file may raise further warnings beside the
// expected one without failing a test.
bool HasWarning(const SmfSong& song, const std::string& part) {
    return std::any_of(song.warnings.begin(), song.warnings.end(),
                       [&](const std::string& w) { return w.find(part) != std::string::npos; });
}

} // namespace

TEST(Smf, Type0WithRunningStatusTempoAndEnd) {
    SmfTrack t;
    // The two raw pairs carry no status byte of their own. The first follows a note on and becomes
    // a note on at tick 10; the second follows the note off at tick 10 + 20 = 30 and becomes a
    // note off there. The end mark 5 ticks later gives the length of 35.
    t.tempo(0, 250000)
        .on(0, 0, 60)
        .delta(10)
        .raw({62, 90})
        .off(20, 0, 60)
        .delta(0)
        .raw({62, 0})
        .end(5);
    SmfSong song;
    std::string error;
    ASSERT_TRUE(Read(MakeSmf(0, 96, {t}), song, error)) << error;
    EXPECT_EQ(song.format, 0u);
    EXPECT_EQ(song.division, 96u);
    EXPECT_EQ(song.firstTempo, 250000u);
    EXPECT_EQ(song.ticksPerSecond, 384u); // 96 x 1e6 / 250000
    EXPECT_EQ(song.length, 35u);
    // Tempo, two note ons, two note offs and the end mark. The assertion stops the test here when
    // the count is wrong, so the fixed indices below stay within the vector.
    ASSERT_EQ(song.events.size(), 6u);
    EXPECT_EQ(song.events[0].kind, SmfEvent::Tempo);
    EXPECT_EQ(song.events[2].tick, 10u);
    EXPECT_EQ(song.events[2].status, 0x90);
    EXPECT_EQ(song.events[2].data1, 62);
    EXPECT_EQ(song.events[2].data2, 90);
    EXPECT_EQ(song.events[4].status, 0x80); // running status of the note off
    EXPECT_EQ(song.events[4].data1, 62);
    EXPECT_EQ(song.events[5].kind, SmfEvent::End);
    EXPECT_EQ(song.events[5].tick, 35u);
    EXPECT_TRUE(song.warnings.empty());
}

TEST(Smf, Type1TracksMergeInTimeOrderEarlierTracksFirst) {
    SmfTrack conductor, a, b;
    // Deltas add up within a track: the conductor's second tempo falls at tick 48, the last
    // track's note also at 48, and the longest track ends at 48 + 100 = 148, which becomes the
    // song's length.
    conductor.tempo(0, 500000).tempo(48, 1000000).end(0);
    a.on(0, 0, 60).on(48, 0, 64).end(100);
    b.on(48, 1, 40).end(10);
    SmfSong song;
    std::string error;
    ASSERT_TRUE(Read(MakeSmf(1, 480, {conductor, a, b}), song, error)) << error;
    EXPECT_EQ(song.tracksRead, 3u);
    EXPECT_EQ(song.length, 148u);
    std::vector<std::pair<uint64_t, int>> order;
    // The three end marks come out as a single End event at the song's length. It is entered as
    // -1, so the test does not depend on which track number the reader gives it.
    for (const SmfEvent& e : song.events)
        order.push_back({e.tick, e.kind == SmfEvent::End ? -1 : e.track});
    std::vector<std::pair<uint64_t, int>> expected = {{0, 0},  {0, 1},  {48, 0},
                                                      {48, 1}, {48, 2}, {148, -1}};
    EXPECT_EQ(order, expected);
}

TEST(Smf, SysExAndOtherMetaEventsAreSkippedAndCancelRunningStatus) {
    SmfTrack t;
    t.on(0, 0, 60).sysex(5, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).text(0, "hello").on(1, 0, 61).end();
    SmfSong song;
    std::string error;
    ASSERT_TRUE(Read(MakeSmf(0, 96, {t}), song, error)) << error;
    EXPECT_EQ(song.sysexSkipped, 1u);
    // The end mark is a meta event as well, but it arrives as an End event and is not counted as
    // skipped; the text is the only one counted.
    EXPECT_EQ(song.metaSkipped, 1u);
    ASSERT_EQ(song.events.size(), 3u);
    // Skipped events still move the time on: 5 ticks before the SysEx, 0 before the text and 1
    // before the note make tick 6.
    EXPECT_EQ(song.events[1].tick, 6u);

    // A data byte after a SysEx has no status to run on: the track ends there.
    SmfTrack bad;
    bad.on(0, 0, 60).sysex(0, {0x01, 0xF7}).delta(0).raw({61, 100}).on(0, 0, 62).end();
    ASSERT_TRUE(Read(MakeSmf(0, 96, {bad}), song, error));
    // The first note and the End remain; the valid note on after the stray bytes is not read
    // either. The same song object held three events before, so the count of 2 also needs the
    // reader to start it afresh.
    EXPECT_EQ(song.events.size(), 2u);
    EXPECT_TRUE(HasWarning(song, "without a status"));
}

// One damaged file and its expected outcome: refused with an error, or read in part with a
// warning.
struct Damaged {
    const char* name;
    std::vector<uint8_t> bytes;
    bool readable;
    const char* message; // error, or a warning when readable
};

// Builds the cases from one sound file, changing it in one place or handing the builder odd
// values, so that each case leads to the one message it names.
std::vector<Damaged> DamagedFiles() {
    SmfTrack notes;
    notes.on(0, 0, 60).off(96, 0, 60).end();
    std::vector<uint8_t> good = MakeSmf(0, 96, {notes});
    std::vector<Damaged> cases;
    cases.push_back({"empty", {}, false, "not a Standard MIDI File"});
    cases.push_back({"no header",
                     {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
                     false,
                     "not a Standard MIDI File"});
    {
        std::vector<uint8_t> b = good;
        // Byte 7 is the lowest byte of the big-endian header length: 6 becomes 240, more than the
        // whole file holds.
        b[7] = 0xF0; // header length past the end
        cases.push_back({"header length", b, false, "damaged file header"});
    }
    cases.push_back({"type 2", MakeSmf(2, 96, {notes}), false, "type 2"});
    cases.push_back({"type 7", MakeSmf(7, 96, {notes}), false, "unknown file type"});
    cases.push_back({"division 0", MakeSmf(0, 0, {notes}), false, "time division 0"});
    // The value is 0xDF28. Its high byte as a signed number is -33, that is 33 frames per second,
    // which is not one of the MIDI file rates 24, 25, 29 and 30.
    cases.push_back({"bad frames", MakeSmf(0, 0xE328 - 0x0400, {notes}), false, "time division"});
    cases.push_back({"no track", MakeSmf(1, 96, {}), false, "no track"});
    cases.push_back(
        {"chunk longer than file", MakeSmf(0, 96, {notes}, 1000), true, "past the end"});
    {
        std::vector<uint8_t> b = good;
        b.resize(b.size() - 5); // cut inside the note off
        cases.push_back({"cut in a message", b, true, "cut off"});
    }
    {
        SmfTrack t;
        t.on(0, 0, 60).raw({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}); // delta of five bytes
        cases.push_back({"long delta", MakeSmf(0, 96, {t}), true, "too long"});
    }
    {
        SmfTrack t;
        // The length is a valid four-byte quantity, 0x1FFFFFF or 33,554,431 bytes, so only a
        // comparison with what is left of the track can catch it.
        t.on(0, 0, 60).delta(0).raw({0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F}); // huge meta
        cases.push_back({"huge meta", MakeSmf(0, 96, {t}), true, "longer than its track"});
    }
    {
        SmfTrack t;
        // The length here is 0x0FFFFFFF, the largest that four bytes of seven bits can hold.
        t.on(0, 0, 60).delta(0).raw({0xF0, 0xFF, 0xFF, 0xFF, 0x7F}); // huge SysEx
        cases.push_back({"huge SysEx", MakeSmf(0, 96, {t}), true, "longer than its track"});
    }
    {
        SmfTrack t;
        t.on(0, 0, 60).off(10, 0, 60);
        // Without an end mark the reader has to supply the End event itself; the test below checks
        // for it in every readable case.
        cases.push_back({"no end mark", MakeSmf(0, 96, {t}), true, "no end-of-track"});
    }
    {
        SmfTrack t;
        t.on(0, 0, 60).delta(0).raw({0xF8}).end();
        cases.push_back({"real-time byte", MakeSmf(0, 96, {t}), true, "not allowed"});
    }
    // The last argument is the track count written into the header, while only one track follows.
    cases.push_back({"fewer tracks", MakeSmf(1, 96, {notes}, 0, 3), true, "announces 3"});
    return cases;
}

TEST(Smf, DamagedFilesAreRefusedOrReadAsFarAsTheyGo) {
    for (const Damaged& c : DamagedFiles()) {
        SCOPED_TRACE(c.name);
        SmfSong song;
        std::string error;
        bool ok = Read(c.bytes, song, error);
        EXPECT_EQ(ok, c.readable) << error;
        // A refused file is judged by its error text alone; nothing is asked of the song's
        // content.
        if (!c.readable) {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            continue;
        }
        EXPECT_TRUE(HasWarning(song, c.message));
        ASSERT_FALSE(song.events.empty());
        // However early the reading stopped, the song closes with an End event at its length, so
        // code that plays it can rely on finding one.
        EXPECT_EQ(song.events.back().kind, SmfEvent::End);
        EXPECT_EQ(song.events.back().tick, song.length);
    }
}

TEST(Smf, FramesDivisionGivesAFixedRate) {
    SmfTrack t;
    // The tempo event is there to be ignored for the rate: with a frames division the tick is a
    // fixed part of a second, 25 x 40 = 1000 ticks per second, whatever the tempo says.
    t.tempo(0, 250000).on(0, 0, 60).end(50);
    SmfSong song;
    std::string error;
    // 25 frames per second, 40 ticks per frame.
    ASSERT_TRUE(Read(MakeSmf(0, (0x100 - 25) << 8 | 40, {t}), song, error)) << error;
    EXPECT_TRUE(song.smpte);
    EXPECT_EQ(song.ticksPerSecond, 1000u);
}

TEST(Smf, TickRateIsDivisionTimesAMillionOverTempo) {
    EXPECT_EQ(zor_kit::SmfTickRate(96, 500000), 192u);
    EXPECT_EQ(zor_kit::SmfTickRate(480, 500000), 960u);
    EXPECT_EQ(zor_kit::SmfTickRate(96, 600000), 160u);
    // 100,000,000 / 300,000 is 333.33, and the fraction is dropped.
    EXPECT_EQ(zor_kit::SmfTickRate(100, 300000), 333u);
    EXPECT_EQ(zor_kit::SmfTickRate(1, 0xFFFFFF), 1u); // at least one call per second
    // The product, 32,767,000,000, does not fit 32 bits, and the rate is held at the 16-bit
    // maximum of 65,535.
    EXPECT_EQ(zor_kit::SmfTickRate(0x7FFF, 1), 0xFFFFu);
}

TEST(Smf, WrittenType0ReadsBackTheSameEvents) {
    SmfTrack conductor, a, b;
    conductor.tempo(0, 400000).tempo(200, 300000).end();
    // The SysEx is skipped on reading, so it cannot be written back; its 3 ticks must survive in
    // the time of the note off, tick 103.
    a.program(0, 0, 5).on(0, 0, 60).sysex(3, {1, 2, 0xF7}).off(100, 0, 60).end(50);
    b.on(20, 9, 36).off(10, 9, 36).end();
    SmfSong song, again;
    std::string error;
    ASSERT_TRUE(Read(MakeSmf(1, 120, {conductor, a, b}), song, error));
    std::vector<uint8_t> bytes = zor_kit::WriteSmfType0(song);
    ASSERT_TRUE(Read(bytes, again, error)) << error;
    EXPECT_EQ(again.format, 0u);
    EXPECT_TRUE(again.warnings.empty());
    EXPECT_EQ(again.length, song.length);
    // The track numbers are left out of the comparison, since three tracks have been merged into
    // one.
    ASSERT_EQ(again.events.size(), song.events.size());
    for (size_t i = 0; i < song.events.size(); ++i) {
        EXPECT_EQ(again.events[i].tick, song.events[i].tick) << i;
        EXPECT_EQ(again.events[i].kind, song.events[i].kind) << i;
        EXPECT_EQ(again.events[i].status, song.events[i].status) << i;
        EXPECT_EQ(again.events[i].data1, song.events[i].data1) << i;
        EXPECT_EQ(again.events[i].data2, song.events[i].data2) << i;
        EXPECT_EQ(again.events[i].tempo, song.events[i].tempo) << i;
    }
}

namespace {

// Shared between the callback and FluidSynthTotalTicks, which sets it to 0 before each run; two
// runs at the same time would mix their counts.
int SeenByFluidSynth = 0;
// Takes the place of the synthesizer's own event handler, so events are counted and not sounded.
int CountEvent(void*, fluid_midi_event_t*) {
    ++SeenByFluidSynth;
    return FLUID_OK;
}

// FluidSynth's player as a second reader: the tick of the file's last event (-1 when it
// refuses the file) and the events it plays in its first quarter second.
int FluidSynthTotalTicks(const std::vector<uint8_t>& file, int& played) {
    // A null function silences that log level for the whole process, and it is not put back
    // afterwards.
    fluid_set_log_function(FLUID_ERR, nullptr, nullptr);
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    // The player's time follows the rendered samples and not the system timer, so the count of
    // events does not depend on the machine's speed.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = new_fluid_player(synth);
    SeenByFluidSynth = 0;
    fluid_player_set_playback_callback(player, CountEvent, nullptr);
    int total = -1;
    if (fluid_player_add_mem(player, file.data(), file.size()) == FLUID_OK &&
        fluid_player_play(player) == FLUID_OK) {
        // The player moves on only while sound is rendered: 3 x 4096 frames are about 0.28 s at
        // the default 44,100 Hz.
        std::vector<float> left(4096), right(4096);
        for (int i = 0; i < 3; ++i)
            fluid_synth_write_float(synth, 4096, left.data(), 0, 1, right.data(), 0, 1);
        // The total is taken only from a player still running, so a song shorter than the rendered
        // stretch would also give -1.
        if (fluid_player_get_status(player) == FLUID_PLAYER_PLAYING)
            total = fluid_player_get_total_ticks(player);
    }
    played = SeenByFluidSynth;
    // The player uses the synthesizer and the synthesizer its settings, so they are deleted in the
    // reverse order of their creation.
    delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return total;
}

} // namespace

TEST(Smf, DeltaOverFourByteQuantityIsSplitWithoutLosingTheNextStatus) {
    // Two notes 0x10000000 ticks apart: the delta is split by an empty text event.
    const std::vector<uint8_t> file = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0,    96,
        'M',  'T',  'r',  'k',  0,    0,    0,    19,   0x00, 0x90, 0x3C, 0x40, 0xFF, 0xFF,
        0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x01, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    ASSERT_EQ(file.size(), 41u);
    SmfSong song, again;
    std::string error;
    ASSERT_TRUE(Read(file, song, error)) << error;
    ASSERT_EQ(song.events.size(), 3u);
    // 0x0FFFFFFF ticks before the text event and 1 after it. The text itself is skipped, which
    // leaves two notes and the End.
    EXPECT_EQ(song.events[1].tick, 0x10000000u);
    EXPECT_EQ(song.length, 0x10000000u);

    std::vector<uint8_t> bytes = zor_kit::WriteSmfType0(song);
    ASSERT_TRUE(Read(bytes, again, error)) << error;
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(again.warnings.empty()) << again.warnings.front();
    EXPECT_EQ(again.length, song.length);
    ASSERT_EQ(again.events.size(), song.events.size());
    for (size_t i = 0; i < song.events.size(); ++i) {
        EXPECT_EQ(again.events[i].tick, song.events[i].tick) << i;
        EXPECT_EQ(again.events[i].kind, song.events[i].kind) << i;
        EXPECT_EQ(again.events[i].status, song.events[i].status) << i;
        EXPECT_EQ(again.events[i].data1, song.events[i].data1) << i;
        EXPECT_EQ(again.events[i].data2, song.events[i].data2) << i;
    }

    // FluidSynth reads the written file to its end mark and plays the first note.
    int played = 0;
    // At 96 ticks a quarter and the default tempo of 500,000 us, 0.28 s covers some 53 ticks, so
    // only the first note is reached and the player is still running when asked for its total.
    EXPECT_EQ(FluidSynthTotalTicks(file, played), 0x10000000);
    EXPECT_EQ(played, 1);
    EXPECT_EQ(FluidSynthTotalTicks(bytes, played), 0x10000000);
    EXPECT_EQ(played, 1);
}
