// The kit's MIDI sequencer: song slots, the tick that plays a song's events, tempo, volume,
// mute, pause and resume, and the channel map through which songs share the
// synthesizer's 16 channels (with stealing from the oldest song when it is switched on).
#include <algorithm>
#include <bitset>
#include <cstring>

#include "midi.h"

namespace zor_kit {

namespace {

constexpr uint8_t Percussion = 9;

struct ChannelState {
    std::bitset<128> set; // controllers the song has sent on this channel
    uint8_t cc[128] = {};
    int program = -1;
    int bend = -1; // 14 bits, -1 while never sent
};

// Controllers put back on a synthesizer channel that a song (re)gains, in this order;
// the channel volume is always sent (scaled).
const uint8_t ReplayedControllers[] = {0, 32, 1, 10, 11, 64, 91, 93};

} // namespace

const char* MidiErrorText(int code) {
    switch (code) {
    case MidiOk:
        return "no error";
    case MidiNotInitialised:
        return "MIDI system not initialized";
    case MidiNoDriverFile:
        return "MIDI driver file not found";
    case MidiBadDriverFile:
        return "MIDI driver file is not a synthesizer driver";
    case MidiSynthFailed:
        return "synthesizer could not be started";
    case MidiNoSoundFont:
        return "SoundFont could not be loaded";
    case MidiNoOutput:
        return "no audio output for the synthesizer";
    case MidiBadSong:
        return "song data is not a playable MIDI file";
    case MidiNoSongSlot:
        return "no free song handle";
    case MidiNoTimerEvent:
        return "no free timer event for the song";
    case MidiInvalidHandle:
        return "invalid song handle";
    case MidiNotPlaying:
        return "song is not playing";
    case MidiNoDriver:
        return "no MIDI driver initialized";
    case MidiBadInstruments:
        return "instrument data is empty";
    case MidiAlreadyInitialised:
        return "MIDI driver already initialized";
    default:
        return "unknown MIDI error";
    }
}

struct MidiSystem::Song {
    bool used = false;
    SmfSong smf;
    uint8_t fixedMap[Channels];
    uint8_t map[Channels];
    uint16_t usedChannels = 0; // song channels that carry events
    ChannelState channel[Channels];

    bool playing = false;
    bool paused = false;
    bool silencedByPause = false;
    bool muted = false;
    bool registered = false;
    unsigned timerHandle = 0;
    uint8_t volume = 255;
    unsigned percent = 100;
    uint32_t tempo = 500000;
    unsigned rate = 1;
    size_t next = 0;
    uint64_t tick = 0;
    uint64_t dueNs = 0; // the time of the current tick
    unsigned dueRemainder = 0;
    uint64_t order = 0; // start order, for finding the oldest song

    unsigned ownRate() const {
        return smf.smpte ? smf.ticksPerSecond : SmfTickRate(smf.division, tempo);
    }
    unsigned scaledRate() const {
        uint64_t r = uint64_t(ownRate()) * percent / 100;
        return unsigned(std::min<uint64_t>(std::max<uint64_t>(r, 1), 0xFFFF));
    }
    void rewind() {
        next = 0;
        tick = 0;
        tempo = smf.firstTempo;
        for (auto& c : channel)
            c = ChannelState();
    }
};

struct MidiSystem::State {
    Song songs[Songs];
    int8_t owner[Channels];
    bool stealing = false;
    uint8_t master = 255;
    MidiTimer* timer = nullptr;
    MidiSink* sink = nullptr;
    uint64_t starts = 0;
    State() { std::memset(owner, -1, sizeof owner); }
};

namespace {

template <unsigned N> void SongEvent() {
    Midi().tick(N);
}
void (*const SongEvents[MidiSystem::Songs])() = {SongEvent<0>, SongEvent<1>, SongEvent<2>,
                                                 SongEvent<3>, SongEvent<4>, SongEvent<5>,
                                                 SongEvent<6>, SongEvent<7>};

} // namespace

MidiSystem::MidiSystem() : s_(new State) {}
MidiSystem::~MidiSystem() = default;

// Never destroyed: the library's unload stops the songs after static objects may be gone.
MidiSystem& Midi() {
    static MidiSystem* system = new MidiSystem;
    return *system;
}

MidiSystem::Song* MidiSystem::songAt(unsigned handle) {
    if (handle >= Songs || !s_->songs[handle].used) return nullptr;
    return &s_->songs[handle];
}

uint64_t MidiSystem::mainTime() {
    return s_->timer ? s_->timer->now() : 0;
}

void MidiSystem::send(uint64_t timeNs, uint8_t status, uint8_t d1, uint8_t d2) {
    if (s_->sink) s_->sink->send(timeNs, status, d1, d2);
}

void MidiSystem::connect(MidiTimer* timer, MidiSink* sink) {
    for (unsigned i = 0; i < Songs; ++i)
        if (songAt(i)) stopSong(i);
    std::lock_guard<std::mutex> g(lock_);
    s_->timer = timer;
    s_->sink = sink;
}

int MidiSystem::initSong(const void* data, size_t size, const uint8_t* channelMap,
                         unsigned& handle) {
    SmfSong smf;
    std::string error;
    if (!ReadSmf(data, size, smf, error)) return MidiBadSong;
    std::lock_guard<std::mutex> g(lock_);
    for (unsigned i = 0; i < Songs; ++i) {
        Song& s = s_->songs[i];
        if (s.used) continue;
        s = Song();
        s.used = true;
        s.smf = std::move(smf);
        for (unsigned c = 0; c < Channels; ++c) {
            s.fixedMap[c] = channelMap && channelMap[c] < Channels ? channelMap[c] : Unmapped;
            s.map[c] = Unmapped;
        }
        for (const SmfEvent& e : s.smf.events)
            if (e.kind == SmfEvent::Channel) s.usedChannels |= uint16_t(1u << (e.status & 0x0F));
        s.rewind();
        handle = i;
        return MidiOk;
    }
    return MidiNoSongSlot;
}

int MidiSystem::uninitSong(unsigned handle) {
    if (!songAt(handle)) return MidiInvalidHandle;
    stopSong(handle);
    std::lock_guard<std::mutex> g(lock_);
    s_->songs[handle] = Song();
    return MidiOk;
}

void MidiSystem::reset() {
    for (unsigned i = 0; i < Songs; ++i)
        if (songAt(i)) uninitSong(i);
}

unsigned MidiSystem::songsInUse() {
    std::lock_guard<std::mutex> g(lock_);
    unsigned n = 0;
    for (const Song& s : s_->songs)
        n += s.used;
    return n;
}

int MidiSystem::startSong(unsigned handle) {
    if (!songAt(handle)) return MidiInvalidHandle;
    if (songPlaying(handle)) stopSong(handle);
    unsigned rate;
    {
        std::lock_guard<std::mutex> g(lock_);
        Song& s = s_->songs[handle];
        if (!s_->timer) return MidiNotInitialised;
        s.rewind();
        s.rate = rate = s.scaledRate();
        s.playing = true;
        s.paused = s.silencedByPause = false;
        s.order = ++s_->starts;
        s.dueNs = s_->timer->now();
        s.dueRemainder = 0;
        acquireChannels(handle, s.dueNs);
        // The first tick plays at once; the timer event plays the following ones, each
        // one period after the one before.
        if (playTick(handle)) return MidiOk;
        rate = s.rate;
    }
    // The timer is never called under the lock: its events take the lock themselves.
    unsigned timerHandle = 0;
    int code = s_->timer->registerEvent(SongEvents[handle], rate, timerHandle);
    std::lock_guard<std::mutex> g(lock_);
    Song& s = s_->songs[handle];
    if (code != 0) {
        s.playing = false;
        releaseChannels(s, mainTime());
        s.rewind();
        return MidiNoTimerEvent;
    }
    s.registered = true;
    s.timerHandle = timerHandle;
    return MidiOk;
}

int MidiSystem::stopSong(unsigned handle) {
    bool registered;
    unsigned timerHandle;
    {
        std::lock_guard<std::mutex> g(lock_);
        Song* s = songAt(handle);
        if (!s) return MidiInvalidHandle;
        registered = s->registered;
        timerHandle = s->timerHandle;
        s->registered = false; // a tick that runs now leaves the song alone
    }
    if (registered && s_->timer) s_->timer->unregisterEvent(timerHandle);
    std::lock_guard<std::mutex> g(lock_);
    Song& s = s_->songs[handle];
    if (s.playing) stopLocked(s, mainTime());
    s.rewind();
    return MidiOk;
}

void MidiSystem::stopLocked(Song& s, uint64_t timeNs) {
    releaseChannels(s, timeNs);
    s.playing = false;
    s.paused = s.silencedByPause = false;
}

bool MidiSystem::songPlaying(unsigned handle) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    return s && s->playing;
}

int MidiSystem::pauseSong(unsigned handle, int withVolume) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    if (!s) return MidiInvalidHandle;
    if (!s->playing) return MidiNotPlaying;
    s->paused = true;
    if (withVolume && !s->silencedByPause) {
        // Controller 7 at 0 on the song's channels, so that held notes fall silent.
        s->silencedByPause = true;
        uint64_t t = mainTime();
        for (unsigned c = 0; c < Channels; ++c)
            if (s->map[c] != Unmapped) sendVolume(*s, c, t);
    }
    return MidiOk;
}

int MidiSystem::resumeSong(unsigned handle) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    if (!s) return MidiInvalidHandle;
    if (!s->playing) return MidiNotPlaying;
    s->paused = false;
    if (s->silencedByPause) {
        s->silencedByPause = false;
        uint64_t t = mainTime();
        for (unsigned c = 0; c < Channels; ++c)
            if (s->map[c] != Unmapped) sendVolume(*s, c, t);
    }
    return MidiOk;
}

int MidiSystem::muteSong(unsigned handle, bool mute) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    if (!s) return MidiInvalidHandle;
    s->muted = mute;
    uint64_t t = mainTime();
    for (unsigned c = 0; c < Channels; ++c)
        if (s->map[c] != Unmapped) sendVolume(*s, c, t);
    return MidiOk;
}

int MidiSystem::setSongVolume(unsigned handle, uint8_t volume) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    if (!s) return MidiInvalidHandle;
    s->volume = volume;
    uint64_t t = mainTime();
    for (unsigned c = 0; c < Channels; ++c)
        if (s->map[c] != Unmapped) sendVolume(*s, c, t);
    return MidiOk;
}

uint8_t MidiSystem::songVolume(unsigned handle) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    return s ? s->volume : 0;
}

void MidiSystem::setMasterVolume(uint8_t volume) {
    std::lock_guard<std::mutex> g(lock_);
    s_->master = volume;
    uint64_t t = mainTime();
    for (Song& s : s_->songs)
        if (s.used && s.playing)
            for (unsigned c = 0; c < Channels; ++c)
                if (s.map[c] != Unmapped) sendVolume(s, c, t);
}

uint8_t MidiSystem::masterVolume() {
    std::lock_guard<std::mutex> g(lock_);
    return s_->master;
}

void MidiSystem::setChannelStealing(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    s_->stealing = on;
}

void MidiSystem::resetChannels() {
    std::lock_guard<std::mutex> g(lock_);
    uint64_t t = mainTime();
    for (uint8_t c = 0; c < Channels; ++c) {
        send(t, uint8_t(0xB0 | c), 121, 0);
        send(t, uint8_t(0xB0 | c), 123, 0);
    }
}

uint8_t MidiSystem::channelOf(unsigned handle, unsigned songChannel) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    return s && songChannel < Channels ? s->map[songChannel] : Unmapped;
}

int MidiSystem::alterTempo(unsigned handle, unsigned percent) {
    {
        std::lock_guard<std::mutex> g(lock_);
        Song* s = songAt(handle);
        if (!s) return MidiInvalidHandle;
        if (!s->playing) return MidiNotPlaying;
        s->percent = percent;
        s->rate = s->scaledRate();
        // The timer starts the event's schedule afresh from now: so does the song.
        uint64_t now = mainTime();
        s->dueNs = now + 1000000000u / s->rate;
        s->dueRemainder = 1000000000u % s->rate;
    }
    applyRate(handle);
    return MidiOk;
}

unsigned MidiSystem::songRate(unsigned handle) {
    std::lock_guard<std::mutex> g(lock_);
    Song* s = songAt(handle);
    return s && s->playing ? s->rate : 0;
}

// Hands the song's wanted rate to the timer from the game's thread. A tempo event may
// change the rate meanwhile; the loop ends with the timer at the latest one.
void MidiSystem::applyRate(unsigned slot) {
    for (;;) {
        unsigned rate, timerHandle;
        {
            std::lock_guard<std::mutex> g(lock_);
            Song& s = s_->songs[slot];
            if (!s.registered || !s_->timer) return;
            rate = s.rate;
            timerHandle = s.timerHandle;
        }
        s_->timer->setRate(timerHandle, rate);
        std::lock_guard<std::mutex> g(lock_);
        if (s_->songs[slot].rate == rate) return;
    }
}

void MidiSystem::sendVolume(Song& s, unsigned c, uint64_t timeNs) {
    const ChannelState& st = s.channel[c];
    unsigned level = st.set[7] ? st.cc[7] : 100;
    unsigned value = 0;
    if (!s.muted && !s.silencedByPause)
        value = (level * s.volume * s_->master + 255 * 255 / 2) / (255 * 255);
    send(timeNs, uint8_t(0xB0 | s.map[c]), 7, uint8_t(value));
}

// Gives synthesizer channel `ch` to song channel `c` of the song in `slot`, taking it
// from its owner (whose notes on it end), and puts the song's controllers on it.
void MidiSystem::giveChannel(unsigned slot, unsigned c, uint8_t ch, uint64_t timeNs) {
    int previous = s_->owner[ch];
    if (previous >= 0) {
        Song& victim = s_->songs[previous];
        for (unsigned vc = 0; vc < Channels; ++vc)
            if (victim.map[vc] == ch) victim.map[vc] = Unmapped;
        send(timeNs, uint8_t(0xB0 | ch), 64, 0);
        send(timeNs, uint8_t(0xB0 | ch), 123, 0);
        send(timeNs, uint8_t(0xB0 | ch), 121, 0);
    }
    s_->owner[ch] = int8_t(slot);
    Song& s = s_->songs[slot];
    s.map[c] = ch;
    const ChannelState& st = s.channel[c];
    for (uint8_t cc : ReplayedControllers) {
        if (!st.set[cc]) continue;
        send(timeNs, uint8_t(0xB0 | ch), cc, st.cc[cc]);
        if (cc == 32 && st.program >= 0) send(timeNs, uint8_t(0xC0 | ch), uint8_t(st.program), 0);
    }
    if (st.program >= 0 && !st.set[32]) send(timeNs, uint8_t(0xC0 | ch), uint8_t(st.program), 0);
    if (st.bend >= 0)
        send(timeNs, uint8_t(0xE0 | ch), uint8_t(st.bend & 0x7F), uint8_t(st.bend >> 7));
    sendVolume(s, c, timeNs);
}

// The synthesizer channel song channel `c` would like: its fixed one, the same number,
// or (percussion only on channel 9) another free one.
static int FreeChannelFor(const int8_t* owner, uint8_t fixed, unsigned c) {
    if (fixed != MidiSystem::Unmapped) return owner[fixed] < 0 ? fixed : -1;
    if (owner[c] < 0) return int(c);
    if (c == Percussion) return -1;
    for (unsigned ch = 0; ch < MidiSystem::Channels; ++ch)
        if (ch != Percussion && owner[ch] < 0) return int(ch);
    return -1;
}

// The channel song channel `c` of the song in `slot` takes from the oldest other playing
// song that holds one of the wanted kind (its fixed channel, else percussion for
// percussion and melodic for melodic, the same number first); -1 when none holds one.
int MidiSystem::channelToSteal(unsigned slot, unsigned c) {
    const Song& s = s_->songs[slot];
    auto fits = [&](uint8_t m) {
        if (m == Unmapped) return false;
        if (s.fixedMap[c] != Unmapped) return m == s.fixedMap[c];
        return (c == Percussion) == (m == Percussion);
    };
    int oldest = -1;
    for (unsigned i = 0; i < Songs; ++i) {
        const Song& o = s_->songs[i];
        if (i == slot || !o.used || !o.playing) continue;
        if (std::none_of(o.map, o.map + Channels, fits)) continue;
        if (oldest < 0 || o.order < s_->songs[oldest].order) oldest = int(i);
    }
    if (oldest < 0) return -1;
    int best = -1;
    for (uint8_t m : s_->songs[oldest].map)
        if (fits(m) && (best < 0 || m == c)) best = m;
    return best;
}

void MidiSystem::acquireChannels(unsigned slot, uint64_t timeNs) {
    Song& s = s_->songs[slot];
    for (unsigned c = 0; c < Channels; ++c) {
        if (!(s.usedChannels & (1u << c))) continue;
        int ch = FreeChannelFor(s_->owner, s.fixedMap[c], c);
        if (ch < 0 && s_->stealing) ch = channelToSteal(slot, c);
        if (ch >= 0) giveChannel(slot, c, uint8_t(ch), timeNs);
    }
}

void MidiSystem::releaseChannels(Song& s, uint64_t timeNs) {
    for (unsigned c = 0; c < Channels; ++c) {
        uint8_t ch = s.map[c];
        if (ch == Unmapped) continue;
        send(timeNs, uint8_t(0xB0 | ch), 64, 0);
        send(timeNs, uint8_t(0xB0 | ch), 123, 0);
        s_->owner[ch] = -1;
        s.map[c] = Unmapped;
    }
}

void MidiSystem::tick(unsigned slot) {
    std::lock_guard<std::mutex> g(lock_);
    if (slot >= Songs) return;
    Song& s = s_->songs[slot];
    if (!s.used || !s.playing || !s.registered) return;
    if (playTick(slot)) {
        // The song has played to its end: its event goes, from inside the event itself.
        s.registered = false;
        s_->timer->unregisterEvent(s.timerHandle);
    }
}

// Plays the events of the song's current tick and moves on to the next; true when the
// song reached its end (it is stopped and back at its beginning then).
bool MidiSystem::playTick(unsigned slot) {
    Song& s = s_->songs[slot];
    const uint64_t t = s.dueNs;
    bool ended = false;
    if (!s.paused) {
        const std::vector<SmfEvent>& events = s.smf.events;
        while (s.next < events.size() && events[s.next].tick <= s.tick) {
            const SmfEvent& e = events[s.next++];
            if (e.kind == SmfEvent::End) {
                ended = true;
                break;
            }
            if (e.kind == SmfEvent::Tempo) {
                if (s.smf.smpte) continue;
                s.tempo = e.tempo;
                unsigned rate = s.scaledRate();
                if (rate != s.rate) {
                    s.rate = rate;
                    if (s.registered) s_->timer->setRate(s.timerHandle, rate);
                }
                continue;
            }
            unsigned c = e.status & 0x0F;
            ChannelState& st = s.channel[c];
            switch (e.status & 0xF0) {
            case 0xB0:
                st.set[e.data1] = true;
                st.cc[e.data1] = e.data2;
                break;
            case 0xC0:
                st.program = e.data1;
                break;
            case 0xE0:
                st.bend = e.data1 | e.data2 << 7;
                break;
            default:
                break;
            }
            if (s.map[c] == Unmapped) {
                // A channel taken by another song comes back when it is free again.
                int ch = FreeChannelFor(s_->owner, s.fixedMap[c], c);
                if (ch < 0) continue;
                giveChannel(slot, c, uint8_t(ch), t);
            }
            uint8_t ch = s.map[c];
            if ((e.status & 0xF0) == 0xB0 && e.data1 == 7) {
                sendVolume(s, c, t);
                continue;
            }
            send(t, uint8_t((e.status & 0xF0) | ch), e.data1, e.data2);
        }
    }
    if (ended) {
        stopLocked(s, t);
        s.rewind();
        return true;
    }
    if (!s.paused) ++s.tick;
    // The next tick is due one period of the current rate later.
    s.dueNs += 1000000000u / s.rate;
    s.dueRemainder += 1000000000u % s.rate;
    if (s.dueRemainder >= s.rate) {
        s.dueRemainder -= s.rate;
        ++s.dueNs;
    }
    return false;
}

} // namespace zor_kit
