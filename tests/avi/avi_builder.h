// Hand-made AVI files for the reader's and player's tests: chunks, lists, the main header,
// stream headers and formats, so that a test can build a movie with any chunk rule broken.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace avi_test {

inline std::string U16(uint32_t v) {
    return std::string{char(v & 255), char((v >> 8) & 255)};
}
inline std::string U32(uint32_t v) {
    return U16(v & 0xFFFF) + U16(v >> 16);
}
inline std::string Chunk(const std::string& code, const std::string& data) {
    std::string s = code + U32(uint32_t(data.size())) + data;
    if (data.size() & 1) s += '\0';
    return s;
}
inline std::string List(const std::string& type, const std::string& data) {
    return "LIST" + U32(uint32_t(data.size() + 4)) + type + data;
}
inline std::string Riff(const std::string& form, const std::string& data) {
    return "RIFF" + U32(uint32_t(data.size() + 4)) + form + data;
}
// The 56-byte main header.
inline std::string MainHeader(uint32_t usPerFrame, uint32_t frames, uint32_t streams,
                              uint32_t width, uint32_t height) {
    return U32(usPerFrame) + U32(0) + U32(0) + U32(0x10) + U32(frames) + U32(0) + U32(streams) +
           U32(0) + U32(width) + U32(height) + U32(0) + U32(0) + U32(0) + U32(0);
}
// A stream header of `size` bytes (at least 8) of type `type`.
inline std::string StreamHeader(const std::string& type, size_t size = 56) {
    std::string s = type + std::string(4, '\0');
    s.resize(size, '\0');
    return s;
}
struct Colour {
    uint8_t r, g, b;
};
// A bitmap header with `colours` palette entries following (colours used as given).
inline std::string BitmapFormat(uint32_t width, uint32_t height, uint32_t compression,
                                uint32_t coloursUsed, const std::vector<Colour>& palette,
                                uint32_t bits = 8) {
    std::string s = U32(40) + U32(width) + U32(height) + U16(1) + U16(bits) + U32(compression) +
                    U32(width * height) + U32(0) + U32(0) + U32(coloursUsed) + U32(0);
    for (const Colour& c : palette)
        s += std::string{char(c.b), char(c.g), char(c.r), '\0'};
    return s;
}
inline std::string WaveFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits) {
    const uint32_t align = channels * ((bits + 7) / 8);
    return U16(tag) + U16(channels) + U32(rate) + U32(rate * align) + U16(align) + U16(bits);
}
inline std::string VideoStream(const std::string& format) {
    return List("strl", Chunk("strh", StreamHeader("vids")) + Chunk("strf", format));
}
inline std::string AudioStream(const std::string& format) {
    return List("strl", Chunk("strh", StreamHeader("auds")) + Chunk("strf", format));
}
// A whole movie: header list with the streams, then the movi list.
inline std::string Movie(const std::string& mainHeader, const std::string& streams,
                         const std::string& movi) {
    return Riff("AVI ", List("hdrl", Chunk("avih", mainHeader) + streams) + List("movi", movi));
}
// An RLE8 frame that fills a w x h picture with one colour, row by row.
inline std::string SolidFrame(int w, int h, uint8_t colour) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int left = w; left > 0; left -= 255) {
            s += char(left > 255 ? 255 : left);
            s += char(colour);
        }
        if (y + 1 < h) s += std::string(2, '\0');
    }
    return s + std::string{'\0', '\1'};
}

} // namespace avi_test
