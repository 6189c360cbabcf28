// The movie encoder's core, shared by the aviencode tool, the tests and the benchmark:
// RLE8 frames coded against the previous frame (deltas over unchanged pixels, runs and
// absolute runs), and the AVI file with one palette, the frames and 8-bit mono PCM sound.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace aviencode {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width x height palette indices, top row first
};

// How a frame's pixels were coded (counted by EncodeRLE8).
struct CodeStats {
    uint64_t runPixels = 0;
    uint64_t absolutePixels = 0;
    uint64_t skippedPixels = 0; // left unchanged through deltas
};

// One RLE8 frame. With `previous` (same size) unchanged stretches are skipped with
// deltas; without it every pixel is coded. Rows bottom-up, ending with end-of-picture.
std::vector<uint8_t> EncodeRLE8(const Frame& frame, const Frame* previous,
                                CodeStats* stats = nullptr);

struct Movie {
    int width = 0;
    int height = 0;
    uint32_t microsecondsPerFrame = 66667; // 15 frames a second
    uint8_t palette[256][3] = {};          // 8-bit red, green, blue
    std::vector<Frame> frames;
    std::vector<uint8_t> sound; // 8-bit unsigned mono at 11025 Hz; may be empty
};

// The whole AVI file. Sound goes in chunks of 11025 bytes (one second each), the chunk
// of second k placed before the frames of that second.
std::string WriteAVI(const Movie& movie, CodeStats* stats = nullptr);

} // namespace aviencode
