// Decoding with libsndfile, down-mixing, resampling with libsamplerate and quantising
// to unsigned 8 bits; the rate, the channels and the length are checked against the
// limits before the samples are read.
#include "convert.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sndbank {

namespace {

// libsndfile's message without its trailing full stop.
std::string SndfileError(SNDFILE* f) {
    std::string text = sf_strerror(f);
    while (!text.empty() && (text.back() == '.' || text.back() == '\n'))
        text.pop_back();
    return text;
}

bool Decode(SNDFILE* f, const SF_INFO& info, sf_count_t fileSize, Converted& out,
            std::string& error) {
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        error = "no audio in the file";
        return false;
    }
    if (info.samplerate < MinRate || info.samplerate > MaxRate) {
        error = "sample rate " + std::to_string(info.samplerate) + " Hz is outside " +
                std::to_string(MinRate) + " to " + std::to_string(MaxRate) + " Hz";
        return false;
    }
    if (info.channels > MaxChannels) {
        error = std::to_string(info.channels) + " channels; at most " + std::to_string(MaxChannels);
        return false;
    }
    const sf_count_t maxFrames = sf_count_t(MaxSeconds) * info.samplerate;
    const std::string tooLong = "longer than " + std::to_string(MaxSeconds) + " seconds";
    if (info.frames > maxFrames) {
        error = tooLong;
        return false;
    }
    // Read in blocks: the frame count of some formats is only an estimate, so the length
    // is checked again as the blocks come.
    // Room for the frames the header announces, as far as the file's size can hold them
    // (a compressed file may hold more, and the list grows then).
    std::vector<float> mono, block(size_t(4096) * size_t(info.channels));
    mono.reserve(size_t(std::min(info.frames, fileSize)));
    for (;;) {
        sf_count_t n = sf_readf_float(f, block.data(), 4096);
        if (n <= 0) break;
        if (sf_count_t(mono.size()) + n > maxFrames) {
            error = tooLong;
            return false;
        }
        for (sf_count_t i = 0; i < n; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += block[size_t(i) * size_t(info.channels) + size_t(c)];
            mono.push_back(sum / float(info.channels));
        }
    }
    if (sf_error(f) != SF_ERR_NO_ERROR) {
        error = SndfileError(f);
        return false;
    }
    out.sourceRate = info.samplerate;
    out.sourceChannels = info.channels;
    std::vector<float> resampled;
    if (info.samplerate == 11025) {
        resampled = std::move(mono);
    } else if (!mono.empty()) {
        const double ratio = 11025.0 / double(info.samplerate);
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
        resampled.resize(size_t(d.output_frames_gen));
    }
    out.samples.resize(resampled.size());
    for (size_t i = 0; i < resampled.size(); ++i) {
        long v = std::lround(double(resampled[i]) * 128.0) + 128;
        out.samples[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return true;
}

// For a WAV file whose sample chunk claims more bytes than the file holds after it: how it
// is cut short ("" otherwise). libsndfile then reads what is there without saying so.
// `read(at, buffer, n)` reads n bytes at offset `at` and returns how many it got.
template <class Read> std::string CutShort(Read read, uint64_t fileSize) {
    unsigned char h[12];
    if (read(0, h, 12) != 12 || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WAVE", 4) != 0)
        return "";
    uint64_t at = 12;
    for (int chunk = 0; chunk < 1024 && at + 8 <= fileSize; ++chunk) {
        unsigned char c[8];
        if (read(at, c, 8) != 8) return "";
        const uint32_t size = uint32_t(c[4] | c[5] << 8 | c[6] << 16) | uint32_t(c[7]) << 24;
        if (std::memcmp(c, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF are written by programs that stream and never come back.
            const uint64_t held = fileSize - (at + 8);
            if (size == 0 || size == 0xFFFFFFFFu || size <= held) return "";
            return "cut short: its sample chunk gives " + std::to_string(size) +
                   " bytes, the file holds " + std::to_string(held) +
                   " (converted as far as it goes)";
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    return "";
}

// A file in memory for libsndfile's virtual I/O.
struct Memory {
    const unsigned char* data;
    sf_count_t size;
    sf_count_t at;
};

sf_count_t MemoryLength(void* user) {
    return static_cast<Memory*>(user)->size;
}
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    sf_count_t to = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? m.at + offset
                                         : m.size + offset;
    if (to < 0 || to > m.size) return -1;
    m.at = to;
    return m.at;
}
sf_count_t MemoryRead(void* buf, sf_count_t count, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    if (count > m.size - m.at) count = m.size - m.at;
    if (count <= 0) return 0;
    std::memcpy(buf, m.data + m.at, size_t(count));
    m.at += count;
    return count;
}
sf_count_t MemoryWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t MemoryTell(void* user) {
    return static_cast<Memory*>(user)->at;
}

} // namespace

bool Convert(const std::string& path, Converted& out, std::string& error) {
    // The file itself first, so that a missing, unreadable or odd file says so.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        error = folder ? "is a folder, not a sound file" : "not a regular file";
        return false;
    }
    if (st.st_size == 0) {
        ::close(fd);
        error = "empty file";
        return false;
    }
    out.warning = CutShort(
        [fd](uint64_t at, void* buffer, size_t n) {
            return size_t(std::max<ssize_t>(::pread(fd, buffer, n, off_t(at)), 0));
        },
        uint64_t(st.st_size));
    SF_INFO info{};
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!f) {
        error = SndfileError(nullptr);
        return false;
    }
    const bool ok = Decode(f, info, sf_count_t(st.st_size), out, error);
    sf_close(f);
    return ok;
}

bool ConvertMemory(const void* data, size_t size, Converted& out, std::string& error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.warning = CutShort(
        [&](uint64_t at, void* buffer, size_t n) {
            if (at >= size) return size_t(0);
            n = std::min<size_t>(n, size_t(size - at));
            std::memcpy(buffer, bytes + at, n);
            return n;
        },
        size);
    Memory m{bytes, sf_count_t(size), 0};
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
    if (!f) {
        error = SndfileError(nullptr);
        return false;
    }
    const bool ok = Decode(f, info, sf_count_t(size), out, error);
    sf_close(f);
    return ok;
}

} // namespace sndbank
