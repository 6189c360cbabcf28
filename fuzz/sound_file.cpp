// Arbitrary bytes as a sound file for sndbank and aviencode -s: libsndfile reads it from
// memory and the tool's conversion must end in a result or an error, never a crash, a
// sanitizer report or more than the limits allow. An accepted file is within the rate,
// channel and length limits, gives at most as many samples as its length at 11025 Hz
// (plus the resampler's few), and a file at 11025 Hz gives exactly one sample per frame,
// each the rounded mean of its channels as libsndfile reads them.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Memory {
    const uint8_t* data;
    sf_count_t size, at;
};

sf_count_t Length(void* u) {
    return static_cast<Memory*>(u)->size;
}
sf_count_t Seek(sf_count_t offset, int whence, void* u) {
    Memory& m = *static_cast<Memory*>(u);
    const sf_count_t to = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? m.at + offset
                                               : m.size + offset;
    if (to < 0 || to > m.size) return -1;
    return m.at = to;
}
sf_count_t Read(void* buf, sf_count_t count, void* u) {
    Memory& m = *static_cast<Memory*>(u);
    if (count > m.size - m.at) count = m.size - m.at;
    if (count <= 0) return 0;
    std::memcpy(buf, m.data + m.at, size_t(count));
    m.at += count;
    return count;
}
sf_count_t Write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t Tell(void* u) {
    return static_cast<Memory*>(u)->at;
}

// The frames libsndfile itself gives for the file, read one at a time (none when it
// refuses the file or passes the limits).
bool Frames(const std::vector<uint8_t>& bytes, SF_INFO& info, std::vector<float>& frames) {
    Memory m{bytes.data(), sf_count_t(bytes.size()), 0};
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    info = SF_INFO{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
    if (!f) return false;
    const sf_count_t most = sf_count_t(sndbank::MaxSeconds) * sndbank::MaxRate;
    bool ok = info.channels > 0 && info.channels <= sndbank::MaxChannels;
    std::vector<float> one(size_t(ok ? info.channels : 0));
    while (ok && sf_readf_float(f, one.data(), 1) == 1) {
        frames.insert(frames.end(), one.begin(), one.end());
        ok = sf_count_t(frames.size()) <= most * info.channels;
    }
    sf_close(f);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    sndbank::Converted out;
    std::string error;
    if (!sndbank::ConvertMemory(bytes.data(), bytes.size(), out, error)) {
        Check(!error.empty());
        return 0;
    }
    Check(out.sourceRate >= sndbank::MinRate && out.sourceRate <= sndbank::MaxRate);
    Check(out.sourceChannels >= 1 && out.sourceChannels <= sndbank::MaxChannels);
    Check(out.samples.size() <= size_t(sndbank::MaxSeconds) * 11025 + 16);

    if (out.sourceRate != 11025) return 0;
    // No resampling: each sample from libsndfile's own frames.
    SF_INFO info;
    std::vector<float> frames;
    Check(Frames(bytes, info, frames));
    const size_t channels = size_t(info.channels);
    Check(out.samples.size() * channels == frames.size());
    for (size_t i = 0; i < out.samples.size(); ++i) {
        float sum = 0;
        for (size_t c = 0; c < channels; ++c)
            sum += frames[i * channels + c];
        const long v = std::lround(double(sum / float(channels)) * 128.0) + 128;
        Check(out.samples[i] == uint8_t(v < 0 ? 0 : v > 255 ? 255 : v));
    }
    return 0;
}
