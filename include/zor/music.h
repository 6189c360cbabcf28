// Music: ZORMusic starts and stops the MIDI system and is also the small value of one
// loaded song with its per-song operations; ZORMusicJukeBox is the song queue that plays
// songs one after another, interrupts the current one, repeats, halts and continues.
// Songs (Standard MIDI Files, type 0 or 1) and instrument banks come from the archive's
// folder "/CDDATA/SOUNDS".
#pragma once
#include <zor/export.h>
#include <zor/handles.h>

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
    static signed char Init();
    static signed char Init(int driverId, int port);
    static signed char Deinit();
    static signed char IsOn();
    // Reset-all-controllers and all-notes-off on the 16 channels; 1 (true while off).
    static signed char Reset();
    // Empties the jukebox queue and stops every registered song.
    static signed char StopAll();
    static signed char SetVolume(unsigned char v);
    static unsigned char GetVolume();
    static signed char SetChannelStealing(signed char on);

    signed char play();
    signed char stop();
    signed char isDone();
    signed char isValid() const;
    signed char free();
    void reg();
    void unreg();
    signed char mute(signed char m) const;
    signed char pause(signed char p) const;
    signed char resume() const;
    signed char alterTempo(unsigned percent) const;
    signed char setVolume(unsigned char v) const;
};

class ZOR_SND_API ZORMusicJukeBox {
  public:
    // Mode bits: 2 repeat (the entry stays at the head and is appended at the end), 1 keep
    // (with 2: the queue is not emptied first).
    static void Play(char* name, unsigned mode);
    // The same for a name the caller cannot modify (a string literal).
    static void Play(const char* name, unsigned mode);
    static void Process();
    static void Halt();
    static void Continue();
    static void Drop();
    static signed char IsDone();
    static signed char IsHalted();
};
