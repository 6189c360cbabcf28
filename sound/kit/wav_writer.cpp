// The WAV writer of the headless output.
#include "wav_writer.h"

#include "zor_platform.h"

namespace zor_kit {

namespace {
// Stores the low 16 bits of v low byte first, whatever the host's byte order; 0x1234 becomes 0x34,
// 0x12. Put32 builds on it, low half first.
void Put16(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
// Largest data size a RIFF header can state.
constexpr uint64_t MaxData = 0xFFFFFFFFull - 36;
} // namespace

bool WavWriter::Open(const std::string& path, uint32_t rate, uint32_t channels) {
    Close();
    file_ = zor_platform::OpenFile(path.c_str(), "wb");
    if (!file_) return false;
    rate_ = rate;
    channels_ = channels;
    frames_ = 0;
    failed_ = false;
    return WriteHeader();
}

bool WavWriter::WriteHeader() {
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                           'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   0,   0};
    // Two bytes per sample, counted in 64 bits so that a long run is capped at MaxData below
    // instead of wrapping to a small size.
    uint64_t bytes = frames_ * channels_ * 2;
    if (bytes > MaxData) bytes = MaxData;
    Put32(h + 4, uint32_t(36 + bytes));
    Put16(h + 22, channels_);
    Put32(h + 24, rate_);
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400.
    Put32(h + 28, rate_ * channels_ * 2);
    Put16(h + 32, channels_ * 2);
    Put16(h + 34, 16);
    h[36] = 'd';
    h[37] = 'a';
    h[38] = 't';
    h[39] = 'a';
    Put32(h + 40, uint32_t(bytes));
    // The place where samples continue is kept and restored, or the next Write would overwrite the
    // first ones. At open it is 0, and writing the header already leaves the file at 44.
    long at = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, 44, file_) != 44) failed_ = true;
    if (at > 44) std::fseek(file_, at, SEEK_SET);
    return !failed_;
}

bool WavWriter::Write(const int16_t* frames, uint32_t count) {
    if (!file_ || failed_) return false;
    const size_t n = size_t(count) * channels_;
    unsigned char buf[4096];
    for (size_t i = 0; i < n;) {
        size_t k = 0;
        for (; i < n && k + 2 <= sizeof buf; ++i, k += 2)
            Put16(buf + k, uint16_t(frames[i]));
        if (std::fwrite(buf, 1, k, file_) != k) {
            failed_ = true;
            return false;
        }
    }
    // Counted only once the whole block is written, so the header never includes a block that
    // failed.
    frames_ += count;
    return true;
}

bool WavWriter::Flush() {
    if (!file_) return false;
    return WriteHeader() && std::fflush(file_) == 0;
}

bool WavWriter::Close() {
    if (!file_) return true;
    bool ok = WriteHeader();
    // fclose stands first so that the file is closed even when the header failed.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

} // namespace zor_kit
