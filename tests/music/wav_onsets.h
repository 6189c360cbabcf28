// Reading the WAV files the fluidsynth program writes, and finding note onsets in a
// rendering: the first sample above a threshold after a stretch of quiet.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Interleaved stereo as float; empty when the file is not 16-bit or float PCM stereo.
inline std::vector<float> ReadStereoWav(const std::string& path, unsigned& rate) {
    std::vector<float> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    auto le32 = [&](size_t p) {
        return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]) << 16 |
               uint32_t(b[p + 3]) << 24;
    };
    auto le16 = [&](size_t p) { return unsigned(b[p]) | unsigned(b[p + 1]) << 8; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4))
        return out;
    unsigned format = 0, channels = 0, bits = 0;
    for (size_t p = 12; p + 8 <= b.size();) {
        uint32_t len = le32(p + 4);
        size_t body = p + 8, end = std::min(b.size(), body + len);
        if (!std::memcmp(&b[p], "fmt ", 4) && len >= 16) {
            format = le16(body);
            channels = le16(body + 2);
            rate = le32(body + 4);
            bits = le16(body + 14);
        } else if (!std::memcmp(&b[p], "data", 4) && channels == 2) {
            if (format == 1 && bits == 16) {
                for (size_t q = body; q + 2 <= end; q += 2)
                    out.push_back(float(int16_t(le16(q))) / 32768.0f);
            } else if (format == 3 && bits == 32) {
                for (size_t q = body; q + 4 <= end; q += 4) {
                    uint32_t v = le32(q);
                    float x;
                    std::memcpy(&x, &v, 4);
                    out.push_back(x);
                }
            }
        }
        p = body + len + (len & 1);
    }
    return out;
}

inline double Peak(const std::vector<float>& s) {
    double m = 0;
    for (float x : s)
        m = std::max(m, double(std::fabs(x)));
    return m;
}

// Frames where the sound rises above `level` after at least `quiet` frames below it.
inline std::vector<size_t> Onsets(const std::vector<float>& stereo, double level, size_t quiet) {
    std::vector<size_t> onsets;
    size_t below = quiet;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        double a = std::max(std::fabs(stereo[i]), std::fabs(stereo[i + 1]));
        if (a >= level) {
            if (below >= quiet) onsets.push_back(i / 2);
            below = 0;
        } else {
            ++below;
        }
    }
    return onsets;
}
