// Shared code of the asset tools (zorpal, zorimg, zorfont): the engine's palette, shade,
// bitmap and font files, 8-bit Windows BMP output, PNG and BMP input, PNG output, nearest
// palette colours, the limits of what the tools read, and the tools' common command-line
// frame. Every file is read whole after its size is checked and written through the
// crash-safe output (platform/output_file.h).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace zor_assets {

// A failure the tool reports as "<tool>: error: <message>" with exit status 1; messages
// about a file read "'<file>': <reason>".
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Limits of what the tools read, checked from the headers before anything is allocated.
constexpr int MaxImageSide = 16384;                         // pixels on a side
constexpr int64_t MaxImagePixels = int64_t(1) << 25;        // pixels in all (8192 x 4096)
constexpr uint64_t MaxImageFileBytes = uint64_t(256) << 20; // an image file
constexpr int MaxGlyphSide = 1024;                          // a glyph's width and height
// A font file: count, map and 256 glyphs of the largest size.
constexpr uint64_t MaxFontFileBytes =
    260 + 256 * (20 + uint64_t(MaxGlyphSide) * uint64_t(MaxGlyphSide));
constexpr uint64_t MaxTextListBytes = uint64_t(1) << 20; // a palette's text list

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A palette file: 256 entries of 8-bit red, green, blue (768 bytes).
using Palette = std::array<Rgb, 256>;
Palette ReadPalette(const std::string& path);
void WritePalette(const std::string& path, const Palette& pal);
std::vector<uint8_t> EncodePalette(const Palette& pal);

// Shade tables: 256 rows of 64 palette indices (16384 bytes each).
constexpr int ShadeLevels = 64;
using ShadeTable = std::vector<uint8_t>;
// Darkening: byte k of row c is colour c darkened by k + 1 steps (64 steps reach black).
// Lightening: byte k of row c is colour c lightened by k steps (byte 0 is c itself, 64
// steps would reach white).
ShadeTable MakeDarkTable(const Palette& pal);
ShadeTable MakeLightTable(const Palette& pal);
// The names of the two shade files of a palette file: the last path part cut at its
// first '.', then ".DRK" / ".LHT".
std::string ShadeFileName(const std::string& palettePath, const char* extension);
ShadeTable ReadShadeTable(const std::string& path);

// The palette index nearest to a colour (squared distance in 8-bit RGB). Index 0 is the
// transparent colour and is never chosen; `prefer` wins a tie (use -1 for none), then
// the lowest index.
int Nearest(const Palette& pal, Rgb c, int prefer = -1);

// An RGBA image from a PNG or BMP file (no other kind is read). The size in the header
// must be within MaxImageSide and MaxImagePixels, and a PNG or BMP file must be large
// enough to hold that many pixels (a PNG at the best ratio deflate reaches).
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // width * height * 4
};
Image ReadImage(const std::string& path);
// The same from the bytes of a file; `name` names it in messages.
Image DecodeImage(const uint8_t* data, size_t size, const std::string& name);
// The palette of an indexed PNG (its PLTE chunk), or an empty vector for other PNGs.
std::vector<Rgb> ReadPngPalette(const std::string& path);
// Writes 8-bit RGB pixels (width * height * 3) as a PNG (encoded in memory, then written
// whole or not at all).
void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb);

// An 8-bit bitmap in the engine's sense.
struct Bitmap {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<uint8_t> pixels; // row-major, top row first
};
// The engine's own bitmap format: width, height, hot x, hot y, 4 unused bytes, pixels.
std::vector<uint8_t> EncodeBitmap(const Bitmap& bmp);
void WriteBitmap(const std::string& path, const Bitmap& bmp);
// Reads one own-format bitmap at `pos` of `data`, advancing `pos`; fails on a short file.
Bitmap DecodeBitmap(const std::vector<uint8_t>& data, size_t& pos);
// An uncompressed 8-bit Windows BMP with a 40-byte header and 256 colour entries, rows
// bottom-up, padded to four bytes.
void WriteBmp(const std::string& path, const Bitmap& bmp, const Palette& pal);

// A font file: glyph count, 256-byte character map, glyph bitmaps. Reading refuses a
// glyph wider or higher than MaxGlyphSide; writing refuses to make one.
struct Font {
    std::array<uint8_t, 256> charMap{};
    std::vector<Bitmap> glyphs; // glyph g (1-based in the map) is glyphs[g - 1]
};
void WriteFont(const std::string& path, const Font& font);
Font ReadFont(const std::string& path);

// The whole of a regular file of at most `limit` bytes (`what` names the kind of file in
// the message for a larger one).
std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t limit = UINT64_MAX,
                                   const char* what = "a file");
// Writes a file whole or not at all (the old file, if any, stays as it was on failure).
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Several files of one run: every one is written beside its target first, and only when
// all are complete are they put in place (so a full device or a write error changes none).
void WriteFiles(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);
// Refuses, before anything is written, an output that is one of the inputs or that
// appears twice among the outputs.
void CheckOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

// Parses "RRGGBB" or "#RRGGBB".
Rgb ParseHexColour(const std::string& text);

// The command-line frame: parses (exit 0 for --help, 2 for a command-line mistake with
// "<tool>: error: ..."), then runs `body`; a Failure (or any other exception, none
// escapes) prints "<tool>: error: <message>" and gives exit status 1.
int RunTool(const char* tool, CLI::App& app, int argc, char** argv,
            const std::function<void()>& body);

} // namespace zor_assets
