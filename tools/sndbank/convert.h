// Reading a sound file and turning it into the engine's raw samples: 8-bit unsigned
// mono at 11025 Hz (channels averaged, resampled with libsamplerate). What a file may
// hold is bounded before anything is allocated for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sndbank {

// Sound files real assets come as: sample rates, channels and length.
constexpr int MinRate = 1000;
constexpr int MaxRate = 192000;
constexpr int MaxChannels = 8;
constexpr int MaxSeconds = 300;

struct Converted {
    std::vector<uint8_t> samples;
    int sourceRate = 0;
    int sourceChannels = 0;
    // Set when the file was converted as far as it goes but is cut short (a WAV whose
    // sample chunk claims more bytes than follow it): what the tools warn about.
    std::string warning;
};

// False with `error` set (the reason only, without the file's name) when the file cannot
// be read or converted or passes a limit above.
bool Convert(const std::string& path, Converted& out, std::string& error);

// The same for a file held in memory (as the fuzz target reads them).
bool ConvertMemory(const void* data, size_t size, Converted& out, std::string& error);

} // namespace sndbank
