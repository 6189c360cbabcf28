// The sound kit's MIDI system as the music library calls it: the system and driver start
// and stop, instrument data, and the song calls over the sequencer's 8 slots.
//
// The driver file "HMIMDRV.386" (from the driver folder) is a FluidSynth synthesizer with
// a General MIDI SoundFont: every driver ID selects it. The SoundFont is the one
// SetMidiSoundFont names, else tyr.ini's "SoundFont" in section "MIDI", else the
// TimGM6mb SoundFont of the system. Its sound goes into the mixer of the output digital
// sound plays through ("HMIDRV.386" or the null or headless output, section "DIGITAL"),
// which the MIDI driver opens itself when digital sound is off.
#pragma once
#include "kit_export.h"
#include <cstdint>

namespace zor_kit {

constexpr const char* DefaultSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The hardware record, fields in the order the kit receives them.
struct MidiHardware {
    uint32_t port = 0;
    uint32_t irq = 0;
};
// The driver-init record, handed over zeroed.
struct MidiDriverInit {
    uint32_t reserved[8] = {};
};

// Result codes of the MIDI system; MidiErrorText gives their texts.
enum MidiCode : int {
    MidiOk = 0,
    MidiNotInitialised = 1,
    MidiNoDriverFile = 2,
    MidiBadDriverFile = 3,
    MidiSynthFailed = 4,
    MidiNoSoundFont = 5,
    MidiNoOutput = 6,
    MidiBadSong = 7,
    MidiNoSongSlot = 8,
    MidiNoTimerEvent = 9,
    MidiInvalidHandle = 10,
    MidiNotPlaying = 11,
    MidiNoDriver = 12,
    MidiBadInstruments = 13,
    MidiAlreadyInitialised = 14,
};
ZOR_KIT_API const char* MidiErrorText(int code);

// The folder the driver files are loaded from ("" or null: the working folder).
ZOR_KIT_API int MidiInitSystem(const char* driverDir, int debug);
ZOR_KIT_API void MidiUninitSystem();
ZOR_KIT_API int MidiInitDriver(unsigned driverId, MidiHardware& hw, const MidiDriverInit& init,
                               unsigned& handle);
// Stops every song and closes the synthesizer and its output.
ZOR_KIT_API int MidiUninitDriver(unsigned handle, bool freeMemory);
ZOR_KIT_API bool MidiDriverOpen();
// Instrument-bank data of the FM drivers: any non-empty block is accepted; FluidSynth
// plays from its SoundFont, so the data is not used for sound.
ZOR_KIT_API int MidiSetInstruments(unsigned handle, const void* data, unsigned size);
// The SoundFont for the next driver start (null: tyr.ini again).
ZOR_KIT_API void SetMidiSoundFont(const char* path);
// The sample rate the running synthesizer renders at (0 when none runs).
ZOR_KIT_API unsigned MidiOutputRate();
// Frames by which music follows its time on an output without a device (headless or
// null): one synthesizer block, so that a message sent at its due time still reaches the
// block boundary nearest to it. 0 on a device, which has its own latency.
ZOR_KIT_API unsigned MidiOutputDelay();

// Songs. Handles 0 ... 7; 8 or more gives MidiInvalidHandle (10).
ZOR_KIT_API int MidiInitSong(const void* data, unsigned size, const uint8_t* channelMap,
                             unsigned& song);
ZOR_KIT_API int MidiUninitSong(unsigned song);
ZOR_KIT_API int MidiStartSong(unsigned song);
ZOR_KIT_API int MidiStopSong(unsigned song);
ZOR_KIT_API bool MidiSongPlaying(unsigned song);
ZOR_KIT_API int MidiPauseSong(unsigned song, int sendVolume);
ZOR_KIT_API int MidiResumeSong(unsigned song);
ZOR_KIT_API int MidiMuteSong(unsigned song, bool mute);
ZOR_KIT_API int MidiSetSongVolume(unsigned song, uint8_t volume);
ZOR_KIT_API int MidiAlterTempo(unsigned song, unsigned percent);
// The timer rate a playing song runs at (0 when it does not play).
ZOR_KIT_API unsigned MidiSongRate(unsigned song);
// The synthesizer channel a song's channel plays on (255: none).
ZOR_KIT_API uint8_t MidiSongChannel(unsigned song, unsigned channel);
ZOR_KIT_API void MidiSetMasterVolume(uint8_t volume);
ZOR_KIT_API void MidiSetChannelStealing(bool on);
ZOR_KIT_API void MidiResetChannels();
// Song slots in use.
ZOR_KIT_API unsigned MidiSongsInUse();

} // namespace zor_kit
