// What only the music library uses: the one state object of music (start-up, the
// registered list, the jukebox queue and flags, the instrument banks) and the steps that
// the facade, the song values and the jukebox share.
#pragma once
#include <zor/array.h>
#include <zor/music.h>

#include "kit/kit_midi.h"

namespace zor_music {

constexpr const char* SongDir = "/CDDATA/SOUNDS";

struct QueueEntry {
    ZORMusic song;
    unsigned mode;
};

enum : unsigned { ModeKeep = 1, ModeRepeat = 2 };

struct MusicState {
    bool on = false;
    int driverId = -1;
    zor_kit::MidiHardware hw;
    zor_kit::MidiDriverInit init;
    unsigned driver = 0;
    unsigned char volume = 255;
    bool halted = false;
    bool finished = false;
    ZORStepArray<ZORMusic, 4> registered;
    ZORStepArray<QueueEntry, 4> queue;
    ZORStepArray<unsigned short, 2> banks;
};
MusicState& State();

// The kit reports the song not playing.
bool Done(const ZORMusic& m);
// Removes the registered copy with the value's song handle (if any).
void RemoveRegistered(int song);
// Starting a song (play and the jukebox): false when it could not start or still plays.
bool Start(ZORMusic& m);
// Retiring a song value: unregister or stop, release in the kit, unload, no song.
// True when the kit released the song.
bool Retire(ZORMusic& m);
// Shutdown step 1: the jukebox queue emptied.
void EmptyQueue();
// Shutdown step 2: the registered list emptied.
void EmptyRegistered();
// The shutdown of Deinit and of unloading.
void Shutdown();
// Says on the debug channel that a start-up (`who`, e.g. "ZOR Music Init") did not find
// the kit's driver file `file` in the working folder nor along the search path.
void SayDriverFileMissing(const char* who, const char* file);

} // namespace zor_music
