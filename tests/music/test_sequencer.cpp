// The kit's MIDI sequencer on a stand-in timer: tick rates and tempo changes, the song's
// timing, stopping and starting again from the beginning, volumes, mute, pause and
// resume, resetting the channels, song slots and timer events, and channel stealing.
#include <gtest/gtest.h>

#include "../../sound/kit/midi.h"
#include "manual_timer.h"
#include "smf_builder.h"

using namespace zor_kit;

namespace {

constexpr uint64_t Ms = 1000000;

class Sequencer : public ::testing::Test {
  protected:
    ManualTimer timer;
    RecordingSink sink;
    // A reference to what Midi() hands out, not a sequencer built for the test: SetUp has to put
    // back the stealing flag and the master volume that an earlier test may have changed.
    MidiSystem& midi = Midi();

    void SetUp() override {
        midi.reset();
        midi.connect(&timer, &sink);
        midi.setChannelStealing(false);
        midi.setMasterVolume(255);
    }
    void TearDown() override {
        // The reset comes while the timer and sink are still connected. Both are members of the
        // fixture and die with it, so the sequencer must let go of their pointers before the next
        // test.
        midi.reset();
        midi.connect(nullptr, nullptr);
    }
    unsigned load(const std::vector<uint8_t>& bytes, const uint8_t* map = nullptr) {
        unsigned h = 99;
        EXPECT_EQ(midi.initSong(bytes.data(), bytes.size(), map, h), MidiOk);
        return h;
    }
    // Song channels `first` ... `last`: a note on each at tick 0, off at tick `length`.
    static std::vector<uint8_t> Chord(int first, int last, uint32_t length) {
        SmfTrack t;
        for (int c = first; c <= last; ++c)
            t.on(0, c, 60);
        // Delta times add up along the track: the first note off carries the whole length and the
        // rest follow with delta 0. Chord(0, 1, 100) ends both notes at tick 100, which is 500 ms
        // at the default tempo.
        for (int c = first; c <= last; ++c)
            t.off(c == first ? length : 0, c, 60);
        t.end();
        return MakeSmf(0, 100, {t});
    }
    // Looks for a registered event whose rate equals the song's and gives 0 when there is none.
    // The match is by rate alone, so it cannot tell two songs of equal rate apart.
    unsigned timerRate(unsigned song) {
        for (const ManualTimer::Event& e : timer.events)
            if (e.fn && midi.songRate(song) == e.rate) return e.rate;
        return 0;
    }
};

// Division 100: 200 ticks per second at the default tempo, 400 at 250,000 us.
std::vector<uint8_t> TwoTempoSong() {
    SmfTrack t;
    // Ticks from the deltas: note 60 from 0 to 50, tempo and note 62 at 100, its note off and the
    // end at 200. In time that is 250 ms, 500 ms and, after 100 more ticks of 2.5 ms, 750 ms.
    t.on(0, 0, 60).off(50, 0, 60).tempo(50, 250000).on(0, 0, 62).off(100, 0, 62).end();
    return MakeSmf(0, 100, {t});
}

} // namespace

TEST_F(Sequencer, RateFollowsTheTempoAndEventsComeAtTheirTimes) {
    unsigned h = load(TwoTempoSong());
    const uint64_t start = timer.clock;
    ASSERT_EQ(midi.startSong(h), MidiOk);
    EXPECT_TRUE(midi.songPlaying(h));
    EXPECT_EQ(timer.used(), 1);
    EXPECT_EQ(midi.songRate(h), 200u);
    EXPECT_EQ(timerRate(h), 200u);

    // 600 ms lies between the tempo change at 500 ms and the end at 750 ms, so the second note is
    // on and its note off still due.
    timer.advanceTo(start + 600 * Ms);
    EXPECT_EQ(midi.songRate(h), 400u);
    EXPECT_EQ(timerRate(h), 400u);
    auto ons = sink.with(0x90);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].time, start);
    EXPECT_EQ(ons[1].time, start + 500 * Ms);
    auto offs = sink.with(0x80);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].time, start + 250 * Ms);

    // 100 ticks at 400 per second after the change: the end at 750 ms, within one tick.
    timer.advanceTo(start + 749 * Ms);
    EXPECT_TRUE(midi.songPlaying(h));
    timer.advanceTo(start + 753 * Ms);
    EXPECT_FALSE(midi.songPlaying(h));
    EXPECT_EQ(timer.used(), 0) << "the song's timer event goes when it ends";
    ASSERT_EQ(sink.with(0x80).size(), 2u);
    EXPECT_EQ(sink.with(0x80)[1].time, start + 750 * Ms);
    EXPECT_EQ(sink.with(0xB0, 123).size(), 1u) << "notes off on the song's channel at the end";
}

TEST_F(Sequencer, TempoChangeScalesTheRateAndEveryLaterTempo) {
    unsigned h = load(TwoTempoSong());
    EXPECT_EQ(midi.alterTempo(h, 200), MidiNotPlaying);
    const uint64_t start = timer.clock;
    ASSERT_EQ(midi.startSong(h), MidiOk);
    ASSERT_EQ(midi.alterTempo(h, 200), MidiOk);
    EXPECT_EQ(midi.songRate(h), 400u);
    EXPECT_EQ(timerRate(h), 400u);
    // At 200 % the first 100 ticks take 250 ms and the last 100 take 125 ms, so 300 ms is past the
    // tempo change and the end falls at 375 ms.
    timer.advanceTo(start + 300 * Ms);
    EXPECT_EQ(midi.songRate(h), 800u) << "the tempo event is scaled as well";
    EXPECT_EQ(timerRate(h), 800u);
    timer.advanceTo(start + 374 * Ms);
    EXPECT_TRUE(midi.songPlaying(h));
    timer.advanceTo(start + 377 * Ms);
    EXPECT_FALSE(midi.songPlaying(h)) << "half of 750 ms";

    // At least one call per second.
    ASSERT_EQ(midi.startSong(h), MidiOk);
    // The handle still serves after the song ran out. A factor of 0 would work out to a rate of 0;
    // the floor of 1 keeps the song's timer event running.
    ASSERT_EQ(midi.alterTempo(h, 0), MidiOk);
    EXPECT_EQ(midi.songRate(h), 1u);
}

TEST_F(Sequencer, StoppedSongStartsAgainFromItsBeginning) {
    unsigned h = load(TwoTempoSong());
    ASSERT_EQ(midi.startSong(h), MidiOk);
    timer.advance(600 * Ms);
    ASSERT_EQ(sink.with(0x90).size(), 2u);
    ASSERT_EQ(midi.stopSong(h), MidiOk);
    EXPECT_FALSE(midi.songPlaying(h));
    EXPECT_EQ(timer.used(), 0);
    // Controller 64 is the sustain pedal: with it still down, notes could ring on after the notes
    // off of controller 123.
    EXPECT_EQ(sink.with(0xB0, 64).size(), 1u);
    EXPECT_EQ(sink.with(0xB0, 123).size(), 1u);
    sink.sent.clear();
    timer.advance(100 * Ms);
    EXPECT_TRUE(sink.sent.empty()) << "a stopped song sends nothing";

    const uint64_t again = timer.clock;
    ASSERT_EQ(midi.startSong(h), MidiOk);
    EXPECT_EQ(midi.songRate(h), 200u) << "the first tempo again";
    timer.advance(20 * Ms);
    auto ons = sink.with(0x90);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].data1, 60);
    EXPECT_EQ(ons[0].time, again);
}

TEST_F(Sequencer, VolumesMuteAndPauseSendControllerSeven) {
    SmfTrack t;
    t.cc(0, 0, 7, 100).on(0, 0, 60).on(100, 0, 62).end(100);
    unsigned h = load(MakeSmf(0, 100, {t}));
    ASSERT_EQ(midi.startSong(h), MidiOk);
    timer.advance(10 * Ms);
    // Takes the newest controller 7 message on channel 0. back() needs one to exist, which the
    // song's own event at tick 0 provides before the first call.
    auto last7 = [&] { return sink.with(0xB0, 7).back().data2; };
    EXPECT_EQ(last7(), 100);

    EXPECT_EQ(midi.setSongVolume(h, 128), MidiOk);
    EXPECT_EQ(midi.songVolume(h), 128);
    EXPECT_EQ(last7(), 50); // 100 x 128 / 255
    midi.setMasterVolume(128);
    EXPECT_EQ(midi.masterVolume(), 128);
    EXPECT_EQ(last7(), 25); // 100 x 128 x 128 / 255 / 255
    midi.setMasterVolume(255);
    midi.setSongVolume(h, 255);
    EXPECT_EQ(last7(), 100);

    EXPECT_EQ(midi.muteSong(h, true), MidiOk);
    EXPECT_EQ(last7(), 0);
    EXPECT_TRUE(midi.songPlaying(h));
    EXPECT_EQ(midi.muteSong(h, false), MidiOk);
    EXPECT_EQ(last7(), 100);

    // Pause with the volume: controller 7 at 0, the song stands still; resume sends the
    // volume again and goes on where it stood.
    size_t before = sink.with(0xB0, 7).size();
    EXPECT_EQ(midi.pauseSong(h, 1), MidiOk);
    EXPECT_EQ(sink.with(0xB0, 7).size(), before + 1);
    EXPECT_EQ(last7(), 0);
    // Two seconds is twice the song's length of 200 ticks, so a song that kept counting would have
    // sent its second note and ended.
    timer.advance(2000 * Ms);
    EXPECT_EQ(sink.with(0x90).size(), 1u);
    EXPECT_TRUE(midi.songPlaying(h));
    EXPECT_EQ(midi.resumeSong(h), MidiOk);
    EXPECT_EQ(last7(), 100);
    // The pause came 10 ms into the song and the second note is due at 500 ms: 10 + 460 = 470 ms
    // is short of it, 50 ms more makes 520.
    timer.advance(460 * Ms);
    EXPECT_EQ(sink.with(0x90).size(), 1u);
    timer.advance(50 * Ms);
    EXPECT_EQ(sink.with(0x90).size(), 2u);

    // Pause without it sends nothing.
    before = sink.sent.size();
    EXPECT_EQ(midi.pauseSong(h, 0), MidiOk);
    EXPECT_EQ(midi.resumeSong(h), MidiOk);
    EXPECT_EQ(sink.sent.size(), before);
}

TEST_F(Sequencer, ResetSendsResetControllersAndNotesOffOnSixteenChannels) {
    midi.resetChannels();
    ASSERT_EQ(sink.sent.size(), 32u);
    for (uint8_t c = 0; c < 16; ++c) {
        EXPECT_EQ(sink.sent[2 * c], (SentMessage{timer.clock, uint8_t(0xB0 | c), 121, 0}));
        EXPECT_EQ(sink.sent[2 * c + 1], (SentMessage{timer.clock, uint8_t(0xB0 | c), 123, 0}));
    }
}

TEST_F(Sequencer, EightSongSlotsAndOneTimerEventPerPlayingSong) {
    std::vector<uint8_t> song = Chord(0, 0, 100);
    unsigned handles[8];
    for (unsigned& h : handles)
        h = load(song);
    unsigned extra;
    EXPECT_EQ(midi.initSong(song.data(), song.size(), nullptr, extra), MidiNoSongSlot);
    EXPECT_EQ(midi.startSong(8), MidiInvalidHandle);
    EXPECT_EQ(midi.stopSong(8), MidiInvalidHandle);
    // The slots are full here, yet the answer is MidiBadSong: the bytes are judged before a slot
    // is looked for.
    EXPECT_EQ(midi.initSong("junk", 4, nullptr, extra), MidiBadSong);

    // With 14 of 16 timer events taken, two songs start and the third does not.
    unsigned other;
    for (int i = 0; i < 14; ++i)
        timer.registerEvent([] {}, 10, other);
    EXPECT_EQ(midi.startSong(handles[0]), MidiOk);
    EXPECT_EQ(midi.startSong(handles[1]), MidiOk);
    EXPECT_EQ(midi.startSong(handles[2]), MidiNoTimerEvent);
    EXPECT_FALSE(midi.songPlaying(handles[2]));
    EXPECT_EQ(midi.channelOf(handles[2], 0), MidiSystem::Unmapped) << "its channels are free";
    // Releasing a song that is still playing must also give back its timer event, otherwise the
    // start on the next line finds none.
    EXPECT_EQ(midi.uninitSong(handles[0]), MidiOk);
    EXPECT_EQ(midi.startSong(handles[2]), MidiOk);
}

TEST_F(Sequencer, FixedChannelMapMovesTheSong) {
    uint8_t map[16];
    std::fill(map, map + 16, MidiSystem::Unmapped);
    map[0] = 5;
    unsigned h = load(Chord(0, 0, 100), map);
    ASSERT_EQ(midi.startSong(h), MidiOk);
    timer.advance(10 * Ms);
    EXPECT_EQ(midi.channelOf(h, 0), 5);
    EXPECT_EQ(sink.with(0x95, 60).size(), 1u);
    EXPECT_EQ(sink.with(0x90).size(), 0u);
}

TEST_F(Sequencer, WithoutStealingASecondSongGetsOnlyFreeChannels) {
    unsigned a = load(Chord(0, 15, 1000));
    unsigned b = load(Chord(0, 1, 100));
    ASSERT_EQ(midi.startSong(a), MidiOk);
    // Starting succeeds although no channel is free: the song keeps its time and its notes are
    // dropped, as the single note on below shows.
    ASSERT_EQ(midi.startSong(b), MidiOk);
    timer.advance(10 * Ms);
    for (unsigned c = 0; c < 16; ++c)
        EXPECT_EQ(midi.channelOf(a, c), c);
    EXPECT_EQ(midi.channelOf(b, 0), MidiSystem::Unmapped);
    EXPECT_EQ(sink.with(0x90, 60).size(), 1u) << "only the first song's note on channel 0";
    EXPECT_EQ(sink.with(0xB0, 123).size(), 0u);

    // Free channels come to the second song.
    midi.stopSong(a);
    unsigned c = load(Chord(3, 4, 100));
    ASSERT_EQ(midi.startSong(c), MidiOk);
    EXPECT_EQ(midi.channelOf(c, 3), 3);
    EXPECT_EQ(midi.channelOf(c, 4), 4);
}

TEST_F(Sequencer, WithStealingAStartingSongTakesTheOldestSongsChannels) {
    midi.setChannelStealing(true);
    // The first two songs fill all 16 channels, so the thief finds none free. Their starts lie 5
    // ms apart, which gives them different ages.
    unsigned oldest = load(Chord(0, 7, 1000));
    unsigned newer = load(Chord(8, 15, 1000));
    unsigned thief = load(Chord(10, 11, 100));
    const uint64_t start = timer.clock;
    ASSERT_EQ(midi.startSong(oldest), MidiOk);
    timer.advance(5 * Ms);
    ASSERT_EQ(midi.startSong(newer), MidiOk);
    timer.advance(5 * Ms);
    sink.sent.clear();
    ASSERT_EQ(midi.startSong(thief), MidiOk);
    // Channels 10 and 11 are the newer song's, but the oldest song gives up two of its own.
    EXPECT_EQ(midi.channelOf(thief, 10), 0);
    EXPECT_EQ(midi.channelOf(thief, 11), 1);
    EXPECT_EQ(midi.channelOf(oldest, 0), MidiSystem::Unmapped);
    EXPECT_EQ(midi.channelOf(oldest, 1), MidiSystem::Unmapped);
    EXPECT_EQ(midi.channelOf(oldest, 2), 2);
    for (unsigned c = 8; c < 16; ++c)
        EXPECT_EQ(midi.channelOf(newer, c), c);
    // The oldest song's notes on the taken channels end.
    EXPECT_EQ(sink.with(0xB0, 123).size(), 1u);
    EXPECT_EQ(sink.with(0xB1, 123).size(), 1u);
    timer.advance(5 * Ms);
    EXPECT_EQ(sink.with(0x90, 60).size(), 1u) << "the thief's note from its channel 10";

    // When the thief has ended, the oldest song's next event on channel 0 takes it back.
    timer.advance(600 * Ms);
    EXPECT_FALSE(midi.songPlaying(thief));
    // The oldest song's next event after tick 0 is its note off at tick 1000, 5000 ms in. Until
    // then channel 0 stays Unmapped although the thief left it at about 510 ms: a channel is taken
    // back when an event needs it, not when it falls free.
    timer.advanceTo(start + 4999 * Ms);
    EXPECT_EQ(midi.channelOf(oldest, 0), MidiSystem::Unmapped);
    timer.advanceTo(start + 5001 * Ms);
    EXPECT_FALSE(midi.songPlaying(oldest));
    // One of the two notes off came from the thief while it held channel 0, the other from the
    // oldest song at 5000 ms. The newer song's go out on channels 8 to 15 and are not due until
    // 5005 ms.
    EXPECT_EQ(sink.with(0x80, 60).size(), 2u) << "the oldest song's note off on channel 0";
}
