// Decoding with libsndfile, down-mixing, resampling with libsamplerate and quantising
// to unsigned 8 bits.
#include "convert.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>

namespace sndbank {

// An input with no frames still succeeds and leaves the samples empty. If resampling fails, the
// source rate and channel count are already set but the samples are untouched.
bool Convert(const std::string& path, Converted& out, std::string& error) {
    // Zeroed because libsndfile wants the format field to be 0 when opening for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        // There is no handle after a failed open, so the null argument asks for the library's own
        // last error.
        error = sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        sf_close(f);
        error = "no audio in the file";
        return false;
    }
    // Read in blocks: the frame count of some formats is only an estimate.
    std::vector<float> mono, block(size_t(4096) * size_t(info.channels));
    for (;;) {
        sf_count_t n = sf_readf_float(f, block.data(), 4096);
        if (n <= 0) break;
        for (sf_count_t i = 0; i < n; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += block[size_t(i) * size_t(info.channels) + size_t(c)];
            mono.push_back(sum / float(info.channels));
        }
    }
    sf_close(f);
    out.sourceRate = info.samplerate;
    out.sourceChannels = info.channels;
    std::vector<float> resampled;
    if (info.samplerate == 11025) {
        resampled = mono;
    } else if (!mono.empty()) {
        const double ratio = 11025.0 / double(info.samplerate);
        // The 16 extra frames are headroom: 1000 frames at 44100 Hz have ratio 0.25 and get room
        // for 266.
        resampled.resize(size_t(std::ceil(double(mono.size()) * ratio)) + 16);
        SRC_DATA d{};
        d.data_in = mono.data();
        d.input_frames = long(mono.size());
        d.data_out = resampled.data();
        d.output_frames = long(resampled.size());
        d.src_ratio = ratio;
        int r = src_simple(&d, SRC_SINC_BEST_QUALITY, 1);
        if (r != 0) {
            error = src_strerror(r);
            return false;
        }
        // Cuts the headroom down to the frames really produced.
        resampled.resize(size_t(d.output_frames_gen));
    }
    out.samples.resize(resampled.size());
    for (size_t i = 0; i < resampled.size(); ++i) {
        // Silence 0.0 becomes 128 and -1.0 becomes 0; 1.0 gives 256, so the clamp below must bring
        // it to 255 or it would wrap to 0.
        long v = std::lround(double(resampled[i]) * 128.0) + 128;
        out.samples[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return true;
}

} // namespace sndbank
