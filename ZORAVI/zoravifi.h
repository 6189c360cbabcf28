// The AVI reader of the movie library (hidden): the file object, the video state record
// stored in the cache file, the movie object with its frame index, audio list, colour
// registers and frame buffer, and the library's global state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <zor/array.h>
#include <zor/handles.h>
#include <zor/heap.h>

// The file a movie is read through: a stdio stream and the file's length.
class AVIFile : public ZORHeapObject {
  public:
    FILE* stream = nullptr;
    int64_t size = 0;

    bool open(const char* name, unsigned mode);
    bool isOpen() const { return stream != nullptr; }
    bool eof() const;
    int64_t length() const { return size; }
    int64_t tell() const;
    bool seek(int64_t offset);
    // Bytes read (short at the end of the file).
    size_t read(void* buffer, size_t bytes);
    void close();
};

// The video state: 2084 bytes, stored in the cache file as it is (field by field).
struct AVIVideoState {
    int32_t width;
    int32_t pitch; // the decoder's row pitch
    int32_t height;
    int32_t rows; // the decoder's row count
    int32_t coloursUsed;
    int32_t bitCount;
    uint32_t compression;
    int32_t msPerFrame;
    uint32_t msFraction; // fraction of a millisecond x 2^24
    uint16_t palette[256][4];
};
static_assert(sizeof(AVIVideoState) == 2084, "the video state is 2084 bytes");
static_assert(offsetof(AVIVideoState, compression) == 24 &&
                  offsetof(AVIVideoState, msPerFrame) == 28 &&
                  offsetof(AVIVideoState, palette) == 36,
              "video state layout");

// BI_RLE8 as read (bytes 01 00 00 00 in file order) and the code that replaces it.
constexpr uint32_t AviRle8AsRead = 0x01000000u;
constexpr uint32_t AviRle8Code = 0x524C4538u;

struct AVIFrameRecord {
    int32_t kind; // 17 with data, 0 empty
    uint32_t offset;
    uint32_t size; // rounded up to even
};
struct AVIAudioChunk {
    uint32_t start; // milliseconds
    uint32_t size;
    unsigned short data; // block "Snd"
};

class ZORAVIFile : public ZORHeapObject {
  public:
    // Opens, checks and loads `name` (cache or walk), writes the cache, preloads. Null on
    // failure, with nothing left allocated.
    static ZORAVIFile* Create(const char* name);
    ~ZORAVIFile();

    // The next frame's data block (the caller frees it; Null for a frame that could not be
    // read) and whether the frame shown is the last one.
    unsigned short fetch(bool& last);
    // Size in bytes of the frame last fetched.
    uint32_t shownSize() const;
    // 768 bytes of 6-bit red, green, blue from the colour registers.
    void buildPalette(uint8_t* out) const;
    // RLE8 data into the display memory.
    void decode(const uint8_t* data, size_t size) const;
    // Colour registers: count and the handle of count x 4 16-bit values.
    int colourCount() const { return colourCount_; }
    const uint16_t* registers() const;

    // The clock and the showing, used by the player.
    uint64_t startCount = 0;
    uint64_t frequency = 1;
    uint64_t nextFrameTime = 0;
    uint8_t firstFrame = 0;
    AVIVideoState video{};
    int audioCursor = 0;
    ZORStepArray<AVIAudioChunk, 16> audio;
    // The chunks' sound joined into one block (Null when there is none or no room): one
    // voice plays it, so that no gap falls between the chunks.
    unsigned short joinedSound = ZORMemHandles::Null;
    uint32_t joinedSize = 0;

    // Read by the tests through the player's state.
    int ratio = 0;
    int preloaded = 0;
    bool fromCache = false;
    int frameCount() const { return frames_.size(); }
    int buffered() const { return buffer_.size(); }
    int readsFromDisk = 0;
    uint32_t totalFrames = 0;

  private:
    ZORAVIFile();
    bool load(const char* name);
    bool parse();
    bool readCache(const char* cacheName);
    bool cacheFitsMovie(const char* cacheName, const char* name);
    void writeCache(const char* cacheName);
    bool refuse(const char* chunk, int64_t at, const char* why);
    void warn(const char* chunk, int64_t at, const char* why);
    void clearLoaded();
    void makeColourHeader(int count);
    bool readFrame(int index, unsigned short& handle);
    void preload();
    void joinSound();

    AVIFile* file_ = nullptr;
    uint16_t widen_[256];
    bool hasColourHeader_ = false;
    int colourCount_ = 0;
    unsigned short colourRegs_ = ZORMemHandles::Null; // block "ColorReg"
    ZORStepArray<AVIFrameRecord, 64> frames_;
    int shown_ = -1, current_ = 0, cursor_ = 0;
    ZORStepArray<unsigned short, 17> buffer_; // frame data blocks in showing order
    int64_t accumulator_ = 0;
    // Headers taken from the file.
    uint32_t streams_ = 0;
    uint32_t strhType_ = 0;
    uint32_t streamType_[2] = {0, 0};
    int formatsSeen_ = 0;
    uint32_t samplesPerSec_ = 0;
};

// The library's state: one object with one reset.
struct AVIState {
    float gamma = 1.0f;
    bool paletteNotSent = true;
    uint16_t lastSent[1024] = {}; // colour registers last sent to the display
    unsigned short movie = ZORMemHandles::Null;
    void (*callback)(signed char) = nullptr;
    char name[260] = {};
    // Why the last load failed ("" after a success) and what it found wrong but played.
    char error[256] = {};
    char warnings[1024] = {};
    void reset() { *this = AVIState(); }
};
AVIState& AviState();
