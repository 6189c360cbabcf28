// Shared code of the asset tools (zorpal, zorimg, zorfont): the engine's palette, shade,
// bitmap and font files, 8-bit Windows BMP output, PNG and BMP input, PNG output, nearest
// palette colours, and the tools' common command-line frame.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zor_assets {

// A failure the tool reports as "<tool>: error: <message>" with exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A palette file: 256 entries of 8-bit red, green, blue (768 bytes).
using Palette = std::array<Rgb, 256>;
Palette ReadPalette(const std::string& path);
void WritePalette(const std::string& path, const Palette& pal);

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

// An RGBA image from a PNG or BMP file (any kind stb_image reads).
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // width * height * 4
};
Image ReadImage(const std::string& path);
// The palette of an indexed PNG (its PLTE chunk), or an empty vector for other PNGs.
std::vector<Rgb> ReadPngPalette(const std::string& path);
// Writes 8-bit RGB pixels (width * height * 3) as a PNG.
void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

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

// A font file: glyph count, 256-byte character map, glyph bitmaps.
struct Font {
    std::array<uint8_t, 256> charMap{};
    std::vector<Bitmap> glyphs; // glyph g (1-based in the map) is glyphs[g - 1]
};
void WriteFont(const std::string& path, const Font& font);
Font ReadFont(const std::string& path);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Parses "RRGGBB" or "#RRGGBB".
Rgb ParseHexColour(const std::string& text);

// The command-line frame: parses (exit 0 for --help, 2 for a command-line mistake with
// "<tool>: error: ..."), then runs `body`; a Failure (or any other exception) prints
// "<tool>: error: <message>" and gives exit status 1.
int RunTool(const char* tool, CLI::App& app, int argc, char** argv,
            const std::function<void()>& body);

} // namespace zor_assets
