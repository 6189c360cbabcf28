// Shared code of the asset tools: engine file formats, image input and output, nearest
// colours and the command-line frame (see assets.h).
#include "assets.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <stb_image.h>
#include <stb_image_write.h>

namespace zor_assets {

namespace {

// Appends v low byte first, the byte order of the bitmap, font and BMP files written below.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Does no bounds check: the caller must make sure that at + 4 bytes exist. Each byte is widened to
// unsigned before its shift, so a high top byte cannot overflow a signed int.
uint32_t Get32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
           uint32_t(d[at + 3]) << 24;
}
// High byte first, as PNG stores its chunk lengths.
uint32_t Get32BE(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 |
           uint32_t(d[at + 3]);
}

// Squared distance, enough for comparing; its maximum of 3 * 255 * 255 = 195075 fits an int.
int Distance(Rgb a, Rgb b) {
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

} // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Failure("cannot open '" + path + "'");
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty vector, not a failure.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    if (f.bad()) throw Failure("cannot read '" + path + "'");
    return data;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw Failure("cannot create '" + path + "'");
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so the check after it also catches errors that appear only then,
    // such as a full disk.
    f.close();
    if (!f) throw Failure("cannot write '" + path + "'");
}

Palette ReadPalette(const std::string& path) {
    std::vector<uint8_t> d = ReadFileBytes(path);
    // Longer files are accepted; only the first 768 bytes, 256 triples of red, green and blue, are
    // used.
    if (d.size() < 768)
        throw Failure("'" + path + "' is not a palette file (" + std::to_string(d.size()) +
                      " bytes, needs 768)");
    Palette pal;
    for (int i = 0; i < 256; ++i)
        pal[i] = Rgb{d[3 * i], d[3 * i + 1], d[3 * i + 2]};
    return pal;
}

void WritePalette(const std::string& path, const Palette& pal) {
    std::vector<uint8_t> d;
    for (const Rgb& c : pal) {
        d.push_back(c.r);
        d.push_back(c.g);
        d.push_back(c.b);
    }
    WriteFileBytes(path, d);
}

// Finds the palette index closest to c. A valid prefer is the starting candidate and wins ties,
// because only a strictly smaller distance replaces it; other ties go to the lowest index. The
// search starts at 1, so index 0 is returned only when it is preferred, and it stops at an exact
// match.
int Nearest(const Palette& pal, Rgb c, int prefer) {
    int best = -1, bestDistance = 0;
    if (prefer >= 0 && prefer < 256) {
        best = prefer;
        bestDistance = Distance(pal[prefer], c);
    }
    for (int i = 1; i < 256 && (best < 0 || bestDistance > 0); ++i) {
        int d = Distance(pal[i], c);
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

ShadeTable MakeDarkTable(const Palette& pal) {
    ShadeTable t(256 * ShadeLevels);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < ShadeLevels; ++k) {
            // Level 0 already darkens a little, keeping 63/64, and the last level keeps nothing
            // and gives black. At k = 31 half is kept: 200 becomes (200 * 32 + 32) / 64 = 100.
            const int keep = ShadeLevels - (k + 1);
            auto dark = [&](uint8_t v) { return uint8_t((v * keep + ShadeLevels / 2) / 64); };
            Rgb d{dark(pal[c].r), dark(pal[c].g), dark(pal[c].b)};
            // Passing c as the preferred index keeps a colour itself when no other entry is
            // strictly nearer to its shade.
            t[c * ShadeLevels + k] = uint8_t(Nearest(pal, d, c));
        }
    return t;
}

ShadeTable MakeLightTable(const Palette& pal) {
    ShadeTable t(256 * ShadeLevels);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < ShadeLevels; ++k) {
            // Level 0 leaves the value unchanged, so the entry is c itself. At k = 32, 100 becomes
            // 100 + (155 * 32 + 32) / 64 = 178; the last level stops short of white, taking 0 to
            // 251.
            auto light = [&](uint8_t v) {
                return uint8_t(v + ((255 - v) * k + ShadeLevels / 2) / ShadeLevels);
            };
            Rgb l{light(pal[c].r), light(pal[c].g), light(pal[c].b)};
            t[c * ShadeLevels + k] = uint8_t(Nearest(pal, l, c));
        }
    return t;
}

// Replaces everything from the first dot of the file name, not the last: "pal.d/main.v2.pal" with
// "drk" gives "pal.d/main.drk". Dots in folder names are left alone, and a name without a dot just
// gets the extension.
std::string ShadeFileName(const std::string& palettePath, const char* extension) {
    size_t base = palettePath.find_last_of("/\\:");
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = palettePath.find('.', base);
    std::string stem = dot == std::string::npos ? palettePath : palettePath.substr(0, dot);
    return stem + "." + extension;
}

ShadeTable ReadShadeTable(const std::string& path) {
    std::vector<uint8_t> d = ReadFileBytes(path);
    // The size must match exactly, as tables are indexed by colour * ShadeLevels + level.
    if (d.size() != 256u * ShadeLevels)
        throw Failure("'" + path + "' is not a shade table (" + std::to_string(d.size()) +
                      " bytes, needs 16384)");
    return d;
}

Image ReadImage(const std::string& path) {
    Image img;
    int channels = 0;
    // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count
    // and is not used further.
    unsigned char* p = stbi_load(path.c_str(), &img.width, &img.height, &channels, 4);
    if (!p) {
        const char* why = stbi_failure_reason();
        throw Failure("cannot read image '" + path + "': " + (why ? why : "unknown format"));
    }
    img.rgba.assign(p, p + size_t(img.width) * size_t(img.height) * 4);
    stbi_image_free(p);
    return img;
}

// Walks the PNG chunks to get the palette in its stored order, which ReadImage loses by expanding
// pixels to RGBA. The result is empty for an image that is not indexed.
std::vector<Rgb> ReadPngPalette(const std::string& path) {
    std::vector<uint8_t> d = ReadFileBytes(path);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() < 8 || std::memcmp(d.data(), signature, 8) != 0)
        throw Failure("'" + path + "' is not a PNG file");
    std::vector<Rgb> pal;
    bool indexed = false;
    // A chunk has 12 bytes besides its data: length, type and checksum. The loop condition
    // guarantees them, so the subtraction in the length check cannot wrap.
    for (size_t at = 8; at + 12 <= d.size();) {
        uint32_t len = Get32BE(d, at);
        if (len > d.size() - at - 12) throw Failure("'" + path + "' is damaged");
        std::string type(reinterpret_cast<const char*>(&d[at + 4]), 4);
        const size_t body = at + 8;
        // Byte 9 of the header is the colour type, and 3 means indexed. PNG puts IHDR first, so
        // the flag is set before PLTE arrives; in other images PLTE is only a suggestion and is
        // passed over.
        if (type == "IHDR" && len >= 13) indexed = d[body + 9] == 3;
        if (type == "PLTE" && indexed) {
            for (uint32_t i = 0; i + 3 <= len; i += 3)
                pal.push_back(Rgb{d[body + i], d[body + i + 1], d[body + i + 2]});
        }
        if (type == "IEND") break;
        // Skips the data and the checksum, which is not verified. An IHDR at 8 with 13 bytes of
        // data leads to 16 + 13 + 4 = 33.
        at = body + len + 4;
    }
    return pal;
}

void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3))
        throw Failure("cannot write '" + path + "'");
}

// Writes a header of five 32-bit words, 20 bytes, then the pixels as they are. DecodeBitmap takes
// the pixel count from width * height, so pixels must have exactly that size or whatever follows
// is read from the wrong place.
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

// Reads one bitmap at pos and moves pos past it, so ReadFont can call it repeatedly. A 16 x 8
// bitmap advances pos by 20 + 128 = 148.
Bitmap DecodeBitmap(const std::vector<uint8_t>& data, size_t& pos) {
    // Testing pos first keeps the unsigned subtraction from wrapping.
    if (pos > data.size() || data.size() - pos < 20) throw Failure("bitmap header cut short");
    Bitmap b;
    b.width = int32_t(Get32(data, pos));
    b.height = int32_t(Get32(data, pos + 4));
    b.hotX = int32_t(Get32(data, pos + 8));
    b.hotY = int32_t(Get32(data, pos + 12));
    pos += 20;
    if (b.width < 0 || b.height < 0) throw Failure("bitmap of negative size");
    // Needs 64 bits, as 65536 * 65536 would become 0 in 32, and relies on the negative sizes
    // having been rejected.
    const uint64_t n = uint64_t(b.width) * uint64_t(b.height);
    if (n > data.size() - pos) throw Failure("bitmap pixels cut short");
    b.pixels.assign(data.begin() + long(pos), data.begin() + long(pos + n));
    pos += size_t(n);
    return b;
}

void WriteBmp(const std::string& path, const Bitmap& bmp, const Palette& pal) {
    // BMP rows are padded to a multiple of four bytes: width 5 gives 8, width 8 stays 8.
    const uint32_t stride = (uint32_t(bmp.width) + 3u) & ~3u;
    const uint32_t pixelBytes = stride * uint32_t(bmp.height);
    // Pixels start after the file header, the info header and the colour table, at byte 1078.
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
    // The positive height in the header means the bottom row comes first.
    for (int row = bmp.height - 1; row >= 0; --row) {
        const uint8_t* src = bmp.pixels.data() + size_t(row) * size_t(bmp.width);
        d.insert(d.end(), src, src + bmp.width);
        d.insert(d.end(), stride - uint32_t(bmp.width), 0);
    }
    WriteFileBytes(path, d);
}

void WriteFont(const std::string& path, const Font& font) {
    if (font.glyphs.size() > 255) throw Failure("a font holds at most 255 glyphs");
    std::vector<uint8_t> d;
    // The file holds the glyph count, the 256-byte character map and the glyphs back to back. No
    // offsets are stored, so a glyph is found only by decoding those before it.
    Put32(d, uint32_t(font.glyphs.size()));
    d.insert(d.end(), font.charMap.begin(), font.charMap.end());
    for (const Bitmap& g : font.glyphs) {
        std::vector<uint8_t> b = EncodeBitmap(g);
        d.insert(d.end(), b.begin(), b.end());
    }
    WriteFileBytes(path, d);
}

Font ReadFont(const std::string& path) {
    std::vector<uint8_t> d = ReadFileBytes(path);
    // 260 bytes are the count and the map, the least a font without glyphs needs.
    if (d.size() < 260) throw Failure("'" + path + "' is not a font file (too short)");
    uint32_t n = Get32(d, 0);
    if (n > 256) throw Failure("'" + path + "' is not a font file (glyph count above 256)");
    Font f;
    std::memcpy(f.charMap.data(), &d[4], 256);
    size_t pos = 260;
    try {
        for (uint32_t i = 0; i < n; ++i)
            f.glyphs.push_back(DecodeBitmap(d, pos));
    } catch (const Failure& e) {
        // A failed decode adds no glyph, so the number of glyphs read so far is the index of the
        // failing one.
        throw Failure("'" + path + "': glyph " + std::to_string(f.glyphs.size()) + ": " + e.what());
    }
    return f;
}

Rgb ParseHexColour(const std::string& text) {
    std::string t = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // Checking length and digits first matters because std::stoul would also accept signs, leading
    // spaces and a 0x prefix. "#FF8000" gives 255, 128, 0.
    if (t.size() != 6 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Failure("'" + text + "' is not a colour (RRGGBB in hexadecimal)");
    unsigned long v = std::stoul(t, nullptr, 16);
    return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Parses the command line, runs body and returns the exit code: 0 for success, 1 for an exception
// from body, 2 for wrong arguments. The help exceptions derive from ParseError, so they must be
// caught before it or asking for help would count as an error.
int RunTool(const char* tool, CLI::App& app, int argc, char** argv,
            const std::function<void()>& body) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: error: %s\nRun with --help for more information.\n", tool,
                     e.what());
        return 2;
    }
    try {
        body();
    } catch (const std::exception& e) {
        // Puts the tool's earlier output ahead of the error message when both go to the same
        // place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: error: %s\n", tool, e.what());
        return 1;
    }
    return 0;
}

} // namespace zor_assets
