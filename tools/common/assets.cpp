// Shared code of the asset tools: engine file formats, image input and output, nearest
// colours, whole-file input and crash-safe output, and the command-line frame (see
// assets.h).
#include "assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <stb_image.h>
#include <stb_image_write.h>

#include "output_file.h"

namespace zor_assets {

namespace {

// Appends v with its low byte first, whatever the host's byte order: 1078 (0x436) becomes 36 04 00
// 00. Signed fields such as hotspots pass through as uint32_t, and DecodeBitmap casts them back to
// int32_t, so negative values survive the round trip.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Reads four bytes, lowest first, the reverse of Put32. There is no bounds check here, so the
// caller must know that at + 3 lies inside the data. Each byte is widened to uint32_t before its
// shift, because a byte of 128 or more shifted by 24 as an int would reach the sign bit.
uint32_t Get32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
           uint32_t(d[at + 3]) << 24;
}
// The same read on a bare pointer, for CheckImageSize, which has no vector; the caller again
// vouches for the four bytes.
uint32_t Get32(const uint8_t* d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
           uint32_t(d[at + 3]) << 24;
}
// Highest byte first, the order PNG uses for its chunk lengths.
uint32_t Get32BE(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 |
           uint32_t(d[at + 3]);
}

// Squared distance, which ranks colours just as the root would and stays in integers. The largest
// value, black against white, is 3 x 255 x 255 = 195075, well inside an int.
int Distance(Rgb a, Rgb b) {
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

} // namespace

namespace {

// The file's descriptor, open for reading, once it is known to be a regular file; its size.
int OpenRegular(const std::string& path, uint64_t& size) {
    // On success the descriptor belongs to the caller, who either closes it or hands it to
    // ReadOpen. The type and size are taken from the open descriptor, not from the path, so they
    // describe the very file that is read later even if the path is replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("'" + path + "': cannot open: " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw Failure("'" + path + "': cannot open: " + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure("'" + path +
                      "': " + (S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file"));
    }
    size = uint64_t(st.st_size);
    return fd;
}

// Up to `size` bytes from the start of the open file (fewer when it turns out shorter).
std::vector<uint8_t> ReadOpen(int fd, const std::string& path, uint64_t size) {
    // Takes over the descriptor: it is closed here both after a finished read and after a failed
    // one, so callers must not close it again. The buffer is sized up front from the caller's
    // figure, which is why callers apply their limits first.
    std::vector<uint8_t> data(static_cast<size_t>(size));
    size_t done = 0;
    // One read may return fewer bytes than asked for, so it repeats from where the last one ended.
    // A read interrupted by a signal before it got anything (EINTR) is tried again, and 0 means
    // the end of the file.
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw Failure("'" + path + "': cannot read: " + std::strerror(err));
        }
        if (n == 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // Drops the unfilled tail when the file ended early, so that size() tells the caller how much
    // was really read.
    data.resize(done);
    return data;
}

// The first `count` bytes of a file (all of it when shorter).
std::vector<uint8_t> ReadFileHead(const std::string& path, uint64_t count) {
    uint64_t size = 0;
    const int fd = OpenRegular(path, size);
    // A file shorter than count gives a shorter result without an error; the caller checks the
    // length, as ReadPalette does.
    return ReadOpen(fd, path, std::min(size, count));
}

} // namespace

// Reads a whole file of at most limit bytes; `what` names the kind of file in the error text. The
// size is compared before ReadOpen allocates, so an oversized file costs no memory. Bytes added to
// the file after it was opened are not read, and a file that shrinks gives a shorter result.
std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t limit, const char* what) {
    uint64_t size = 0;
    const int fd = OpenRegular(path, size);
    if (size > limit) {
        ::close(fd);
        throw Failure("'" + path + "': " + std::to_string(size) + " bytes, more than the " +
                      std::to_string(limit) + " " + what + " may have");
    }
    return ReadOpen(fd, path, size);
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!zor_platform::WriteWholeFile(path, bytes.data(), bytes.size(), error))
        throw Failure(error);
}

// Works in two passes: each file is opened and written in full before the first is committed. If
// the second of three files cannot be written, the exception leaves before any Commit has been
// called. Keep the passes apart, or a late write error would leave a mixed set of new and old
// files.
void WriteFiles(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    std::vector<std::unique_ptr<zor_platform::OutputFile>> outs;
    for (const auto& [path, bytes] : files) {
        outs.push_back(std::make_unique<zor_platform::OutputFile>());
        zor_platform::OutputFile& out = *outs.back();
        if (!out.Open(path, bytes.size()) || !out.Write(bytes.data(), bytes.size()))
            throw Failure(out.Error()); // the files made so far go with `outs`
    }
    for (auto& out : outs)
        if (!out->Commit()) throw Failure(out->Error());
}

// Turns the platform check's false result and message into a Failure, so that tools report it like
// their other errors through RunTool.
void CheckOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
    std::string error;
    if (!zor_platform::CheckOutputs(inputs, outputs, error)) throw Failure(error);
}

Palette ReadPalette(const std::string& path) {
    // The first 768 bytes are the palette; a longer file is read as far as that.
    std::vector<uint8_t> d = ReadFileHead(path, 768);
    if (d.size() < 768)
        throw Failure("'" + path + "': is not a palette file (" + std::to_string(d.size()) +
                      " bytes, needs 768)");
    Palette pal;
    // Entry i takes bytes 3i to 3i + 2 as red, green, blue, so entry 255 ends at byte 767.
    // EncodePalette writes the same layout.
    for (int i = 0; i < 256; ++i)
        pal[i] = Rgb{d[3 * i], d[3 * i + 1], d[3 * i + 2]};
    return pal;
}

std::vector<uint8_t> EncodePalette(const Palette& pal) {
    std::vector<uint8_t> d;
    for (const Rgb& c : pal) {
        d.push_back(c.r);
        d.push_back(c.g);
        d.push_back(c.b);
    }
    return d;
}

void WritePalette(const std::string& path, const Palette& pal) {
    WriteFileBytes(path, EncodePalette(pal));
}

// Index of the palette entry closest to c. A valid `prefer` is the starting candidate and is
// replaced only by a strictly closer entry, so it wins ties; pass a negative value for no
// preference. Among the other entries the lowest index wins a tie.
int Nearest(const Palette& pal, Rgb c, int prefer) {
    int best = -1, bestDistance = 0;
    if (prefer >= 0 && prefer < 256) {
        best = prefer;
        bestDistance = Distance(pal[prefer], c);
    }
    // The search starts at 1, so entry 0 can be returned only when the caller prefers it. It stops
    // as soon as an exact match is held. Without a preference, best is -1 and entry 1 is taken
    // unconditionally, so the result is a valid index.
    for (int i = 1; i < 256 && (best < 0 || bestDistance > 0); ++i) {
        int d = Distance(pal[i], c);
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Holds one row of ShadeLevels entries for each colour, so level k of colour c is at c *
// ShadeLevels + k. Each entry is the palette index nearest to the darkened colour.
ShadeTable MakeDarkTable(const Palette& pal) {
    ShadeTable t(256 * ShadeLevels);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < ShadeLevels; ++k) {
            // With 64 levels, level 0 already keeps 63/64 of the colour and level 63 keeps
            // nothing. For a component of 255, level 0 gives (255 * 63 + 32) / 64 = 251 and level
            // 63 gives 32 / 64 = 0; the added half of the divisor rounds to nearest.
            const int keep = ShadeLevels - (k + 1);
            auto dark = [&](uint8_t v) { return uint8_t((v * keep + ShadeLevels / 2) / 64); };
            Rgb d{dark(pal[c].r), dark(pal[c].g), dark(pal[c].b)};
            // Preferring c keeps a colour on its own index when another entry is equally close. It
            // also means that index 0 can appear only in the row of colour 0, since Nearest does
            // not otherwise consider it.
            t[c * ShadeLevels + k] = uint8_t(Nearest(pal, d, c));
        }
    return t;
}

// Same layout as the dark table, with each component moved towards 255 by k parts in ShadeLevels.
// Unlike there, level 0 leaves the colour unchanged, so with c preferred it maps to c itself even
// if the palette has duplicates. With 64 levels, a component of 0 reaches (255 * 63 + 32) / 64 =
// 251 at level 63, not full white.
ShadeTable MakeLightTable(const Palette& pal) {
    ShadeTable t(256 * ShadeLevels);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < ShadeLevels; ++k) {
            auto light = [&](uint8_t v) {
                return uint8_t(v + ((255 - v) * k + ShadeLevels / 2) / ShadeLevels);
            };
            Rgb l{light(pal[c].r), light(pal[c].g), light(pal[c].b)};
            t[c * ShadeLevels + k] = uint8_t(Nearest(pal, l, c));
        }
    return t;
}

std::string ShadeFileName(const std::string& palettePath, const char* extension) {
    // The search for the dot begins after the last separator, so dots in folder names do not
    // count. The name is cut at its first dot, not its last: "a.b/pal.old.act" with extension
    // "drk" gives "a.b/pal.drk". A name without a dot just gains the extension.
    size_t base = palettePath.find_last_of("/\\:");
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = palettePath.find('.', base);
    std::string stem = dot == std::string::npos ? palettePath : palettePath.substr(0, dot);
    return stem + "." + extension;
}

ShadeTable ReadShadeTable(const std::string& path) {
    uint64_t size = 0;
    const int fd = OpenRegular(path, size);
    // The length is the one test of the format, as the file has no signature; it is made before
    // anything is read.
    if (size != 256u * ShadeLevels) {
        ::close(fd);
        throw Failure("'" + path + "': is not a shade table (" + std::to_string(size) +
                      " bytes, needs 16384)");
    }
    std::vector<uint8_t> d = ReadOpen(fd, path, size);
    // ReadOpen accepts a file that ends early, but callers index the table up to its full size, so
    // a short one must be refused here.
    if (d.size() != size) throw Failure("'" + path + "': cannot read: the file shrank");
    return d;
}

namespace {

// Refuses an image size beyond the limits, or one the file cannot hold: a PNG's pixels at
// their bit depth compressed at deflate's best ratio (1032 to 1), an uncompressed BMP's
// rows at its bit count.
void CheckImageSize(const uint8_t* data, size_t size, int width, int height,
                    const std::string& name) {
    const std::string dims = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width <= 0 || height <= 0) throw Failure("'" + name + "': an image of " + dims);
    if (width > MaxImageSide || height > MaxImageSide)
        throw Failure("'" + name + "': " + dims + ", more than " + std::to_string(MaxImageSide) +
                      " on a side");
    // Widened to 64 bits before multiplying, so the product cannot wrap and slip under the limit.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > uint64_t(MaxImagePixels))
        throw Failure("'" + name + "': " + dims + ", more than the " +
                      std::to_string(MaxImagePixels) + " pixels an image may have");
    uint64_t bits = 0, least = 0; // bits per pixel; the fewest bytes holding them
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the 8-byte signature and the whole IHDR chunk (length, type, 13 bytes of data,
    // checksum). That puts the bit depth at byte 24 and the colour type at byte 25.
    if (size >= 33 && std::memcmp(data, png, 8) == 0) {
        // Samples per pixel by PNG colour type: grey 1, RGB 3, palette index 1, grey with alpha 2,
        // RGBA 4. Types 1 and 5 do not exist; they and types above 6 count as 0, which makes
        // `least` 0 and leaves the refusal to the decoder.
        static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const int type = data[25];
        bits = uint64_t(data[24]) * uint64_t(type <= 6 ? channels[type] : 0);
        // Rounded up. An 8-bit RGB image of 1000 x 1000 has 3000000 bytes of samples, so its file
        // needs at least 2907 bytes.
        least = (pixels * bits / 8 + 1031) / 1032;
    } else if (size >= 30 && data[0] == 'B' && data[1] == 'M') {
        bits = uint64_t(data[28] | data[29] << 8);
        const uint32_t compression = size >= 34 ? Get32(data, 30) : 0;
        // Only plain (0) and bit-field (3) pixels have a size that follows from the dimensions.
        // Run-length kinds can be much smaller, so `least` stays 0 for them. Row padding is left
        // out, which keeps this a lower bound.
        if (compression == 0 || compression == 3) least = pixels * bits / 8;
    }
    if (least > size)
        throw Failure("'" + name + "': " + dims + " cannot be held in a file of " +
                      std::to_string(size) + " bytes");
}

} // namespace

// Decodes to RGBA in steps from cheap to costly: byte count, signature, header, size limits, and
// only then the pixels. `name` serves the error texts alone. The second size test is there because
// stb_image takes the length as an int.
Image DecodeImage(const uint8_t* data, size_t size, const std::string& name) {
    if (size > uint64_t(MaxImageFileBytes) || size > size_t(INT32_MAX))
        throw Failure("'" + name + "': more bytes than an image file may have");
    // Only the two kinds the tools take are handed to the decoder (its other readers are
    // not made for hostile files).
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool isPng = size >= 8 && std::memcmp(data, png, 8) == 0;
    const bool isBmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    if (!isPng && !isBmp) throw Failure("'" + name + "': is not a PNG or BMP image");
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, int(size), &width, &height, &channels)) {
        const char* why = stbi_failure_reason();
        throw Failure("'" + name + "': cannot read the image: " + (why ? why : "unknown format"));
    }
    // Must come before the load, which allocates memory for the size that the header claims.
    CheckImageSize(data, size, width, height, name);
    Image img;
    unsigned char* p =
        stbi_load_from_memory(data, int(size), &img.width, &img.height, &channels, 4);
    if (!p) {
        const char* why = stbi_failure_reason();
        throw Failure("'" + name + "': cannot read the image: " + (why ? why : "unknown format"));
    }
    // Frees the decoder's buffer on every way out from here, including the throw below and a
    // failed allocation in assign.
    std::unique_ptr<unsigned char, void (*)(void*)> owned(p, stbi_image_free);
    // The limits were checked on the size from the first header read, so the pixels are accepted
    // only if the load reports that same size.
    if (img.width != width || img.height != height)
        throw Failure("'" + name + "': the image's size changed while it was read");
    img.rgba.assign(p, p + size_t(img.width) * size_t(img.height) * 4);
    return img;
}

Image ReadImage(const std::string& path) {
    const std::vector<uint8_t> d = ReadFileBytes(path, MaxImageFileBytes, "an image file");
    return DecodeImage(d.data(), d.size(), path);
}

// Returns the palette in file order, with as many entries as the file has, or an empty list for a
// PNG that is not indexed. It walks the chunks itself because DecodeImage turns indices into
// colours and loses them. Checksums are not verified.
std::vector<Rgb> ReadPngPalette(const std::string& path) {
    std::vector<uint8_t> d = ReadFileBytes(path, MaxImageFileBytes, "an image file");
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() < 8 || std::memcmp(d.data(), signature, 8) != 0)
        throw Failure("'" + path + "': is not a PNG file");
    std::vector<Rgb> pal;
    bool indexed = false;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes is
    // the smallest. This condition also keeps the subtraction in the length test from wrapping
    // below zero.
    for (size_t at = 8; at + 12 <= d.size();) {
        uint32_t len = Get32BE(d, at);
        if (len > d.size() - at - 12)
            throw Failure("'" + path + "': is damaged (a chunk is cut short)");
        std::string type(reinterpret_cast<const char*>(&d[at + 4]), 4);
        const size_t body = at + 8;
        // Colour type 3 means indexed. A PLTE chunk may also occur in a true-colour PNG as a mere
        // suggestion, and is then ignored.
        if (type == "IHDR" && len >= 13) indexed = d[body + 9] == 3;
        if (type == "PLTE" && indexed) {
            for (uint32_t i = 0; i + 3 <= len; i += 3)
                pal.push_back(Rgb{d[body + i], d[body + i + 1], d[body + i + 2]});
        }
        if (type == "IEND") break;
        at = body + len + 4;
    }
    return pal;
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb) {
    // The encoder reads height rows of width * 3 bytes without knowing the buffer's length, so a
    // pixel vector of any other size is refused first.
    if (width <= 0 || height <= 0 || width > MaxImageSide || height > MaxImageSide ||
        rgb.size() != size_t(width) * size_t(height) * 3)
        throw Failure("a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels cannot be made");
    std::vector<uint8_t> png;
    // stb_image_write hands over its output through this callback; the context pointer is the
    // `png` vector passed below.
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (!stbi_write_png_to_func(append, &png, width, height, 3, rgb.data(), width * 3))
        throw Failure("the PNG cannot be encoded (out of memory)");
    return png;
}

void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    WriteFileBytes(path, EncodePng(width, height, rgb));
}

// A header of five 32-bit values (width, height, hotspot x and y, and a zero), 20 bytes in all,
// then one byte a pixel. The pixel count is not compared with the size here, so the caller must
// supply width x height of them.
std::vector<uint8_t> EncodeBitmap(const Bitmap& bmp) {
    std::vector<uint8_t> d;
    Put32(d, uint32_t(bmp.width));
    Put32(d, uint32_t(bmp.height));
    Put32(d, uint32_t(bmp.hotX));
    Put32(d, uint32_t(bmp.hotY));
    Put32(d, 0);
    d.insert(d.end(), bmp.pixels.begin(), bmp.pixels.end());
    return d;
}

void WriteBitmap(const std::string& path, const Bitmap& bmp) {
    WriteFileBytes(path, EncodeBitmap(bmp));
}

// Reads one bitmap at pos and moves pos to the byte after it, so ReadFont can call it for glyph
// after glyph. The fifth header value is skipped unread. After a failure pos may already stand
// past the header, so it should not be reused.
Bitmap DecodeBitmap(const std::vector<uint8_t>& data, size_t& pos) {
    if (pos > data.size() || data.size() - pos < 20) throw Failure("bitmap header cut short");
    Bitmap b;
    b.width = int32_t(Get32(data, pos));
    b.height = int32_t(Get32(data, pos + 4));
    b.hotX = int32_t(Get32(data, pos + 8));
    b.hotY = int32_t(Get32(data, pos + 12));
    pos += 20;
    if (b.width < 0 || b.height < 0) throw Failure("bitmap of negative size");
    // Both sides are known to be non-negative here, so the casts keep their values and the 64-bit
    // product cannot overflow. It is compared with the bytes left before the copy.
    const uint64_t n = uint64_t(b.width) * uint64_t(b.height);
    if (n > data.size() - pos) throw Failure("bitmap pixels cut short");
    b.pixels.assign(data.begin() + long(pos), data.begin() + long(pos + n));
    pos += size_t(n);
    return b;
}

void WriteBmp(const std::string& path, const Bitmap& bmp, const Palette& pal) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives (5 + 3) & ~3 = 8, a width
    // of 8 stays 8.
    const uint32_t stride = (uint32_t(bmp.width) + 3u) & ~3u;
    const uint32_t pixelBytes = stride * uint32_t(bmp.height);
    // File header, info header and 256 palette entries of 4 bytes: the pixels start at byte 1078.
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> d;
    d.push_back('B');
    d.push_back('M');
    Put32(d, offset + pixelBytes);
    Put32(d, 0);
    Put32(d, offset);
    Put32(d, 40);
    Put32(d, uint32_t(bmp.width));
    Put32(d, uint32_t(bmp.height));
    Put16(d, 1);
    Put16(d, 8);
    Put32(d, 0);          // uncompressed
    Put32(d, pixelBytes); // image size
    Put32(d, 2835);       // 72 dpi
    Put32(d, 2835);
    Put32(d, 256); // colours used
    Put32(d, 0);   // all important
    for (const Rgb& c : pal) {
        d.push_back(c.b);
        d.push_back(c.g);
        d.push_back(c.r);
        d.push_back(0);
    }
    // A positive height in the header means that the bottom row comes first, so the rows are
    // written in reverse.
    for (int row = bmp.height - 1; row >= 0; --row) {
        const uint8_t* src = bmp.pixels.data() + size_t(row) * size_t(bmp.width);
        d.insert(d.end(), src, src + bmp.width);
        d.insert(d.end(), stride - uint32_t(bmp.width), 0);
    }
    WriteFileBytes(path, d);
}

void WriteFont(const std::string& path, const Font& font) {
    // Checked, like the glyph sides, before anything is written, so a refused font leaves an
    // existing file alone. ReadFont applies the same limit to the sides.
    if (font.glyphs.size() > 255) throw Failure("a font holds at most 255 glyphs");
    for (const Bitmap& g : font.glyphs)
        if (g.width > MaxGlyphSide || g.height > MaxGlyphSide)
            throw Failure("'" + path + "': a glyph of " + std::to_string(g.width) + " x " +
                          std::to_string(g.height) + " pixels, more than " +
                          std::to_string(MaxGlyphSide) + " on a side");
    std::vector<uint8_t> d;
    Put32(d, uint32_t(font.glyphs.size()));
    d.insert(d.end(), font.charMap.begin(), font.charMap.end());
    for (const Bitmap& g : font.glyphs) {
        std::vector<uint8_t> b = EncodeBitmap(g);
        d.insert(d.end(), b.begin(), b.end());
    }
    WriteFileBytes(path, d);
}

Font ReadFont(const std::string& path) {
    std::vector<uint8_t> d = ReadFileBytes(path, MaxFontFileBytes, "a font file");
    if (d.size() < 260) throw Failure("'" + path + "': is not a font file (too short)");
    uint32_t n = Get32(d, 0);
    if (n > 256) throw Failure("'" + path + "': is not a font file (glyph count above 256)");
    Font f;
    std::memcpy(f.charMap.data(), &d[4], 256);
    // The glyphs follow the 4-byte count and the 256-byte character map, one straight after
    // another with no table of offsets, so each can be found only by decoding those before it.
    size_t pos = 260;
    for (uint32_t i = 0; i < n; ++i) {
        const std::string where = "'" + path + "': glyph " + std::to_string(i) + ": ";
        // Looks ahead at the glyph's size so that an oversized one is refused before its pixels
        // are copied. When fewer than 8 bytes are left, or a side is negative, DecodeBitmap
        // reports it below.
        if (pos <= d.size() && d.size() - pos >= 8) {
            const int64_t w = int32_t(Get32(d, pos)), h = int32_t(Get32(d, pos + 4));
            if (w > MaxGlyphSide || h > MaxGlyphSide)
                throw Failure(where + std::to_string(w) + " x " + std::to_string(h) +
                              " pixels, more than " + std::to_string(MaxGlyphSide) + " on a side");
        }
        try {
            f.glyphs.push_back(DecodeBitmap(d, pos));
        } catch (const Failure& e) {
            // DecodeBitmap knows neither the file nor the glyph, so its message is given both
            // here.
            throw Failure(where + e.what());
        }
    }
    return f;
}

Rgb ParseHexColour(const std::string& text) {
    // One leading '#' is optional. The test that follows leaves exactly six hexadecimal digits, so
    // stoul can neither fail nor overflow. "#FF8000" gives 255, 128, 0.
    std::string t = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (t.size() != 6 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Failure("'" + text + "' is not a colour (RRGGBB in hexadecimal)");
    unsigned long v = std::stoul(t, nullptr, 16);
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Exit status: 0 for success, 1 when the body fails, 2 for a bad command line. A request for help
// returns what CLI11's exit gives. The body reports failure by throwing; returning normally counts
// as success.
int RunTool(const char* tool, CLI::App& app, int argc, char** argv,
            const std::function<void()>& body) {
    try {
        // The help requests are themselves kinds of ParseError, so their handlers must stand
        // before it, or --help would be reported as an error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: error: %s (run with --help for more information)\n", tool,
                     e.what());
        return 2;
    }
    try {
        body();
    } catch (const std::bad_alloc&) {
        // Standard output may be buffered while standard error is not; flushing first keeps the
        // tool's earlier output ahead of the error line when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: error: out of memory\n", tool);
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: error: %s\n", tool, e.what());
        return 1;
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: error: an unexpected failure\n", tool);
        return 1;
    }
    return 0;
}

} // namespace zor_assets
