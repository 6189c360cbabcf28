// A WAV file writer for signed 16-bit PCM: the header is written at open with sizes 0
// and completed at every Flush and at Close, so that an interrupted run leaves a file
// that players read up to the last flush.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace zor_kit {

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool Open(const std::string& path, uint32_t rate, uint32_t channels);
    bool Write(const int16_t* frames, uint32_t count);
    bool Flush();
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }
    uint64_t Frames() const { return frames_; }

  private:
    bool WriteHeader();
    std::FILE* file_ = nullptr;
    uint32_t rate_ = 0;
    uint32_t channels_ = 0;
    uint64_t frames_ = 0;
    bool failed_ = false;
};

} // namespace zor_kit
