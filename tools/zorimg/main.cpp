// zorimg: converts a PNG or BMP image into the engine's bitmap format or an 8-bit Windows
// BMP, mapping every colour onto a palette file (nearest colour). Index 0 is the
// transparent colour: it is given only to pixels of the chosen transparent colour and to
// pixels with alpha below 128; every other pixel gets the nearest of indices 1 to 255.
// The output may be neither input; it is written whole or not at all.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "assets.h"

using namespace zor_assets;

namespace {

// The last four characters are lower-cased and compared, so "A.BMP" and a bare ".bmp" both count.
// The length test comes first because size() - 4 is unsigned and would wrap for a shorter name.
bool IsBmpName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bmp";
}

void Convert(const std::string& input, const std::string& palettePath, const std::string& output,
             std::string format, const std::string& transparent, const std::vector<int>& hot) {
    if (format.empty()) format = IsBmpName(output) ? "bmp" : "zor";
    if (format != "bmp" && format != "zor")
        throw Failure("unknown format '" + format + "' (zor or bmp)");
    if (format == "bmp" && !hot.empty())
        throw Failure("a Windows BMP has no hot spot: write the engine format for --hot");
    const bool haveKey = !transparent.empty();
    const Rgb key = haveKey ? ParseHexColour(transparent) : Rgb{};
    CheckOutputs({input, palettePath}, {output});
    Palette pal = ReadPalette(palettePath);
    Image img = ReadImage(input);

    Bitmap bmp;
    bmp.width = img.width;
    bmp.height = img.height;
    if (!hot.empty()) {
        bmp.hotX = hot[0];
        bmp.hotY = hot[1];
    }
    bmp.pixels.resize(size_t(img.width) * size_t(img.height));
    std::unordered_map<uint32_t, uint8_t> cache;
    for (size_t i = 0; i < bmp.pixels.size(); ++i) {
        const uint8_t* p = &img.rgba[i * 4];
        Rgb c{p[0], p[1], p[2]};
        if (p[3] < 128 || (haveKey && c == key)) {
            bmp.pixels[i] = 0;
            continue;
        }
        uint32_t k = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        auto it = cache.find(k);
        if (it == cache.end()) it = cache.emplace(k, uint8_t(Nearest(pal, c))).first;
        bmp.pixels[i] = it->second;
    }
    if (format == "bmp")
        WriteBmp(output, bmp, pal);
    else
        WriteBitmap(output, bmp);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"zorimg: convert a PNG or BMP image into the engine's bitmap format or an 8-bit "
                 "Windows BMP, mapped onto a palette file.\nIndex 0 is transparent: only the "
                 "--transparent colour and pixels with alpha below 128 become 0; every other "
                 "pixel gets the nearest colour of indices 1 to 255."};
    std::string input, palette, output, format, transparent;
    std::vector<int> hot;
    app.add_option("input", input, "PNG or BMP image")->required();
    app.add_option("-p,--palette", palette, "Palette file (768 bytes: 256 x R, G, B)")->required();
    app.add_option("-o,--output", output, "File to write")->required();
    app.add_option("-f,--format", format,
                   "zor (the engine's bitmap format) or bmp (default: bmp for a .bmp output "
                   "name, else zor)");
    app.add_option("-t,--transparent", transparent, "Colour (RRGGBB) that becomes index 0");
    // expected(2) is what lets Convert read hot[0] and hot[1] after testing only for an empty
    // vector.
    app.add_option("--hot", hot, "Hot spot X Y (engine format only)")->expected(2);
    return RunTool("zorimg", app, argc, argv,
                   [&] { Convert(input, palette, output, format, transparent, hot); });
}
