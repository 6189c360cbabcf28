// ZORMusic: music start-up from the configuration or explicit settings, shutdown (also
// when the library is unloaded), the master volume, channel stealing, and the members of
// a song value with the registered list.
#include <zor/mem.h>
#include <zor/music.h>
#include <zor/platform.h>
#include <zor/sound.h>
#include <zor/system.h>
#include <zor/ufs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device_keys.h"
#include "music_internal.h"
#include "zor_platform.h"

namespace zor_music {

// Brings the kit's MIDI side up and down and carries out the operations of a song value. Both
// forms of Init run StartKit and then LoadBanks, and set `on` only once these have succeeded;
// nearly every other operation tests that flag before it calls the kit. A started song is copied
// into the registered list by reg, and its handle is the key by which unreg, stop, isDone and
// Retire take it out again. Shutdown empties the queue and the list while `on` is still set, then
// takes the kit down in the reverse order of the start.
MusicState& State() {
    // Never destroyed: the library's unload shuts music down after static objects go.
    static MusicState* s = new MusicState;
    return *s;
}

namespace {

void Out(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void KitMessage(const char* prefix, int code) {
    Out(prefix);
    Out(zor_kit::MidiErrorText(code));
    Out(".\n");
}

// Compares song handles only, so any copy of a song value finds the same entry. The result is -1
// when the song is not listed.
int FindRegistered(int song) {
    MusicState& s = State();
    for (int i = 0; i < s.registered.size(); ++i)
        if (s.registered[i].song == song) return i;
    return -1;
}

void FreeBanks() {
    MusicState& s = State();
    while (s.banks.size() > 0) {
        // The handle leaves the list before its block is released, so the list holds no handle to
        // a released block.
        unsigned short h = s.banks[s.banks.size() - 1];
        s.banks.remove(s.banks.size() - 1, 1);
        HAny<void>(h).release();
    }
}

// Loads one instrument bank and hands it to the kit; the kit's code.
int LoadBank(const char* name) {
    MusicState& s = State();
    HAny<void> block;
    unsigned size = 0;
    if (ZORUFSLib::Lib.isValid()) {
        block = ZORUFSLib::Lib->copyData(name, SongDir);
        size = ZORUFSLib::Lib->getSize(name, SongDir);
    }
    if (block.isValid()) {
        // Recording the handle is what lets FreeBanks release the block later.
        int at = s.banks.size();
        if (s.banks.insert(at, 1)) s.banks[at] = block.handle();
        ZORMem::SetPtrData(block.getPtr(), "InstumentPatch");
        // The kit is handed the raw address below, so the block must stay where it is.
        ZORMem::ClrMovable(block);
    }
    // Without an archive or a block the kit is called with null and size 0, and its code decides
    // the outcome.
    return zor_kit::MidiSetInstruments(s.driver, block.isValid() ? block.getPtr() : nullptr,
                                       block.isValid() ? size : 0);
}

// The FM synthesis drivers get the two instrument banks. False after a kit error (the
// message written); everything started before is released again then.
bool LoadBanks(int driverId) {
    // Any other driver needs no banks, which counts as success.
    if (driverId != 0xA002 && driverId != 0xA009) return true;
    int code = LoadBank("MELODIC.BNK");
    const char* prefix = "ZOR Music Instrument: ";
    if (code == zor_kit::MidiOk) {
        code = LoadBank("DRUM.BNK");
        // Changed only after the melodic bank was accepted, so that the message names the bank
        // that failed.
        prefix = "ZOR Music Drums: ";
    }
    if (code == zor_kit::MidiOk) return true;
    KitMessage(prefix, code);
    // `on` is still false here and Shutdown would return at once, so the start has to be undone in
    // this place.
    FreeBanks();
    zor_kit::MidiUninitDriver(State().driver, true);
    zor_kit::MidiUninitSystem();
    ZORCallBackTimer::Deinit();
    return false;
}

// Steps 5 to 8 of the start: the timer, the driver file, the MIDI system and driver.
// 0 on success; otherwise which step failed (the timer is released again).
enum StartStep { Started, TimerFailed, NoDriverFile, SystemFailed, DriverFailed };
// Each failure undoes the steps before it, last one first, so the caller has nothing to release.
// `code` is written only from MidiInitSystem on; TimerFailed and NoDriverFile leave it as the
// caller set it. The caller must have filled s.hw beforehand.
StartStep StartKit(int driverId, int& code) {
    MusicState& s = State();
    if (!ZORCallBackTimer::Init()) return TimerFailed;
    char buffer[1024 + 256];
    char* found = ZORSystem::SearchPath(buffer, "HMIMDRV.386");
    // A driver that is built in needs no file: `found` may then be null, and the kit gets no
    // folder.
    if (!found && !zor_platform::IsBuiltinPlugin("HMIMDRV.386")) {
        SayDriverFileMissing("ZOR Music Init", "HMIMDRV.386");
        ZORCallBackTimer::Deinit();
        return NoDriverFile;
    }
    const char* dir = nullptr;
    // `found` points into `buffer`, so ending the text there leaves just the part in front of it
    // as the folder. When it equals `buffer` there is no such part and `dir` stays null.
    if (found && found > buffer) {
        *found = '\0';
        dir = buffer;
    }
    code = zor_kit::MidiInitSystem(dir, 0);
    if (code != zor_kit::MidiOk) {
        ZORCallBackTimer::Deinit();
        return SystemFailed;
    }
    s.init = zor_kit::MidiDriverInit();
    code = zor_kit::MidiInitDriver(unsigned(driverId), s.hw, s.init, s.driver);
    if (code != zor_kit::MidiOk) {
        zor_kit::MidiUninitSystem();
        ZORCallBackTimer::Deinit();
        return DriverFailed;
    }
    return Started;
}

} // namespace

void SayDriverFileMissing(const char* who, const char* file) {
    std::string why = std::string(who) + ": driver file " + file +
                      " not found in the working folder or along the search path (";
    if (ZORSystem::AppendPathSet && ZORSystem::AppendPath[0])
        why += std::string("append=") + ZORSystem::AppendPath;
    else
        why += "no append= in tyr.ini";
    why += ")\n";
    zor_platform::DebugOutput(why.c_str());
}

bool Done(const ZORMusic& m) {
    return !zor_kit::MidiSongPlaying(unsigned(m.song));
}

// Clears only the list entry. The `registered` flag of the caller's own value stays set, so
// callers reset it themselves.
void RemoveRegistered(int song) {
    int i = FindRegistered(song);
    if (i >= 0) State().registered.remove(i, 1);
}

bool Start(ZORMusic& m) {
    // A registered song that still plays is refused; one that has ended is taken off the list
    // first, so that reg below can enter it anew.
    if (m.registered) {
        if (!Done(m)) return false;
        m.unreg();
    }
    int code = zor_kit::MidiStartSong(unsigned(m.song));
    if (code != zor_kit::MidiOk) {
        KitMessage("ZOR Start Song: ", code);
        return false;
    }
    m.reg();
    return true;
}

bool Retire(ZORMusic& m) {
    MusicState& s = State();
    if (!s.on || m.song == -1) return false;
    // An ended song only has to leave the list, while a registered one still playing must be
    // stopped first. A playing song that this value has not registered goes straight to the
    // release.
    if (Done(m)) {
        m.unreg();
    } else if (m.registered) {
        zor_kit::MidiStopSong(unsigned(m.song));
        m.unreg();
    }
    bool released = zor_kit::MidiUninitSong(unsigned(m.song)) == zor_kit::MidiOk;
    if (ZORUFSLib::Lib.isValid() && m.data.isValid()) ZORUFSLib::Lib->unload(m.data, SongDir);
    // The archive owns the block again: the value keeps no handle to it.
    m.data = HAny<void>();
    // Done even when the kit refused the release, so a second call on the same value returns false
    // at the test above.
    m.song = -1;
    return released;
}

void EmptyQueue() {
    MusicState& s = State();
    while (s.queue.size() > 0) {
        // Retire works on a copy, and the entry is removed whatever it returns. The loop therefore
        // ends even when music is off and Retire does nothing.
        ZORMusic head = s.queue[0].song;
        Retire(head);
        s.queue.remove(0, 1);
    }
}

void EmptyRegistered() {
    MusicState& s = State();
    while (s.registered.size() > 0) {
        ZORMusic copy = s.registered[0];
        // The songs are stopped but not released in the kit. The test of `on` matters because
        // StopAll also gets here with music off.
        if (s.on && copy.song != -1) zor_kit::MidiStopSong(unsigned(copy.song));
        s.registered.remove(0, 1);
    }
}

void Shutdown() {
    MusicState& s = State();
    if (!s.on) return;
    // Must come before `on` is cleared: Retire returns at once when music is off, and the queued
    // songs would stay in the kit.
    EmptyQueue();
    EmptyRegistered();
    zor_kit::MidiResetChannels();
    FreeBanks();
    zor_kit::MidiUninitDriver(s.driver, true);
    zor_kit::MidiUninitSystem();
    ZORCallBackTimer::Deinit();
    s.on = false;
}

} // namespace zor_music

using namespace zor_music;

// ZOR_TRUE does not mean that music is on: it is also returned under NT, without a configured
// device and after a driver failure. IsOn gives the real state.
signed char ZORMusic::Init() {
    if (ZORSystem::IsNT) return ZOR_TRUE;
    MusicState& s = State();
    // A second start while music is on changes nothing (starting the kit again would
    // fail and take the running one down).
    if (s.on) return ZOR_TRUE;
    const zor_snd::DeviceKeys keys = zor_snd::ReadDeviceKeys("MIDI");
    if (!keys.hasId) {
        s.driverId = -1;
        return ZOR_TRUE;
    }
    s.driverId = keys.id;
    s.hw = zor_kit::MidiHardware();
    s.hw.port = keys.port;
    // Tested before StartKit, so there is nothing to undo.
    if (s.hw.port == 0) {
        Out("ZOR Music Settings: No legal configuration specified for ");
        Out(keys.name);
        Out(".\n");
        return ZOR_FALSE;
    }
    int code = zor_kit::MidiOk;
    switch (StartKit(s.driverId, code)) {
    case TimerFailed:
    case NoDriverFile:
        return ZOR_FALSE;
    case SystemFailed:
        KitMessage("ZOR Music Init System: ", code);
        return ZOR_FALSE;
    case DriverFailed:
        KitMessage("ZOR Music Init Driver: ", code);
        return ZOR_TRUE; // the game runs without music
    case Started:
        break;
    }
    if (!LoadBanks(s.driverId)) return ZOR_FALSE;
    std::fprintf(stderr, "Device: %s, Port: %Xh", keys.name, s.hw.port);
    if (s.hw.irq != 0) std::fprintf(stderr, ", IRQ: %u", s.hw.irq);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    s.on = true;
    return ZOR_TRUE;
}

// Unlike the configured start, this one takes running music down and starts again, and it reports
// a driver failure as ZOR_FALSE. The kit's code from StartKit is not printed.
signed char ZORMusic::Init(int driverId, int port) {
    if (ZORSystem::IsNT) return ZOR_TRUE;
    MusicState& s = State();
    if (s.on) Shutdown();
    s.driverId = driverId;
    s.hw = zor_kit::MidiHardware();
    s.hw.port = unsigned(port);
    int code = zor_kit::MidiOk;
    if (StartKit(driverId, code) != Started) return ZOR_FALSE;
    if (!LoadBanks(driverId)) return ZOR_FALSE;
    s.on = true;
    return ZOR_TRUE;
}

signed char ZORMusic::Deinit() {
    Shutdown();
    return ZOR_TRUE;
}

signed char ZORMusic::IsOn() {
    return State().on ? ZOR_TRUE : ZOR_FALSE;
}

signed char ZORMusic::Reset() {
    if (!State().on) return ZOR_TRUE;
    zor_kit::MidiResetChannels();
    return 1;
}

signed char ZORMusic::StopAll() {
    // The queue goes first: its songs are retired, which also takes their registered entries away.
    // What remains in the list is only stopped.
    EmptyQueue();
    EmptyRegistered();
    return ZOR_TRUE;
}

signed char ZORMusic::SetVolume(unsigned char v) {
    MusicState& s = State();
    if (!s.on) return ZOR_TRUE;
    // Not reached while music is off, so GetVolume then keeps the earlier value, 255 at first.
    s.volume = v;
    zor_kit::MidiSetMasterVolume(v);
    return 1;
}

unsigned char ZORMusic::GetVolume() {
    return State().volume;
}

signed char ZORMusic::SetChannelStealing(signed char on) {
    if (!State().on) return ZOR_TRUE;
    zor_kit::MidiSetChannelStealing(on != 0);
    return 1;
}

signed char ZORMusic::play() {
    if (!State().on) return ZOR_TRUE;
    if (song == -1) return ZOR_FALSE;
    return Start(*this) ? ZOR_TRUE : ZOR_FALSE;
}

signed char ZORMusic::stop() {
    if (!State().on) return ZOR_TRUE;
    if (song == -1 || !registered) return ZOR_FALSE;
    int code = zor_kit::MidiStopSong(unsigned(song));
    // The entry and the flag go even if the kit reports an error, which shows only in the result.
    // The handle is kept, so play can start the song again.
    RemoveRegistered(song);
    registered = 0;
    return code == zor_kit::MidiOk ? 1 : 0;
}

signed char ZORMusic::isDone() {
    if (!State().on || song == -1) return ZOR_TRUE;
    bool done = Done(*this);
    // Asking has a side effect: an ended song leaves the list here, after which stop, pause and
    // resume on this value return ZOR_FALSE.
    if (done && registered) {
        RemoveRegistered(song);
        registered = 0;
    }
    return done ? 1 : 0;
}

// With music off every value counts as valid, even one without a song.
signed char ZORMusic::isValid() const {
    if (!State().on) return ZOR_TRUE;
    return song != -1 ? ZOR_TRUE : ZOR_FALSE;
}

signed char ZORMusic::free() {
    if (!State().on || song == -1) return ZOR_TRUE;
    return Retire(*this) ? 1 : 0;
}

void ZORMusic::reg() {
    // A handle is listed at most once. If another copy of the song is already there, this value
    // stays unregistered, and its stop, pause and resume are refused.
    if (FindRegistered(song) >= 0) {
        registered = 0;
        return;
    }
    // Set before the copy below, so that the listed value carries the flag too.
    registered = 1;
    MusicState& s = State();
    int at = s.registered.size();
    if (s.registered.insert(at, 1)) s.registered[at] = *this;
}

void ZORMusic::unreg() {
    // The flag guards an entry made by another copy: a value that did not register the song leaves
    // it in the list.
    if (registered) RemoveRegistered(song);
    registered = 0;
}

signed char ZORMusic::mute(signed char m) const {
    if (!State().on) return ZOR_TRUE;
    // A song handle is enough here, while pause and resume also require the value to be
    // registered.
    if (song == -1) return ZOR_FALSE;
    zor_kit::MidiMuteSong(unsigned(song), m != 0);
    return 1;
}

signed char ZORMusic::pause(signed char p) const {
    if (!State().on) return ZOR_TRUE;
    if (song == -1 || !registered) return ZOR_FALSE;
    zor_kit::MidiPauseSong(unsigned(song), p);
    return 1;
}

signed char ZORMusic::resume() const {
    if (!State().on) return ZOR_TRUE;
    if (song == -1 || !registered) return ZOR_FALSE;
    zor_kit::MidiResumeSong(unsigned(song));
    return 1;
}

signed char ZORMusic::alterTempo(unsigned percent) const {
    if (!State().on) return ZOR_TRUE;
    if (song == -1) return ZOR_FALSE;
    // The tempo can be changed only while the song plays.
    if (Done(*this)) return ZOR_FALSE;
    return zor_kit::MidiAlterTempo(unsigned(song), percent) == zor_kit::MidiOk ? ZOR_TRUE
                                                                               : ZOR_FALSE;
}

signed char ZORMusic::setVolume(unsigned char v) const {
    if (!State().on) return ZOR_TRUE;
    if (song == -1) return ZOR_FALSE;
    zor_kit::MidiSetSongVolume(unsigned(song), v);
    return 1;
}
