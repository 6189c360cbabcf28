// RLE8 coding of frames and the AVI (RIFF) writer of the movie encoder.
#include "movie_encode.h"

#include <cstring>

namespace aviencode {
namespace {

// Writes the low 16 bits of v, low byte first as RIFF requires; higher bits are dropped.
void Put16(std::string& s, uint32_t v) {
    s += char(v & 255);
    s += char((v >> 8) & 255);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
// Copies exactly four bytes without a terminator, so c must hold at least four characters; "AVI "
// needs its trailing space.
void PutCode(std::string& s, const char* c) {
    s.append(c, 4);
}
// A chunk: code, size, data, a pad byte for an odd size.
std::string Chunk(const char* code, const std::string& data) {
    std::string s;
    PutCode(s, code);
    Put32(s, uint32_t(data.size()));
    s += data;
    // The size field written above leaves the pad byte out: 5 bytes of data store the size 5 but
    // take 8 + 6 = 14 bytes.
    if (data.size() & 1) s += '\0';
    return s;
}
// The size of a list covers its four-byte type as well as its data. No pad is added, because the
// callers pass data built from chunks and lists, which already have even lengths.
std::string List(const char* type, const std::string& data) {
    std::string s;
    PutCode(s, "LIST");
    Put32(s, uint32_t(data.size() + 4));
    PutCode(s, type);
    return s + data;
}

// Codes pixels [a, b) of one row as runs and absolute runs.
void CodeSpan(const uint8_t* row, int a, int b, std::vector<uint8_t>& out, CodeStats* st) {
    // Writes the pixels [from, to) that joined no run. An absolute run needs at least three
    // pixels, since the counts 0, 1 and 2 after a zero byte mean end of line, end of picture and
    // delta; one or two leftover pixels become runs of length one.
    auto flushLiteral = [&](int from, int to) {
        while (to - from > 0) {
            int n = to - from;
            if (n >= 3) {
                // The count is one byte, so long stretches are split, and the split must leave
                // three or more pixels for another absolute run. 258 pixels give 255 + 3, but 257
                // give 252 + 5, because 255 would leave two.
                if (n > 255) n = (to - from - 255 >= 3) ? 255 : 252;
                out.push_back(0);
                out.push_back(uint8_t(n));
                out.insert(out.end(), row + from, row + from + n);
                // Absolute data must end on a 16-bit boundary; the decoder skips this byte.
                if (n & 1) out.push_back(0);
                if (st) st->absolutePixels += uint64_t(n);
            } else {
                for (int i = 0; i < n; ++i) {
                    out.push_back(1);
                    out.push_back(row[from + i]);
                }
                if (st) st->runPixels += uint64_t(n);
            }
            from += n;
        }
    };
    // Pixels from literal up to i are waiting to be written; everything before literal is already
    // in out.
    int literal = a;
    int i = a;
    while (i < b) {
        int j = i + 1;
        while (j < b && row[j] == row[i] && j - i < 255)
            ++j;
        const int len = j - i;
        // A run pays from three equal pixels on (two inside a literal stretch would break it).
        if (len >= 3 || (len == 2 && i == literal)) {
            flushLiteral(literal, i);
            out.push_back(uint8_t(len));
            out.push_back(row[i]);
            if (st) st->runPixels += uint64_t(len);
            literal = j;
        }
        // A stretch too short for a run stays pending, as literal has not moved.
        i = j;
    }
    flushLiteral(literal, b);
}

// Moves the decoder's position from (r, x) down the picture to (row, col) with deltas.
void MoveTo(int& r, int& x, int row, int col, std::vector<uint8_t>& out) {
    // A delta can only move right and up, so going left needs an end of line first. EncodeRLE8
    // asks for a smaller column only on a row further up, so this step cannot pass the target row.
    if (col < x) {
        out.push_back(0); // end of line: start of the row above
        out.push_back(0);
        --r;
        x = 0;
    }
    // Each delta moves at most 255 in either direction. A move of 300 right and 2 up is written as
    // (255, 2) and then (45, 0).
    while (r > row || x < col) {
        int dy = r - row > 255 ? 255 : r - row;
        int dx = col - x > 255 ? 255 : col - x;
        out.push_back(0);
        out.push_back(2);
        out.push_back(uint8_t(dx));
        out.push_back(uint8_t(dy));
        r -= dy;
        x += dx;
    }
}

} // namespace

std::vector<uint8_t> EncodeRLE8(const Frame& frame, const Frame* previous, CodeStats* stats) {
    std::vector<uint8_t> out;
    const int w = frame.width, h = frame.height;
    // Pixels are compared at equal indices, so a previous frame of another size is ignored and the
    // whole picture is coded.
    if (previous && (previous->width != w || previous->height != h)) previous = nullptr;
    // Gaps of unchanged pixels shorter than this are coded with the pixels around them.
    const int mergeGap = 6;
    int r = h - 1, x = 0; // the decoder's position
    // The counters add up over calls; the value at the start lets the end of this function work
    // out this frame's share alone.
    const uint64_t codedBefore = stats ? stats->runPixels + stats->absolutePixels : 0;
    for (int row = h - 1; row >= 0; --row) {
        const uint8_t* cur = &frame.pixels[size_t(row) * size_t(w)];
        const uint8_t* old = previous ? &previous->pixels[size_t(row) * size_t(w)] : nullptr;
        int c = 0;
        while (c < w) {
            if (old) {
                while (c < w && cur[c] == old[c])
                    ++c;
                // Nothing is written for an unchanged rest of a row; the next MoveTo covers it.
                if (c == w) break;
            }
            int end = c + 1;
            if (old) {
                int last = c; // last changed pixel
                int k = c + 1;
                while (k < w) {
                    if (cur[k] != old[k]) {
                        // A change within reach extends the span over the gap. With the last
                        // change at 10, a change at 17 still joins across six equal pixels, but an
                        // equal pixel at 17 ends the search, as 17 - 10 > 6.
                        last = k;
                    } else if (k - last > mergeGap) {
                        break;
                    }
                    ++k;
                }
                // The equal pixels examined after the last change are left out of the span.
                end = last + 1;
            } else {
                end = w;
            }
            if (r != row || x != c) {
                // After a span that reached the row's end the position is (r, w).
                MoveTo(r, x, row, c, out);
            }
            CodeSpan(cur, c, end, out, stats);
            x = end;
            c = end;
        }
    }
    // A frame equal to the previous one consists of these two bytes alone.
    out.push_back(0); // end of picture
    out.push_back(1);
    if (stats)
        stats->skippedPixels +=
            uint64_t(w) * uint64_t(h) - (stats->runPixels + stats->absolutePixels - codedBefore);
    return out;
}

std::string WriteAVI(const Movie& m, CodeStats* stats) {
    const bool sound = !m.sound.empty();
    const uint32_t frames = uint32_t(m.frames.size());
    // Rounds up, so a partial last second gets its own chunk: 11026 bytes give 2 chunks, no bytes
    // give 0.
    const uint32_t soundChunks = uint32_t((m.sound.size() + 11024) / 11025);

    // Stream data, interleaved: the sound of second k before the frames of that second.
    std::string movi;
    std::string index;
    // Appends a chunk to movi and its entry to index. The entry must come first, while movi.size()
    // is still the chunk's start; the 4 counts the "movi" type, from which offsets are measured.
    // The size excludes header and pad.
    auto add = [&](const char* code, const std::string& data, bool key) {
        PutCode(index, code);
        Put32(index, key ? 0x10 : 0);
        Put32(index, uint32_t(4 + movi.size()));
        Put32(index, uint32_t(data.size()));
        movi += Chunk(code, data);
    };
    uint32_t nextChunk = 0;
    uint32_t biggest = 0;
    // The extra pass at i == frames writes no frame; it flushes sound that lasts longer than the
    // picture.
    for (uint32_t i = 0; i <= frames; ++i) {
        // At 66667 microseconds a frame, frame 15 starts at 1000005, so sound chunk 1, due at
        // 1000000, goes just before it.
        const uint64_t frameTime = uint64_t(i) * m.microsecondsPerFrame; // microseconds
        while (sound && nextChunk < soundChunks &&
               (uint64_t(nextChunk) * 1000000 <= frameTime || i == frames)) {
            size_t at = size_t(nextChunk) * 11025;
            size_t n = m.sound.size() - at < 11025 ? m.sound.size() - at : 11025;
            add("01wb", std::string(reinterpret_cast<const char*>(&m.sound[at]), n), true);
            ++nextChunk;
        }
        if (i == frames) break;
        // Only the first frame is coded without a predecessor and marked as a key frame; later
        // ones rely on the picture already decoded.
        std::vector<uint8_t> code = EncodeRLE8(m.frames[i], i ? &m.frames[i - 1] : nullptr, stats);
        if (code.size() > biggest) biggest = uint32_t(code.size());
        add("00dc", std::string(code.begin(), code.end()), i == 0);
    }

    std::string avih;
    Put32(avih, m.microsecondsPerFrame);
    // Peak bytes per second, as if each frame were the biggest: 2000 bytes at 66667 microseconds
    // give 29999, plus 11025 for sound. The product needs 64 bits, and a frame time of zero is
    // replaced by 1 to avoid dividing by it.
    Put32(avih, uint32_t(uint64_t(biggest) * 1000000 /
                         (m.microsecondsPerFrame ? m.microsecondsPerFrame : 1)) +
                    (sound ? 11025 : 0));
    Put32(avih, 0);             // padding granularity
    Put32(avih, 0x10);          // has index
    Put32(avih, frames);        // total frames
    Put32(avih, 0);             // initial frames
    Put32(avih, sound ? 2 : 1); // streams
    Put32(avih, biggest > 11025 ? biggest : 11025);
    Put32(avih, uint32_t(m.width));
    Put32(avih, uint32_t(m.height));
    for (int i = 0; i < 4; ++i)
        Put32(avih, 0);

    std::string vstrh;
    PutCode(vstrh, "vids");
    Put32(vstrh, 0); // handler
    Put32(vstrh, 0); // flags
    Put16(vstrh, 0);
    Put16(vstrh, 0);
    Put32(vstrh, 0);                      // initial frames
    // Rate divided by scale is the frame rate: 1000000 / 66667 is about 15.
    Put32(vstrh, m.microsecondsPerFrame); // scale
    Put32(vstrh, 1000000);                // rate
    Put32(vstrh, 0);                      // start
    Put32(vstrh, frames);                 // length
    Put32(vstrh, biggest);                // suggested buffer size
    Put32(vstrh, 0xFFFFFFFF);             // quality
    Put32(vstrh, 0);                      // sample size
    Put16(vstrh, 0);
    Put16(vstrh, 0);
    Put16(vstrh, uint32_t(m.width));
    Put16(vstrh, uint32_t(m.height));

    std::string vstrf;
    Put32(vstrf, 40);
    Put32(vstrf, uint32_t(m.width));
    // A positive height means rows run bottom-up, the order EncodeRLE8 writes them in.
    Put32(vstrf, uint32_t(m.height));
    Put16(vstrf, 1);
    Put16(vstrf, 8);
    Put32(vstrf, 1); // BI_RLE8
    Put32(vstrf, uint32_t(m.width * m.height));
    Put32(vstrf, 0);
    Put32(vstrf, 0);
    Put32(vstrf, 256);
    Put32(vstrf, 0);
    // The colour table stores blue, green, red and a zero byte, the reverse of the palette's
    // order.
    for (int i = 0; i < 256; ++i) {
        vstrf += char(m.palette[i][2]);
        vstrf += char(m.palette[i][1]);
        vstrf += char(m.palette[i][0]);
        vstrf += '\0';
    }
    std::string strl = List("strl", Chunk("strh", vstrh) + Chunk("strf", vstrf));
    // This list must follow the video's: the order of the lists numbers the streams, and the chunk
    // codes "00dc" and "01wb" refer to those numbers.
    if (sound) {
        std::string astrh;
        PutCode(astrh, "auds");
        Put32(astrh, 0);
        Put32(astrh, 0);
        Put16(astrh, 0);
        Put16(astrh, 0);
        Put32(astrh, 0);
        Put32(astrh, 1);     // scale
        Put32(astrh, 11025); // rate
        Put32(astrh, 0);
        Put32(astrh, uint32_t(m.sound.size()));
        Put32(astrh, 11025);
        Put32(astrh, 0xFFFFFFFF);
        Put32(astrh, 1); // sample size
        for (int i = 0; i < 4; ++i)
            Put16(astrh, 0);
        std::string astrf;
        Put16(astrf, 1); // PCM
        Put16(astrf, 1); // mono
        Put32(astrf, 11025);
        Put32(astrf, 11025);
        Put16(astrf, 1); // block align
        Put16(astrf, 8); // bits per sample
        strl += List("strl", Chunk("strh", astrh) + Chunk("strf", astrf));
    }
    std::string body = List("hdrl", Chunk("avih", avih) + strl);
    body += List("movi", movi);
    body += Chunk("idx1", index);
    std::string file;
    PutCode(file, "RIFF");
    // Counts "AVI " and the body, but not the eight bytes of "RIFF" and this size.
    Put32(file, uint32_t(body.size() + 4));
    PutCode(file, "AVI ");
    return file + body;
}

} // namespace aviencode
