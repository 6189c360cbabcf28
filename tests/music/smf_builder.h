// Standard MIDI Files made by the tests, byte by byte, without the engine's writer.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// One track chunk's body, built by chaining: each call appends a delta time and one event to bytes
// and returns the same track. Every channel event writes its own status byte, so running status
// does not occur. Nothing closes a track by itself; the chain has to finish with end().
class SmfTrack {
  public:
    std::vector<uint8_t> bytes;

    // Writes a variable-length quantity: seven-bit groups are collected lowest first and pushed in
    // reverse, with the top bit set on all but the last byte. 200 becomes 0x81 0x48. Four bytes
    // hold 28 bits, so d must stay below 0x10000000.
    SmfTrack& delta(uint32_t d) {
        uint8_t b[4];
        int n = 0;
        b[n++] = d & 0x7F;
        while ((d >>= 7) != 0)
            b[n++] = uint8_t(0x80 | (d & 0x7F));
        while (n > 0)
            bytes.push_back(b[--n]);
        return *this;
    }
    SmfTrack& raw(std::initializer_list<uint8_t> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    SmfTrack& on(uint32_t d, int ch, int key, int vel = 100) {
        return delta(d).raw({uint8_t(0x90 | ch), uint8_t(key), uint8_t(vel)});
    }
    SmfTrack& off(uint32_t d, int ch, int key) {
        return delta(d).raw({uint8_t(0x80 | ch), uint8_t(key), 0});
    }
    SmfTrack& cc(uint32_t d, int ch, int c, int v) {
        return delta(d).raw({uint8_t(0xB0 | ch), uint8_t(c), uint8_t(v)});
    }
    SmfTrack& program(uint32_t d, int ch, int p) {
        return delta(d).raw({uint8_t(0xC0 | ch), uint8_t(p)});
    }
    SmfTrack& tempo(uint32_t d, uint32_t us) {
        return delta(d).raw({0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
    }
    // The length is written as a single byte, so body must stay under 128 bytes. It has to bring
    // its own closing 0xF7, which counts in that length.
    SmfTrack& sysex(uint32_t d, std::initializer_list<uint8_t> body) {
        delta(d).raw({0xF0, uint8_t(body.size())});
        return raw(body);
    }
    SmfTrack& text(uint32_t d, const std::string& t) {
        delta(d).raw({0xFF, 0x01, uint8_t(t.size())});
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    SmfTrack& end(uint32_t d = 0) { return delta(d).raw({0xFF, 0x2F, 0x00}); }
};

inline void PutBe(std::vector<uint8_t>& out, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A whole file; `lengthFix` adds to the stored length of each track chunk (to make
// damaged files).
inline std::vector<uint8_t> MakeSmf(int format, int division, const std::vector<SmfTrack>& tracks,
                                    int lengthFix = 0, int announcedTracks = -1) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    PutBe(out, uint32_t(format), 2);
    // A count of zero or more replaces the real number of tracks in the header; the default of -1
    // keeps it.
    PutBe(out, uint32_t(announcedTracks >= 0 ? announcedTracks : int(tracks.size())), 2);
    PutBe(out, uint32_t(division), 2);
    for (const SmfTrack& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        PutBe(out, uint32_t(int(t.bytes.size()) + lengthFix), 4);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}
