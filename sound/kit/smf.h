// The song format of the kit's MIDI system: Standard MIDI Files of type 0 and 1, read into
// one list of timed events in playing order. The reader takes any bytes: it never reads
// past the given block, bounds every length it is told, and says what it skipped or could
// not play.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zor_kit {

struct SmfEvent {
    enum Kind : uint8_t { Channel = 0, Tempo = 1, End = 2 };
    uint64_t tick = 0;  // absolute, in the file's ticks
    uint32_t tempo = 0; // Tempo: microseconds per quarter note
    uint8_t kind = Channel;
    uint8_t status = 0; // Channel: status byte (0x80 ... 0xEF)
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint16_t track = 0; // the track the event came from
};

struct SmfSong {
    unsigned format = 0;      // 0 or 1 when readable
    unsigned trackCount = 0;  // tracks the header announces
    unsigned tracksRead = 0;  // track chunks found
    unsigned division = 0;    // ticks per quarter note (metrical time)
    uint16_t rawDivision = 0; // the header's division word as stored
    bool smpte = false;       // time in frames: ticksPerSecond holds the rate
    unsigned ticksPerSecond = 0;
    uint64_t length = 0; // tick of the song's end (the last end-of-track)
    uint32_t firstTempo = 500000;
    std::vector<SmfEvent> events; // in playing order; the last is End
    // Things read over: SysEx blocks, unknown chunks, missing end-of-track marks, ...
    std::vector<std::string> warnings;
    unsigned sysexSkipped = 0;
    unsigned metaSkipped = 0;
};

// Ticks per second at a tempo (microseconds per quarter note): division x 1,000,000 /
// tempo, rounded to the nearest whole rate and at least 1.
unsigned SmfTickRate(unsigned division, uint32_t tempo);

// Reads a song. False, with `error` telling why, when the bytes are not a type 0 or 1
// file the kit can play; true otherwise (the warnings list what was skipped).
bool ReadSmf(const void* data, size_t size, SmfSong& song, std::string& error);

// Writes a song as a type 0 file (one track, running status, the events as read, an end
// of track at the song's length).
std::vector<uint8_t> WriteSmfType0(const SmfSong& song);

} // namespace zor_kit
