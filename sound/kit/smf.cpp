// Standard MIDI File reading and writing for the kit's MIDI system: the header, track
// chunks with delta times, running status, meta events (tempo and end of track are kept,
// the rest skipped), SysEx blocks skipped by their length. Every length is checked
// against the block, so damaged files give a short song or an error, never a read past
// the end.
#include "smf.h"

#include <algorithm>
#include <cstring>

namespace zor_kit {

namespace {

uint32_t Be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A variable-length quantity of at most four bytes. False when it runs past `end` or is
// longer than four bytes.
bool ReadVlq(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
    // Builds the number seven bits at a time, high group first; a clear top bit marks the last
    // byte. The bytes 0x81 0x48 give 1 << 7 | 0x48 = 200. The cursor moves even when the read
    // fails, so callers give up on the track then.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) return false;
        uint8_t b = *p++;
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Data bytes of a channel message by its status.
int DataBytes(uint8_t status) {
    // The low four bits are the channel and don't affect the size. Program change (0xC0) and
    // channel pressure (0xD0) carry one data byte, the other channel messages two.
    uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Appends one track's events to the song. Damage ends this track only: a warning is added, and the
// events read before it stay in the song.
void ReadTrack(const uint8_t* p, const uint8_t* end, unsigned index, SmfSong& song) {
    const std::string name = "track " + std::to_string(index + 1);
    uint64_t tick = 0;
    uint8_t running = 0;
    bool ended = false;
    while (p < end && !ended) {
        uint32_t delta;
        if (!ReadVlq(p, end, delta)) {
            song.warnings.push_back(name + ": delta time cut off or too long");
            break;
        }
        tick += delta;
        if (p >= end) {
            song.warnings.push_back(name + ": event missing after a delta time");
            break;
        }
        // Only looked at, not consumed: under running status this byte is already the first data
        // byte of the message.
        uint8_t b = *p;
        if (b < 0xF0) {
            uint8_t status;
            if (b & 0x80) {
                status = b;
                ++p;
            } else if (running) {
                status = running;
            } else {
                song.warnings.push_back(name + ": data byte without a status byte");
                break;
            }
            running = status;
            int n = DataBytes(status);
            // Must come before the checks of p[0] and p[1], which rely on n bytes being left.
            if (end - p < n) {
                song.warnings.push_back(name + ": channel message cut off");
                break;
            }
            if ((p[0] & 0x80) || (n == 2 && (p[1] & 0x80))) {
                song.warnings.push_back(name + ": status byte inside a channel message");
                break;
            }
            SmfEvent e;
            e.tick = tick;
            e.kind = SmfEvent::Channel;
            e.status = status;
            e.data1 = p[0];
            e.data2 = n == 2 ? p[1] : 0;
            e.track = uint16_t(index);
            song.events.push_back(e);
            p += n;
            continue;
        }
        ++p;
        running = 0; // meta events and SysEx cancel running status
        if (b == 0xFF) {
            if (p >= end) {
                song.warnings.push_back(name + ": meta event cut off");
                break;
            }
            uint8_t type = *p++;
            uint32_t len;
            // ReadVlq has to run first, because it moves p to the payload and the space left is
            // measured from there.
            if (!ReadVlq(p, end, len) || len > uint64_t(end - p)) {
                song.warnings.push_back(name + ": meta event longer than its track");
                break;
            }
            // The loop stops after this event, so bytes behind the mark in the same chunk are
            // ignored.
            if (type == 0x2F) {
                ended = true;
            } else if (type == 0x51 && len == 3) {
                // Three bytes, high first: 0x07 0xA1 0x20 is 500000 microseconds per quarter note,
                // or 120 beats a minute.
                uint32_t tempo = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                if (tempo == 0) {
                    song.warnings.push_back(name + ": tempo 0 ignored");
                } else {
                    SmfEvent e;
                    e.tick = tick;
                    e.kind = SmfEvent::Tempo;
                    e.tempo = tempo;
                    e.track = uint16_t(index);
                    song.events.push_back(e);
                }
            } else {
                // A tempo event whose length is not 3 is counted here too.
                ++song.metaSkipped;
            }
            p += len;
        } else if (b == 0xF0 || b == 0xF7) {
            uint32_t len;
            if (!ReadVlq(p, end, len) || len > uint64_t(end - p)) {
                song.warnings.push_back(name + ": SysEx block longer than its track");
                break;
            }
            ++song.sysexSkipped;
            p += len;
        } else {
            song.warnings.push_back(name + ": system message not allowed in a file");
            break;
        }
    }
    // A track stopped by damage gets this warning as well as the one naming the cause.
    if (!ended) song.warnings.push_back(name + ": no end-of-track mark");
    // The song lasts as long as its longest track. A damaged track counts up to the last delta
    // time that was read.
    song.length = std::max(song.length, tick);
}

} // namespace

unsigned SmfTickRate(unsigned division, uint32_t tempo) {
    if (tempo == 0) tempo = 500000;
    // Adding half the divisor rounds to nearest: 96 ticks at tempo 545455 give 176, where plain
    // division would give 175. The product needs 64 bits, as it passes 32 bits once the division
    // exceeds 4294.
    uint64_t rate = (uint64_t(division) * 1000000u + tempo / 2) / tempo;
    // The upper bound keeps the rate within 16 bits.
    return unsigned(std::min<uint64_t>(std::max<uint64_t>(rate, 1), 0xFFFF));
}

bool ReadSmf(const void* data, size_t size, SmfSong& song, std::string& error) {
    song = SmfSong();
    error.clear();
    const uint8_t* base = static_cast<const uint8_t*>(data);
    // 14 bytes are the chunk's 8-byte head plus the 6 header bytes read below, so the fixed
    // offsets up to base + 13 are in range after this test.
    if (!base || size < 14 || std::memcmp(base, "MThd", 4) != 0) {
        error = "not a Standard MIDI File";
        return false;
    }
    uint32_t headerLength = Be32(base + 4);
    // A header longer than 6 bytes is accepted and its extra bytes are passed over. The
    // subtraction cannot wrap, as size is at least 14 here.
    if (headerLength < 6 || headerLength > size - 8) {
        error = "damaged file header";
        return false;
    }
    song.format = Be16(base + 8);
    song.trackCount = Be16(base + 10);
    song.rawDivision = uint16_t(Be16(base + 12));
    if (song.format == 2) {
        error = "type 2 files (independent sequences) are not played";
        return false;
    }
    if (song.format > 2) {
        error = "unknown file type " + std::to_string(song.format);
        return false;
    }
    if (song.rawDivision & 0x8000) {
        // Frames per second (stored negative) times ticks per frame; 29 means 29.97.
        int fps = -int(int8_t(song.rawDivision >> 8));
        // For the word 0xE728 the high byte is -25, so 25 frames of 0x28 = 40 ticks, which makes
        // 1000 ticks per second.
        unsigned perFrame = song.rawDivision & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0) {
            error = "unknown time division";
            return false;
        }
        song.smpte = true;
        song.ticksPerSecond =
            fps == 29 ? unsigned((perFrame * 2997u + 50) / 100) : unsigned(fps) * perFrame;
        song.warnings.push_back("time in frames: tempo changes do not apply");
    } else {
        song.division = song.rawDivision;
        if (song.division == 0) {
            error = "time division 0";
            return false;
        }
    }
    if (song.format == 0 && song.trackCount != 1)
        song.warnings.push_back("type 0 file announces " + std::to_string(song.trackCount) +
                                " tracks");

    // From here on pos never exceeds size, which keeps the unsigned size - pos from wrapping.
    size_t pos = 8 + size_t(headerLength);
    while (size - pos >= 8) {
        const uint8_t* chunk = base + pos;
        uint32_t length = Be32(chunk + 4);
        size_t available = size - pos - 8;
        bool truncated = length > available;
        size_t bodyLength = truncated ? available : length;
        if (std::memcmp(chunk, "MTrk", 4) == 0) {
            // A type 0 file has all its track chunks read whatever count it announces; a type 1
            // file stops at that count.
            if (song.tracksRead < song.trackCount || song.format == 0) {
                if (truncated)
                    song.warnings.push_back("track " + std::to_string(song.tracksRead + 1) +
                                            ": chunk runs past the end of the file");
                ReadTrack(chunk + 8, chunk + 8 + bodyLength, song.tracksRead, song);
                // The cap keeps the index within the 16-bit track field of the events.
                if (song.tracksRead < 0xFFFF) ++song.tracksRead;
            } else {
                song.warnings.push_back("track chunk beyond the announced count skipped");
            }
        } else {
            song.warnings.push_back("unknown chunk skipped");
        }
        // Steps by the shortened length, so a truncated chunk lands exactly on the end of the
        // data.
        pos += 8 + bodyLength;
    }
    if (pos < size) song.warnings.push_back("bytes after the last chunk ignored");
    if (song.tracksRead == 0) {
        error = "no track";
        return false;
    }
    if (song.tracksRead < song.trackCount)
        song.warnings.push_back("header announces " + std::to_string(song.trackCount) +
                                " tracks, the file holds " + std::to_string(song.tracksRead));

    // Playing order: by time, and at equal times by track and then by position.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
    // The sort put tick 0 in front, so the scan can stop at the first later event. With several
    // tempos at tick 0 the last one wins; with none, 500000 stays.
    for (const SmfEvent& e : song.events) {
        if (e.tick != 0) break;
        if (e.kind == SmfEvent::Tempo) song.firstTempo = e.tempo;
    }
    if (!song.smpte) song.ticksPerSecond = SmfTickRate(song.division, song.firstTempo);
    // Added after sorting. No event lies beyond song.length, so End is last and the order still
    // holds.
    SmfEvent end;
    end.tick = song.length;
    end.kind = SmfEvent::End;
    song.events.push_back(end);
    return true;
}

namespace {

// Collects the groups low first and writes them in reverse, so only the final byte lacks the
// continuation bit: 200 is collected as 0x48, 0x81 and written as 0x81 0x48.
void PutVlq(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = uint8_t(value & 0x7F);
    while ((value >>= 7) != 0 && n < 5)
        bytes[n++] = uint8_t(0x80 | (value & 0x7F));
    while (n > 0)
        out.push_back(bytes[--n]);
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A delta time in pieces of at most 0x0FFFFFFF (the largest four-byte quantity); the
// pieces before the last carry an empty text meta event. A meta event cancels running
// status, so `running` is cleared when one is written.
void PutDelta(std::vector<uint8_t>& out, uint64_t delta, uint8_t& running) {
    while (delta > 0x0FFFFFFF) {
        PutVlq(out, 0x0FFFFFFF);
        out.insert(out.end(), {0xFF, 0x01, 0x00});
        delta -= 0x0FFFFFFF;
        running = 0;
    }
    PutVlq(out, delta);
}

} // namespace

// Merges all tracks into one, relying on events in tick order and a length no earlier than the
// last of them, since the deltas are unsigned differences.
std::vector<uint8_t> WriteSmfType0(const SmfSong& song) {
    std::vector<uint8_t> track;
    uint64_t last = 0;
    uint8_t running = 0;
    for (const SmfEvent& e : song.events) {
        if (e.kind == SmfEvent::End) break;
        // Has to precede the status comparison below, because a split delta clears the running
        // status.
        PutDelta(track, e.tick - last, running);
        if (last != e.tick) last = e.tick;
        if (e.kind == SmfEvent::Tempo) {
            track.insert(track.end(), {0xFF, 0x51, 0x03, uint8_t(e.tempo >> 16),
                                       uint8_t(e.tempo >> 8), uint8_t(e.tempo)});
            running = 0;
            continue;
        }
        // A repeated status byte is left out. The starting value 0 matches no channel status, so
        // the first message always carries its own.
        if (e.status != running) track.push_back(e.status);
        running = e.status;
        track.push_back(e.data1);
        if (DataBytes(e.status) == 2) track.push_back(e.data2);
    }
    // Time after the last event goes into the end mark's delta, which preserves trailing silence.
    PutDelta(track, song.length - last, running);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    // The stored word is written back unchanged, so frame-based timing survives as well as ticks
    // per quarter note.
    out.push_back(uint8_t(song.rawDivision >> 8));
    out.push_back(uint8_t(song.rawDivision));
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // The track is built in its own buffer first because its byte count has to stand before its
    // data.
    PutBe32(out, uint32_t(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

} // namespace zor_kit
