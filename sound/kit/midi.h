// The kit's MIDI system: 8 song slots over Standard MIDI Files, each playing song driven by
// one timer event at its own tick rate, sharing the synthesizer's 16 channels through
// per-song channel maps. Messages go to a sink with the time they are due at; the sink
// (the synthesizer output) plays them at that time.
//
// Threads: the song events run on the timer's thread, everything else on the game's. The
// system's lock guards the song state; timer calls that may wait for a running event are
// never made while holding it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <zor/export.h>

#include "kit_midi.h"
#include "smf.h"

namespace zor_kit {

// The timer the songs run on: the kit's timer service, or a stand-in in tests.
class MidiTimer {
  public:
    virtual ~MidiTimer() = default;
    // Kit codes: 0, 11 no free event.
    virtual int registerEvent(void (*fn)(), unsigned rate, unsigned& handle) = 0;
    // Returns only when `fn` no longer runs, unless called from inside an event.
    virtual int unregisterEvent(unsigned handle) = 0;
    virtual int setRate(unsigned handle, unsigned rate) = 0;
    // The clock the events are timed by, in nanoseconds.
    virtual uint64_t now() = 0;
};

// Where the messages go: the synthesizer, in order of `timeNs` (the clock time a message
// is due at; never earlier than a message sent before it on the same thread).
class MidiSink {
  public:
    virtual ~MidiSink() = default;
    virtual void send(uint64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) = 0;
};

class MidiSystem {
  public:
    static constexpr unsigned Songs = 8;
    static constexpr unsigned Channels = 16;
    static constexpr uint8_t Unmapped = 255;

    MidiSystem();
    ~MidiSystem();

    // Connects the timer and the sink (either may be null to disconnect). Songs that play
    // are stopped first.
    void connect(MidiTimer* timer, MidiSink* sink);

    // Reads a song into a free slot. `channelMap` gives, for each of the song's 16
    // channels, the synthesizer channel to use, or 255 for one assigned when the song
    // starts; null means all 255. The data is copied: the caller may free it afterwards.
    int initSong(const void* data, size_t size, const uint8_t* channelMap, unsigned& handle);
    int uninitSong(unsigned handle);
    int startSong(unsigned handle);
    int stopSong(unsigned handle);
    // True while the song plays (paused and muted songs play).
    bool songPlaying(unsigned handle);
    int pauseSong(unsigned handle, int withVolume);
    int resumeSong(unsigned handle);
    int muteSong(unsigned handle, bool mute);
    int setSongVolume(unsigned handle, uint8_t volume);
    uint8_t songVolume(unsigned handle);
    // The song's rate becomes its own rate x percent / 100 (at least 1), for the current
    // tempo and every later one. MidiNotPlaying when it does not play.
    int alterTempo(unsigned handle, unsigned percent);
    // The timer rate the song runs at now (0 when it does not play).
    unsigned songRate(unsigned handle);
    void setMasterVolume(uint8_t volume);
    uint8_t masterVolume();
    void setChannelStealing(bool on);
    // Reset all controllers and all notes off on the synthesizer's 16 channels.
    void resetChannels();
    // The synthesizer channel a song's channel plays on (255: none).
    uint8_t channelOf(unsigned handle, unsigned songChannel);
    // Stops and releases every song; the lists are empty afterwards.
    void reset();
    unsigned songsInUse();

    // One tick of the song in slot `slot` (the slot's timer event).
    void tick(unsigned slot);

  private:
    struct Song;
    struct State;
    std::unique_ptr<State> s_;
    std::mutex lock_;

    Song* songAt(unsigned handle);
    void applyRate(unsigned slot);
    void stopLocked(Song& song, uint64_t timeNs);
    bool playTick(unsigned slot);
    void acquireChannels(unsigned slot, uint64_t timeNs);
    int channelToSteal(unsigned slot, unsigned songChannel);
    void releaseChannels(Song& song, uint64_t timeNs);
    void giveChannel(unsigned slot, unsigned songChannel, uint8_t synthChannel, uint64_t timeNs);
    void sendVolume(Song& song, unsigned songChannel, uint64_t timeNs);
    void send(uint64_t timeNs, uint8_t status, uint8_t d1, uint8_t d2);
    uint64_t mainTime();
};

// The one MIDI system of the kit.
MidiSystem& Midi();

} // namespace zor_kit
