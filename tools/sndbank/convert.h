// Reading a sound file and turning it into the engine's raw samples: 8-bit unsigned
// mono at 11025 Hz (channels averaged, resampled with libsamplerate).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sndbank {

struct Converted {
    std::vector<uint8_t> samples;
    int sourceRate = 0;
    int sourceChannels = 0;
};

// False with `error` set when the file cannot be read or converted.
bool Convert(const std::string& path, Converted& out, std::string& error);

} // namespace sndbank
