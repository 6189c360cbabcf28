// Music: ZORMusic starts and stops the MIDI system and is also the small value of one
// loaded song with its per-song operations; ZORMusicJukeBox is the song queue that plays
// songs one after another, interrupts the current one, repeats, halts and continues.
// Songs (Standard MIDI Files, type 0 or 1) and instrument banks come from the archive's
// folder "/CDDATA/SOUNDS".
#pragma once
#include <zor/export.h>
#include <zor/handles.h>

// The MIDI system's start and stop, and the value of one loaded song.
class ZOR_SND_API ZORMusic {
  public:
    // The song file's bytes, or the empty handle.
    HAny<void> data;
    // The kit's song handle 0 ... 7, or -1 for no song.
    signed int song : 31;
    // Set when this value put its copy into the registered list.
    unsigned int registered : 1;

    ZORMusic() : song(-1), registered(0) {}

    // Start-up from tyr.ini, section "MIDI" ("DeviceName  ", "DeviceID    ",
    // "DevicePort  "; the SoundFont in "SoundFont"), or with explicit settings.
    // True also when tyr.ini names no device (music stays off), when music is on already
    // or when the driver refuses the device (music stays off); false when the port is
    // missing or a step of the start fails: the timer, the driver file HMIMDRV.386 along the
    // search path (the debug channel says so), the MIDI system or the instrument banks.
    static signed char Init();
    // The same with the driver ID and port given, printing nothing; false on any failure.
    static signed char Init(int driverId, int port);
    // Stops every song and shuts the MIDI system down. True.
    static signed char Deinit();
    // True while the MIDI system runs.
    static signed char IsOn();
    // Reset-all-controllers and all-notes-off on the 16 channels; 1 (true while off).
    static signed char Reset();
    // Empties the jukebox queue and stops every registered song.
    static signed char StopAll();
    // Master volume 0 ... 255 (255 full); 1 (true while off).
    static signed char SetVolume(unsigned char v);
    // The master volume last set.
    static unsigned char GetVolume();
    // With `on`, a starting song may take the oldest song's channels; 1 (true while off).
    static signed char SetChannelStealing(signed char on);

    // The operations of one song; while music is off each returns true and does nothing.
    // Starts the song and registers it; false when it still plays or cannot start.
    signed char play();
    // Stops a registered song and unregisters it: 1 when the kit stopped it, else 0.
    signed char stop();
    // 1 when the song is not playing (a finished registered song is unregistered), else 0.
    signed char isDone();
    // True when the value holds a song.
    signed char isValid() const;
    // Stops and releases the song and gives its file back to the archive: 1 when the kit
    // released it.
    signed char free();
    // Puts a copy of the value into the registered list (once per song).
    void reg();
    // Takes the value's copy out of the registered list.
    void unreg();
    // Mutes (m != 0) or unmutes the song: 1, or false without a song.
    signed char mute(signed char m) const;
    // Pauses a registered song, with p != 0 also silencing its held notes (controller 7 at
    // 0): 1, or false when it is not registered.
    signed char pause(signed char p) const;
    // Resumes a paused registered song: 1, or false when it is not registered.
    signed char resume() const;
    // Plays the song at `percent` of its tempo: true, or false when it is not playing.
    signed char alterTempo(unsigned percent) const;
    // Song volume 0 ... 255 (scales each channel's controller 7): 1, or false without a song.
    signed char setVolume(unsigned char v) const;
};

// The song queue: the song at its head plays, the others wait their turn.
class ZOR_SND_API ZORMusicJukeBox {
  public:
    // Mode bits: 2 repeat (the entry stays at the head and is appended at the end), 1 keep
    // (with 2: the queue is not emptied first).
    static void Play(char* name, unsigned mode);
    // The same for a name the caller cannot modify (a string literal).
    static void Play(const char* name, unsigned mode);
    // Call every frame: a finished head is dropped (or started again when it repeats) and
    // the next song starts.
    static void Process();
    // Stops the head song; the queue waits until Continue.
    static void Halt();
    // Ends a halt and starts the head song again.
    static void Continue();
    // Releases the head song and starts the next one (unless halted).
    static void Drop();
    // True once after a song of the queue finished (the flag is cleared by the call).
    static signed char IsDone();
    // True between Halt and Continue.
    static signed char IsHalted();
};
