// The AVI reader: opening and checking the file, the RIFF walk with its chunk rules and
// messages, colour registers, the PCA cache file (written and read in one fixed order),
// preloading, read scheduling and the RLE8 decoding into the display memory.
#define ZOR_SOURCE_NAME "zoravifi"
#include "zoravifi.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zor/error.h>
#include <zor/file.h>
#include <zor/mem.h>
#include <zor/platform.h>
#include <zor/system.h>
#include <zor/video.h>

#include "byte_order.h"
#include "file_open.h"
#include "rle8_decode.h"
#include "zor_platform.h"

namespace {

// Packs four characters with the first in the low byte, the order in which Get32 reads a chunk
// header, so codes from the file compare directly. "RIFF" gives 0x46464952.
uint32_t Code(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
void Label(unsigned short h, const char* label) {
    if (void* p = ZORMemHandles::GetPtr(h)) ZORMem::SetPtrData(p, label);
}
// Frees the block, then the handle, and sets the caller's variable to Null so that a second call
// does nothing. Callers that pass a copy of an array element leave the element itself unchanged,
// and so empty the array afterwards.
void FreeBlock(unsigned short& h) {
    if (!ZORMemHandles::IsValid(h)) return;
    ZORMemHandles::FreePtr(h);
    ZORMemHandles::RemoveHandle(h);
    h = ZORMemHandles::Null;
}
// A new block of `size` bytes (at least one) through a new handle.
unsigned short NewBlock(uint32_t size, const char* label) {
    unsigned short h = ZORMemHandles::Null;
    // A size of 0 still gets a one-byte block, so an empty sound chunk or frame has a pointer and
    // callers can take a null pointer as a failed allocation.
    ZORMemHandles::MallocPtr(h, size ? size : 1);
    Label(h, label);
    return h;
}

// The compression names of the refusal message.
std::string CompressionName(uint32_t v) {
    switch (v) {
    case 0x00000000:
        return "RGB";
    case 0x0000FFFF:
        return "No Compression";
    case 0x0100FFFF:
        return "PACK";
    case 0x02000000:
        return "Microsoft RLE";
    case 0x0200FFFF:
        return "TRAN";
    case 0x0300FFFF:
        return "Cinepak Codec by Radius[32]";
    case 0x0400FFFF:
        return "JPEG";
    default:
        break;
    }
    // Four-character codes read in file order as a big-endian number.
    auto fourcc = [](const char* s) {
        // The first character goes to the top byte, the reverse of Code above, because the
        // compression value in parse is put together that way: "iv31" is 0x69763331.
        return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
               uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
    };
    if (v == fourcc("iv31")) return "Intel Indeo(TM) Video R3.1";
    if (v == fourcc("iv32")) return "Intel Indeo(R) Video R3.2[32]";
    if (v == fourcc("rt21")) return "RT21";
    if (v == fourcc("xmpg")) return "XMPG";
    char buf[32];
    std::snprintf(buf, sizeof buf, "Unknown<%08X>", unsigned(v));
    return buf;
}

// The cache name: the file-name part cut at its first '.', then ".PCA".
std::string CacheName(const char* name) {
    std::string s(name);
    // The search for the dot starts behind the last separator, so a dot in a folder name is left
    // alone: "films.old/intro.v2.avi" becomes "films.old/intro.PCA".
    size_t base = s.find_last_of("\\/:");
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = s.find('.', base);
    if (dot != std::string::npos) s.erase(dot);
    return s + ".PCA";
}

// Cache integers: 4 bytes little-endian each (flags as _putw writes them).
bool GetU32(ZORDiskFile& f, uint32_t& v) {
    unsigned char b[4];
    if (f.read(b, 1, 4) != 4) return false;
    v = zor_bytes::Get32(b);
    return true;
}

// A chunk code as text, other bytes than letters, digits and spaces shown as '?'.
std::string CodeText(const char* code) {
    std::string s(code, 4);
    // The cast matters because isalnum is undefined for negative values, which a plain char of
    // 0x80 or above can be.
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') c = '?';
    return s;
}

// Appends printf-formatted text to a fixed buffer (cut where it is full).
void Append(char* buffer, size_t size, const char* format, ...) {
    // With room for no more than the terminator the text is dropped, so once the warnings buffer
    // is full, later warnings vanish without an error.
    const size_t used = std::strlen(buffer);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

// The modification time in nanoseconds, -1 when the file cannot be looked at.
int64_t ModifiedAt(const char* name) {
    zor_platform::FileStat st;
    return zor_platform::StatPath(name, st) ? st.modified : -1;
}

} // namespace

// One state for the whole program, made at the first call. The player and the reader share it:
// texts, gamma, the registers last sent and the movie handle. It therefore outlives a movie whose
// loading failed.
AVIState& AviState() {
    static AVIState state;
    return state;
}

// --- AVIFile ---

bool AVIFile::open(const char* name, unsigned mode) {
    stream = zor_file_detail::OpenByMode(name, mode, nullptr);
    if (!stream) return false;
    size = int64_t(zor_platform::FileLength(stream));
    return true;
}
// Compares with the length taken at opening, so it turns true as soon as the last byte has been
// read, without a failed read first. A closed file counts as ended.
bool AVIFile::eof() const {
    return !stream || tell() >= size;
}
int64_t AVIFile::tell() const {
    return stream ? int64_t(std::ftell(stream)) : -1;
}
bool AVIFile::seek(int64_t offset) {
    return stream && std::fseek(stream, long(offset), SEEK_SET) == 0;
}
size_t AVIFile::read(void* buffer, size_t bytes) {
    return stream ? std::fread(buffer, 1, bytes, stream) : 0;
}
void AVIFile::close() {
    if (stream) std::fclose(stream);
    stream = nullptr;
}

// --- ZORAVIFile ---

ZORAVIFile::ZORAVIFile() {
    startCount = zor_platform::Counter();
    frequency = zor_platform::Frequency();
    // Times 0x0101 repeats the byte in both halves, which spreads 0..255 evenly over 0..65535:
    // 0x80 becomes 0x8080 and 255 becomes 0xFFFF.
    for (int i = 0; i < 256; ++i)
        widen_[i] = uint16_t(i * 0x0101);
}

// Frees the frames still waiting in buffer_. A handle that fetch has handed out is no longer in
// that list and belongs to its receiver. file_ can exist with no open stream after a failed open,
// which close allows for.
ZORAVIFile::~ZORAVIFile() {
    for (int i = 0; i < buffer_.size(); ++i) {
        unsigned short h = buffer_[i];
        FreeBlock(h);
    }
    buffer_.setCapacity(0);
    FreeBlock(joinedSound);
    clearLoaded();
    if (file_) {
        file_->close();
        delete file_;
        file_ = nullptr;
    }
}

// Serves the destructor and also load after a cache that was read halfway. parse appends to
// frames_ and audio, so both must be empty before it runs, or old records would stand before the
// new ones.
void ZORAVIFile::clearLoaded() {
    FreeBlock(colourRegs_);
    hasColourHeader_ = false;
    colourCount_ = 0;
    for (int i = 0; i < audio.size(); ++i) {
        unsigned short h = audio[i].data;
        FreeBlock(h);
    }
    audio.setCapacity(0);
    frames_.setCapacity(0);
    video = AVIVideoState{};
    totalFrames = 0;
}

// Returns false so that a caller can report and fail in one statement. It replaces an earlier
// error text, while warn adds a line to what is there. A null chunk means the message concerns the
// whole file; otherwise `at` is the offset of the chunk's header.
bool ZORAVIFile::refuse(const char* chunk, int64_t at, const char* why) {
    char* error = AviState().error;
    error[0] = '\0';
    if (chunk)
        Append(error, sizeof AviState().error, "chunk '%s' at offset %lld: %s",
               CodeText(chunk).c_str(), static_cast<long long>(at), why);
    else
        Append(error, sizeof AviState().error, "%s", why);
    return false;
}

void ZORAVIFile::warn(const char* chunk, int64_t at, const char* why) {
    char* w = AviState().warnings;
    if (chunk)
        Append(w, sizeof AviState().warnings, "chunk '%s' at offset %lld: %s\n",
               CodeText(chunk).c_str(), static_cast<long long>(at), why);
    else
        Append(w, sizeof AviState().warnings, "%s\n", why);
}

ZORAVIFile* ZORAVIFile::Create(const char* name) {
    // Both texts are cleared before anything can fail, so what LoadError and LoadWarnings give
    // afterwards belongs to this movie. They lie in the shared state and can still be read after
    // the object has been deleted.
    AviState().error[0] = '\0';
    AviState().warnings[0] = '\0';
    ZORAVIFile* m = new ZORAVIFile;
    if (!m) {
        std::snprintf(AviState().error, sizeof AviState().error, "no memory for the movie");
        return nullptr;
    }
    ZORMem::SetPtrData(m, "ZORAVIFile");
    m->file_ = new AVIFile;
    if (m->file_) ZORMem::SetPtrData(m->file_, "AVIFile");
    if (!m->file_ || !m->file_->open(name, 1)) {
        std::fprintf(stderr, "ERROR: File not found, AVI-File: '%s'.\n", name);
        std::fflush(stderr);
        m->refuse(nullptr, 0, "the file cannot be opened");
        delete m;
        return nullptr;
    }
    // Bytes 0 to 3 hold the RIFF mark and 8 to 11 the form type. The size between them is not
    // checked here; parse uses it for its count of remaining bytes.
    unsigned char head[12];
    bool riff = m->file_->read(head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
                std::memcmp(head + 8, "AVI ", 4) == 0;
    m->file_->seek(0);
    if (!riff) {
        std::fprintf(stderr, "ERROR: '%s' is not an AVI-File.\n", name);
        std::fflush(stderr);
        m->refuse(nullptr, 0, "not a RIFF file of form 'AVI '");
        delete m;
        return nullptr;
    }
    if (!m->load(name)) {
        delete m;
        return nullptr;
    }
    // The sound is joined before the frames are preloaded because preload goes on taking memory
    // until little is left, and the joined block needs one large piece.
    m->joinSound();
    m->preload();
    return m;
}

bool ZORAVIFile::load(const char* name) {
    // Fills the object from the cache if that fits the movie, else by parse, which then writes a
    // new cache. Without the ownCache test below, a movie called m.PCA would be overwritten by its
    // own cache.
    const std::string cache = CacheName(name);
    // A movie named like its own cache (m.PCA) is only read: it has no cache.
    const bool ownCache = cache == name || zor_platform::SameFile(cache, name);
    bool loaded = false;
    ZORDiskFile probe;
    if (!ownCache && probe.open(cache.c_str(), 1)) {
        probe.close();
        // A damaged cache, or one made from another movie of that name, is rebuilt.
        loaded = cacheFitsMovie(cache.c_str(), name) && readCache(cache.c_str());
        // readCache stores fields, registers and sound blocks as it goes, so a false result can
        // leave some of them set. They must be freed before parse starts.
        if (!loaded) clearLoaded();
    }
    fromCache = loaded;
    if (!loaded) {
        if (!parse()) return false;
        if (!ownCache) writeCache(cache.c_str());
    }
    // The clock starts again here so that the time spent loading does not count, and a
    // nextFrameTime of 0 makes the first step due at once. NextState restarts the clock once more
    // after the fade-in.
    startCount = zor_platform::Counter();
    frequency = zor_platform::Frequency();
    nextFrameTime = 0;
    audioCursor = 0;
    return true;
}

// Old registers are freed first because a file may bring two video formats. Gamma is read from the
// registry at each call, with 1.0 as the default, and paletteNotSent makes NextState send the
// palette even if the registers equal the last ones sent.
void ZORAVIFile::makeColourHeader(int count) {
    FreeBlock(colourRegs_);
    char text[32];
    ZORSystem::GetRegistryString("GammaCorr", "1.0", text, 32);
    AVIState& st = AviState();
    st.gamma = float(std::atof(text));
    st.paletteNotSent = true;
    colourCount_ = count;
    // An entry takes 8 bytes, four 16-bit values: red, green, blue and a grey made from them. 256
    // colours need 2048 bytes.
    colourRegs_ = NewBlock(uint32_t(count) * 8, "ColorReg");
    hasColourHeader_ = true;
}

// Callers test the pointer for null and ask for it anew at each use instead of keeping it.
const uint16_t* ZORAVIFile::registers() const {
    return static_cast<const uint16_t*>(ZORMemHandles::GetPtr(colourRegs_));
}

// Walks the RIFF structure from offset 0 to the end of the file.
bool ZORAVIFile::parse() {
    AVIFile& f = *file_;
    const int64_t length = f.length();
    video = AVIVideoState{};
    video.msPerFrame = 100;
    streams_ = 0;
    formatsSeen_ = 0;
    // Counts the bytes left in the RIFF chunk, while pos alone decides where the next header is
    // read. A RIFF size of 100 gives 96 after the form type, a LIST takes 12 more and leaves 84,
    // and a chunk of 5 bytes takes 8 + 6 and leaves 70. Data chunks are accepted while this is at
    // least 1.
    int64_t remaining = 0;
    int64_t pos = 0;
    std::string data;
    auto readAt = [&](int64_t at, size_t n) {
        // All chunk reads share this one buffer, so a pointer into it holds until the next readAt.
        // Bytes are zeroed first, and a short read gives false.
        data.assign(n, '\0');
        return f.seek(at) && f.read(&data[0], n) == n;
    };
    bool mismatchWarned = false;
    char why[160];
    while (pos + 8 <= length) {
        unsigned char head[8];
        if (!f.seek(pos) || f.read(head, 8) != 8) break;
        const char* name = reinterpret_cast<const char*>(head);
        const int64_t chunkAt = pos;
        const uint32_t code = zor_bytes::Get32(head), size = zor_bytes::Get32(head + 4);
        pos += 8;
        if (code == Code("RIFF") || code == Code("LIST")) {
            // Lists are flattened: their contents follow as ordinary chunks.
            if (pos + 4 > length) break;
            if (code == Code("RIFF"))
                remaining = int64_t(size) - 4;
            else
                remaining -= 12;
            pos += 4;
            continue;
        }
        // RIFF chunks start at even offsets, so an odd size is followed by a pad byte that the
        // size leaves out: 5 becomes 6. The test against the file length uses the bare size, so a
        // last chunk without its pad byte is accepted. 64 bits keep sizes near 4 GB from
        // overflowing.
        const int64_t padded = int64_t(size) + (size & 1);
        const int64_t dataAt = pos;
        // A chunk that runs past the end of the file ends the walk.
        if (dataAt + int64_t(size) > length) {
            std::snprintf(why, sizeof why,
                          "%u bytes, %lld left in the file: the movie is cut, played as far "
                          "as it goes",
                          unsigned(size), static_cast<long long>(length - dataAt));
            warn(name, chunkAt, why);
            // This is no refusal: the frames and sound indexed so far are kept and the cut chunk
            // is left out. If no frame came before it, the check behind the loop refuses the
            // movie.
            break;
        }
        // pos moves on before the chunk is handled, so the branches below must use dataAt for the
        // contents and chunkAt for messages.
        pos += padded;
        if (code == Code("avih")) {
            if (size != 56) {
                std::snprintf(why, sizeof why, "the main header holds %u bytes, not 56",
                              unsigned(size));
                return refuse(name, chunkAt, why);
            }
            if (!readAt(dataAt, 56)) return refuse(name, chunkAt, "cannot be read");
            const auto* b = reinterpret_cast<const unsigned char*>(data.data());
            // The header gives microseconds per frame. 66667 becomes 66 whole milliseconds and a
            // fraction of 0.667, stored in units of 1/16777216 as 11190403.
            const double ms = zor_bytes::Get32(b) * 0.001;
            totalFrames = zor_bytes::Get32(b + 16);
            streams_ = zor_bytes::Get32(b + 24);
            video.msPerFrame = int32_t(ms);
            video.msFraction = uint32_t((ms - double(video.msPerFrame)) * 16777216.0);
            // More than two streams is reported but does not stop loading; the limit in the strf
            // branch skips the formats past the second.
            if (streams_ > 2) {
                std::printf("AVI: This file has %u streams. Kelvo currently only supports the\n",
                            unsigned(streams_));
                std::printf("     first two of them. Contact Author.\n");
                std::fflush(stdout);
            }
        } else if (code == Code("strh")) {
            if (size < 36) {
                std::snprintf(why, sizeof why, "the stream header holds %u bytes, fewer than 36",
                              unsigned(size));
                return refuse(name, chunkAt, why);
            }
            // A header shorter than 48 bytes is read as far as it goes.
            if (!readAt(dataAt, size < 48 ? size : 48))
                return refuse(name, chunkAt, "cannot be read");
            // The format chunk does not say what kind of stream it describes, so the kind is kept
            // here until the strf that follows.
            strhType_ = zor_bytes::Get32(reinterpret_cast<const unsigned char*>(data.data()));
        } else if (code == Code("strf")) {
            // Keeps n at 0 or 1. streams_ is 0 until the main header has been read, so a format
            // that comes before it is skipped. The count of remaining bytes is adjusted by hand
            // because continue jumps over the line at the end of the loop.
            if (formatsSeen_ >= 2 || uint32_t(formatsSeen_) >= streams_) {
                remaining -= padded + 8;
                continue;
            }
            // The order of the formats gives the stream number that data chunks carry in their
            // first two characters. A stream of unknown kind takes a number as well, so the
            // numbering of the one behind it still fits.
            const int n = formatsSeen_++;
            streamType_[n] = strhType_;
            if (!readAt(dataAt, size)) return refuse(name, chunkAt, "cannot be read");
            const auto* b = reinterpret_cast<const unsigned char*>(data.data());
            if (strhType_ == Code("vids")) {
                if (size < 40) {
                    std::snprintf(why, sizeof why,
                                  "the bitmap format of stream %d holds %u bytes, fewer than 40", n,
                                  unsigned(size));
                    return refuse(name, chunkAt, why);
                }
                const int32_t width = int32_t(zor_bytes::Get32(b + 4));
                const int32_t height = int32_t(zor_bytes::Get32(b + 8));
                const int32_t bits = zor_bytes::Get16(b + 14);
                // Put together with the first file byte on top, unlike the Get32 fields around it,
                // since AviRle8AsRead and CompressionName expect this order: the bytes 01 00 00 00
                // give 0x01000000.
                const uint32_t compression = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 |
                                             uint32_t(b[18]) << 8 | uint32_t(b[19]);
                uint32_t used = zor_bytes::Get32(b + 32);
                // A bitmap header with 0 colours used means the full palette of its bit depth: 8
                // bits give 256.
                if (used == 0 && bits <= 8) used = 1u << bits;
                video.width = width;
                video.height = height;
                video.bitCount = bits;
                video.compression = compression;
                if (compression != AviRle8AsRead) {
                    std::fprintf(stderr,
                                 "ERROR: The compression method: '%s' is NOT implemented!\n",
                                 CompressionName(compression).c_str());
                    std::fflush(stderr);
                    std::snprintf(why, sizeof why, "compression '%s' is not RLE8",
                                  CompressionName(compression).c_str());
                    return refuse(name, chunkAt, why);
                }
                // From here on the movie carries the player's own code, which NextState tests and
                // the cache stores. The comparison with the value as read has to come before this.
                video.compression = AviRle8Code;
                // A movie without a picture or with more colours than a palette holds is
                // refused.
                if (width <= 0 || height <= 0 || used > 256) {
                    std::snprintf(why, sizeof why,
                                  "width %d, height %d, colours used %u: the width and height "
                                  "must be above 0, the colours at most 256",
                                  int(width), int(height), unsigned(used));
                    return refuse(name, chunkAt, why);
                }
                video.coloursUsed = int32_t(used);
                if (bits <= 8) {
                    // The colour table fills what lies behind the 40-byte header, 4 bytes an
                    // entry: a format of 1064 bytes holds 256. The size check above keeps the
                    // subtraction from wrapping, and the cut to `used`, at most 256 by now, keeps
                    // i inside the palette.
                    uint32_t entries = (size - 40) / 4;
                    if (entries > used) entries = used;
                    for (uint32_t i = 0; i < entries; ++i) {
                        const unsigned char* e = b + 40 + i * 4;
                        // The file stores blue, green, red and a reserved byte, so the order is
                        // turned round to red, green, blue.
                        video.palette[i][0] = e[2];
                        video.palette[i][1] = e[1];
                        video.palette[i][2] = e[0];
                    }
                    makeColourHeader(int(used));
                    auto* reg = static_cast<uint16_t*>(ZORMemHandles::GetPtr(colourRegs_));
                    for (uint32_t i = 0; reg && i < used; ++i) {
                        const unsigned r = video.palette[i][0], g = video.palette[i][1],
                                       bl = video.palette[i][2];
                        reg[i * 4] = widen_[r];
                        reg[i * 4 + 1] = widen_[g];
                        reg[i * 4 + 2] = widen_[bl];
                        // The weights add up to 8224, slightly more than the 8192 that the shift
                        // divides by. White gives 255 * 8224 >> 13 = 255, so the index stays
                        // inside widen_.
                        reg[i * 4 + 3] = widen_[(2827 * r + 4112 * g + 1285 * bl) >> 13];
                    }
                }
            } else if (strhType_ == Code("auds")) {
                if (size < 16) {
                    std::snprintf(why, sizeof why,
                                  "the sound format of stream %d holds %u bytes, fewer than 16", n,
                                  unsigned(size));
                    return refuse(name, chunkAt, why);
                }
                const unsigned tag = zor_bytes::Get16(b), channels = zor_bytes::Get16(b + 2);
                samplesPerSec_ = zor_bytes::Get32(b + 4);
                const unsigned bits = zor_bytes::Get16(b + 14);
                const bool sampleOk = bits == 4 || bits == 8 || bits == 16;
                // A rate of 0 would give no start times.
                if (tag != 1 || channels > 2 || !sampleOk || samplesPerSec_ == 0) {
                    std::snprintf(why, sizeof why,
                                  "sound format tag %u, %u channels, %u bits, %u samples a "
                                  "second: PCM (tag 1) of 1 or 2 channels, 4, 8 or 16 bits and "
                                  "a rate above 0 plays",
                                  tag, channels, bits, unsigned(samplesPerSec_));
                    return refuse(name, chunkAt, why);
                }
            } else {
                std::printf("unknown fccType at strf 0x%x - ignoring this stream.\n",
                            unsigned(strhType_));
                std::fflush(stdout);
            }
        } else if (code == Code("00pc") || code == Code("01pc")) {
            return refuse(name, chunkAt, "palette changes within a movie are not supported");
        } else if (code == Code("JUNK") || code == Code("DISP") || code == Code("ISBJ") ||
                   code == Code("00AM") || code == Code("idx1") || code == Code("vedt") ||
                   code == Code("strd") || code == Code("hdrl") || code == Code("strl") ||
                   code == Code("vids")) {
            // skipped
        } else if (remaining >= 1) {
            // Stream data and chunks with unlisted codes arrive here. The first two characters
            // choose the stream, and its header, not the last two characters, decides how the data
            // is read. Codes that start with neither 00 nor 01 get type 0 and pass without effect.
            const unsigned char c0 = head[0], c1 = head[1];
            int stream = -1;
            if (c0 == '0' && c1 == '0') stream = 0;
            if (c0 == '0' && c1 == '1') stream = 1;
            const uint32_t type = stream >= 0 && stream < formatsSeen_ ? streamType_[stream] : 0;
            // Data of one kind named as the other (stream ids swapped): read by the stream's
            // header, as the header says.
            const bool audioName = head[2] == 'w' && head[3] == 'b';
            const bool videoName = head[2] == 'd' && (head[3] == 'c' || head[3] == 'b');
            if (!mismatchWarned &&
                ((type == Code("vids") && audioName) || (type == Code("auds") && videoName))) {
                std::snprintf(why, sizeof why,
                              "stream %d is a %s stream: its data is read as the stream header "
                              "says (stream ids swapped?)",
                              stream, type == Code("vids") ? "video" : "sound");
                warn(name, chunkAt, why);
                mismatchWarned = true;
            }
            if (type == Code("vids")) {
                // The padded size, cut to what the file holds.
                int64_t sz = padded;
                if (dataAt + sz > length) sz = length - dataAt;
                // Kind 17 marks a frame with data. The offset points at the data itself, 8 bytes
                // behind the chunk header, and readCache relies on that to find the header again.
                AVIFrameRecord rec{17, uint32_t(dataAt), uint32_t(sz)};
                // An empty chunk stands for a frame that changes nothing. It stays in the index so
                // that it still takes up its time on the clock and the frame numbers agree.
                if (size == 0) rec = AVIFrameRecord{0, 0, 0};
                const int i = frames_.size();
                if (!frames_.insert(i, 1))
                    return refuse(name, chunkAt, "no memory for the frame index");
                frames_[i] = rec;
            } else if (type == Code("auds")) {
                AVIAudioChunk ch{0, size, ZORMemHandles::Null};
                const int i = audio.size();
                if (i > 0) {
                    const AVIAudioChunk& prev = audio[i - 1];
                    ch.start = uint32_t(prev.start + uint64_t(prev.size) * 1000 / samplesPerSec_);
                }
                ch.data = NewBlock(size, "Snd");
                void* p = ZORMemHandles::GetPtr(ch.data);
                if (!p) {
                    std::snprintf(why, sizeof why, "no memory for %u bytes of sound",
                                  unsigned(size));
                    return refuse(name, chunkAt, why);
                }
                if (!f.seek(dataAt) || f.read(p, size) != size) {
                    // Until the entry stands in the audio list, its block belongs to this
                    // function, so the failures after the allocation free it. Afterwards
                    // clearLoaded does.
                    FreeBlock(ch.data);
                    return refuse(name, chunkAt, "cannot be read");
                }
                ZORMem::ClrMovable(HAny<void>(ch.data));
                if (!audio.insert(i, 1)) {
                    FreeBlock(ch.data);
                    return refuse(name, chunkAt, "no memory for the sound index");
                }
                audio[i] = ch;
            }
        } else {
            // Past the RIFF chunk: the rest of the file is not walked.
            break;
        }
        // Takes off the header, the data and the pad byte of the chunk just handled. A new branch
        // that uses continue must do this itself.
        remaining -= padded + 8;
    }
    if (frames_.size() == 0) {
        // This local flag hides the member of the same name. It separates two causes: no video
        // stream at all, or a video stream without frames.
        bool video = false;
        for (int i = 0; i < formatsSeen_; ++i)
            video = video || streamType_[i] == Code("vids");
        if (!video)
            return refuse(nullptr, 0, "no video stream format (chunk 'strf' of a 'vids' stream)");
        return refuse(nullptr, 0, "no video frames");
    }
    if (totalFrames > uint32_t(frames_.size())) {
        std::snprintf(why, sizeof why,
                      "the main header counts %u frames, the file holds %d: the movie is cut",
                      unsigned(totalFrames), frames_.size());
        warn(nullptr, 0, why);
    }
    video.pitch = video.width;
    video.rows = video.height;
    return true;
}

// The cache is made in memory and written whole: a cache cut short by a full disk or a
// stopping signal is never left behind (one that cannot be written is no loss).
void ZORAVIFile::writeCache(const char* cacheName) {
    std::string out;
    auto put32 = [&out](uint32_t v) {
        unsigned char b[4];
        zor_bytes::Put32(b, v);
        out.append(reinterpret_cast<const char*>(b), 4);
    };
    // The nine 32-bit values take 36 bytes and the 16-bit palette values the other 2048. readCache
    // takes the block apart in the same order, so a change here needs the same change there.
    unsigned char state[2084];
    zor_bytes::ByteWriter w(state, sizeof state);
    const int32_t head[6] = {video.width, video.pitch,       video.height,
                             video.rows,  video.coloursUsed, video.bitCount};
    for (int32_t v : head)
        w.u32(uint32_t(v));
    w.u32(video.compression);
    w.u32(uint32_t(video.msPerFrame));
    w.u32(video.msFraction);
    for (auto& e : video.palette)
        for (uint16_t c : e)
            w.u16(c);
    out.append(reinterpret_cast<const char*>(state), sizeof state);
    if (hasColourHeader_) {
        put32(1);
        put32(uint32_t(colourCount_));
        if (const uint16_t* reg = registers()) {
            std::string b(size_t(colourCount_) * 8, '\0');
            for (int i = 0; i < colourCount_ * 4; ++i)
                zor_bytes::Put16(reinterpret_cast<unsigned char*>(&b[size_t(i) * 2]), reg[i]);
            out += b;
        }
    } else {
        put32(0);
    }
    put32(totalFrames);
    // Sound chunks and frames are written as lists without a count: a 1 goes before each entry and
    // a 0 ends the list.
    for (int i = 0; i < audio.size(); ++i) {
        const AVIAudioChunk ch = audio[i];
        put32(1);
        put32(ch.start);
        put32(ch.size);
        if (const void* p = ZORMemHandles::GetPtr(ch.data))
            out.append(static_cast<const char*>(p), ch.size);
    }
    put32(0);
    for (int i = 0; i < frames_.size(); ++i) {
        const AVIFrameRecord r = frames_[i];
        put32(1);
        put32(uint32_t(r.kind));
        put32(r.offset);
        put32(r.size);
    }
    put32(0);
    std::string error;
    zor_platform::WriteWholeFile(cacheName, out.data(), out.size(), error);
}

// A cache older than the movie was made from an earlier movie of that name.
bool ZORAVIFile::cacheFitsMovie(const char* cacheName, const char* name) {
    // A time that cannot be read is -1 and rules the cache out. Equal times fit, since a cache may
    // be written within the same clock tick as the movie.
    const int64_t cacheTime = ModifiedAt(cacheName), movieTime = ModifiedAt(name);
    return cacheTime >= 0 && movieTime >= 0 && cacheTime >= movieTime;
}

// Reads the cache; false when it is short or does not fit the movie file.
bool ZORAVIFile::readCache(const char* cacheName) {
    // The closer below shuts the file on every return path. It is declared after f and so is
    // destroyed first, while f still exists.
    ZORDiskFile f;
    if (!f.open(cacheName, 1)) return false;
    struct Closer {
        ZORDiskFile& f;
        ~Closer() { f.close(); }
    } closer{f};
    // The two lengths bound what the cache claims: sound sizes by the rest of the cache itself,
    // frame records by the movie file.
    const int64_t cacheLength = f.length();
    const int64_t movieLength = file_->length();
    unsigned char state[2084];
    if (f.read(state, 1, int(sizeof state)) != int(sizeof state)) return false;
    zor_bytes::ByteReader r(state, sizeof state);
    uint32_t v[9] = {};
    for (uint32_t& x : v)
        r.u32(x);
    video.width = int32_t(v[0]);
    video.pitch = int32_t(v[1]);
    video.height = int32_t(v[2]);
    video.rows = int32_t(v[3]);
    video.coloursUsed = int32_t(v[4]);
    video.bitCount = int32_t(v[5]);
    video.compression = v[6];
    video.msPerFrame = int32_t(v[7]);
    video.msFraction = v[8];
    for (auto& e : video.palette)
        for (uint16_t& c : e)
            r.u16(c);
    uint32_t flag = 0, count = 0;
    if (!GetU32(f, flag)) return false;
    if (flag == 1) {
        // The registers copy last sent holds 256 entries: no more are possible.
        if (!GetU32(f, count) || count > 256) return false;
        // This also reads gamma from the registry again, so a changed setting takes effect
        // although the colours come from the cache.
        makeColourHeader(int(count));
        std::string b(size_t(count) * 8, '\0');
        if (f.read(&b[0], 1, int(b.size())) != int(b.size())) return false;
        auto* reg = static_cast<uint16_t*>(ZORMemHandles::GetPtr(colourRegs_));
        for (uint32_t i = 0; reg && i < count * 4; ++i)
            reg[i] = zor_bytes::Get16(reinterpret_cast<const unsigned char*>(&b[size_t(i) * 2]));
    } else if (flag != 0) {
        return false;
    }
    if (!GetU32(f, totalFrames)) return false;
    for (;;) {
        if (!GetU32(f, flag)) return false;
        if (flag == 0) break;
        AVIAudioChunk ch{};
        if (flag != 1 || !GetU32(f, ch.start) || !GetU32(f, ch.size)) return false;
        // Tested before the allocation, so that a damaged size cannot ask for gigabytes.
        if (int64_t(ch.size) > cacheLength - f.pos) return false;
        ch.data = NewBlock(ch.size, "Snd");
        void* p = ZORMemHandles::GetPtr(ch.data);
        if (!p || f.read(p, 1, int(ch.size)) != int(ch.size)) {
            FreeBlock(ch.data);
            return false;
        }
        ZORMem::ClrMovable(HAny<void>(ch.data));
        const int i = audio.size();
        if (!audio.insert(i, 1)) {
            FreeBlock(ch.data);
            return false;
        }
        audio[i] = ch;
    }
    if (!GetU32(f, flag) || flag > 1) return false;
    while (flag == 1) {
        uint32_t kind = 0;
        AVIFrameRecord rec{};
        if (!GetU32(f, kind) || !GetU32(f, rec.offset) || !GetU32(f, rec.size)) return false;
        rec.kind = int32_t(kind);
        // Every frame lies inside the movie file, just behind a chunk header whose size fits
        // it: a record from another movie does not.
        if (int64_t(rec.offset) + int64_t(rec.size) > movieLength) return false;
        // Only records with data are checked against the movie; a record of kind 0 has no chunk to
        // look at. An offset below 8 would leave no room for the header in front of it.
        if (rec.kind == 17) {
            unsigned char chunk[8];
            if (rec.offset < 8 || !file_->seek(int64_t(rec.offset) - 8) ||
                file_->read(chunk, 8) != 8)
                return false;
            const uint32_t size = zor_bytes::Get32(chunk + 4);
            const int64_t padded = int64_t(size) + (size & 1);
            // The same rule by which parse made the record: the padded size, cut to the end of the
            // file. A chunk of 5 bytes must be recorded as 6, or as 5 where the file ends without
            // the pad byte.
            const int64_t held = std::min<int64_t>(padded, movieLength - int64_t(rec.offset));
            if (!std::isdigit(chunk[0]) || !std::isdigit(chunk[1]) || int64_t(rec.size) != held)
                return false;
        } else if (rec.kind != 0) {
            return false;
        }
        const int i = frames_.size();
        if (!frames_.insert(i, 1)) return false;
        frames_[i] = rec;
        if (!GetU32(f, flag) || flag > 1) return false;
    }
    // The frame count of the movie's main header, where a movie made as usual keeps it.
    unsigned char avih[8 + 20];
    // With the usual layout the RIFF header and the first LIST header take 12 bytes each, so the
    // main header starts at 24, and its frame count lies 16 bytes into its data. If another chunk
    // stands there, the test is passed over and the cache is not rejected for it.
    if (file_->seek(24) && file_->read(avih, sizeof avih) == sizeof avih &&
        std::memcmp(avih, "avih", 4) == 0 && zor_bytes::Get32(avih + 8 + 16) != totalFrames)
        return false;
    // A cache without frames counts as unusable, so parse runs and gives the proper error text.
    return frames_.size() > 0;
}

// Reads one frame and appends it to buffer_, which thereby owns the block; the handle given back
// names the same block. Frames must be read in index order, since fetch takes them from the front.
bool ZORAVIFile::readFrame(int index, unsigned short& handle) {
    const AVIFrameRecord rec = frames_[index];
    handle = NewBlock(rec.size, "AVI Buffer");
    auto* p = static_cast<unsigned char*>(ZORMemHandles::GetPtr(handle));
    if (!p) return false;
    size_t got = 0;
    // An empty frame is not read, but its one-byte block still joins the queue, so the queue stays
    // in step with the frame index.
    if (rec.size > 0 && file_->seek(rec.offset)) got = file_->read(p, rec.size);
    // A short read leaves end-of-line pairs behind the data that came.
    if (got < rec.size) std::memset(p + got, 0, rec.size - got);
    const int i = buffer_.size();
    if (!buffer_.insert(i, 1)) {
        FreeBlock(handle);
        return false;
    }
    buffer_[i] = handle;
    return true;
}

// Copies the chunks into one block for NextState to play as a single sound. The chunks are kept as
// well, as the fallback when no joined block could be made.
void ZORAVIFile::joinSound() {
    FreeBlock(joinedSound);
    joinedSize = 0;
    uint64_t total = 0;
    for (int i = 0; i < audio.size(); ++i)
        total += audio[i].size;
    // With no sound, or more than 2147483647 bytes of it, joinedSound stays Null and NextState
    // plays chunk by chunk. The sum is 64-bit so that it cannot wrap round to a small size.
    if (total == 0 || total > 0x7FFFFFFFu) return;
    unsigned short h = NewBlock(uint32_t(total), "Snd");
    auto* p = static_cast<unsigned char*>(ZORMemHandles::GetPtr(h));
    if (!p) {
        FreeBlock(h); // no room: the chunks play one by one
        return;
    }
    uint64_t at = 0;
    // A chunk without a block is filled with 0x80, the middle value of unsigned 8-bit samples, so
    // that the chunks behind it keep their places.
    for (int i = 0; i < audio.size(); ++i) {
        if (const void* c = ZORMemHandles::GetPtr(audio[i].data))
            std::memcpy(p + at, c, audio[i].size);
        else
            std::memset(p + at, 0x80, audio[i].size);
        at += audio[i].size;
    }
    ZORMem::ClrMovable(HAny<void>(h));
    joinedSound = h;
    joinedSize = uint32_t(total);
}

void ZORAVIFile::preload() {
    shown_ = -1;
    current_ = cursor_ = 0;
    preloaded = 0;
    // Memfree is asked before each frame, so loading stops once no more than 0x100000 is free.
    // Frames left over are read during play.
    while (ZORMEMTmp::Memfree() > 0x100000u && cursor_ < frames_.size()) {
        unsigned short h;
        if (!readFrame(cursor_, h)) break;
        ++cursor_;
        ++preloaded;
    }
    if (preloaded > 0) {
        // The ratio is thousandths of movie frames for one preloaded frame: 300 frames with 100
        // preloaded give 3000. The cut keeps it within an int.
        int64_t q = int64_t(totalFrames) * 1000 / preloaded;
        ratio = q > 0x7FFFFFFF ? 0x7FFFFFFF : int(q);
    }
    // With a ratio of 3000 this starts at 2000. The first fetch reaches 3000 and lives on the
    // buffer, the next two reach 1000 and 2000 and read from disk. Two reads in three steps make
    // 200 reads over 300 frames, so the preloaded frames last to the end.
    accumulator_ = int64_t(ratio) - 1000;
    firstFrame = 1;
    nextFrameTime = 0;
}

// Gives out the oldest waiting frame after reading at most one more. cursor_ is the next frame to
// read and current_ the next to show. The caller has to free the handle, which may be Null if the
// queue is empty.
unsigned short ZORAVIFile::fetch(bool& last) {
    if (cursor_ < frames_.size()) {
        accumulator_ += 1000;
        // An empty buffer forces a read whatever the accumulator says. cursor_ moves on after a
        // failed read too, so the same frame is not tried again.
        if (buffer_.size() > 0 && accumulator_ >= ratio) {
            accumulator_ -= ratio;
        } else {
            unsigned short h;
            if (readFrame(cursor_, h)) ++readsFromDisk;
            ++cursor_;
        }
    }
    unsigned short h = ZORMemHandles::Null;
    if (buffer_.size() > 0) {
        h = buffer_[0];
        buffer_.remove(0, 1);
        // Shrinks the list only when more than 16 places are unused, so that it is not resized at
        // every frame: size 40 with capacity 60 goes down to 56.
        if (buffer_.capacity() - buffer_.size() > 16) buffer_.setCapacity(buffer_.size() + 16);
    }
    // shown_ remembers the frame just given out, for shownSize. `last` comes with the final frame,
    // not one call later: of three frames, the third call sets it.
    shown_ = current_ < frames_.size() ? current_ : frames_.size() - 1;
    if (current_ < frames_.size()) ++current_;
    last = current_ >= frames_.size();
    return h;
}

// The block itself carries no length, so NextState takes it from the index here, after fetch has
// set shown_. Before the first fetch shown_ is -1 and the size 0.
uint32_t ZORAVIFile::shownSize() const {
    return shown_ >= 0 && shown_ < frames_.size() ? frames_[shown_].size : 0;
}

// Writes 768 bytes, three for each of 256 colours. The shift by 10 turns a 16-bit register into
// 0..63: 0x8080 gives 32, and a gamma of 1.5 makes that 48. Entries past the movie's colours
// become black.
void ZORAVIFile::buildPalette(uint8_t* out) const {
    const float gamma = AviState().gamma;
    const uint16_t* reg = registers();
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            uint8_t byte = 0;
            if (reg && i < colourCount_) {
                float v = gamma * float(reg[i * 4 + c] >> 10);
                // Gamma comes from a registry text and may be negative or large. Converting a
                // float outside the range of uint8_t is undefined, so the clamp has to come before
                // the cast.
                if (v < 0.0f) v = 0.0f;
                if (v > 63.0f) v = 63.0f;
                byte = uint8_t(v);
            }
            out[i * 3 + c] = byte;
        }
}

// Draws straight into the display memory, and the screen's size in bytes is the limit for the
// decoder. A movie of 320 x 240 on a 320 x 200 screen shows rows 0 to 199, and the rows below are
// decoded but not drawn.
void ZORAVIFile::decode(const uint8_t* data, size_t size) const {
    if (!videoMemory || scrWidth <= 0 || scrHeight <= 0) return;
    zor_avi::DecodeRLE8(data, size, videoMemory, size_t(scrWidth) * size_t(scrHeight), video.pitch,
                        video.rows);
}
