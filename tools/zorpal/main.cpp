// zorpal: palette files and their shade tables.
//   zorpal make   INPUT -o OUT.pal   a palette from a PNG or a text list, with OUT.DRK / OUT.LHT
//   zorpal shades PALETTE            (re)computes the two shade tables beside a palette
//   zorpal swatch PALETTE -o OUT.png the palette as a 16 x 16 grid, with its shade tables
// Every output is checked against the inputs and the other outputs before any is written;
// the outputs of a run are put in place together once all are complete.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "assets.h"

using namespace zor_assets;

namespace {

// Compares the last tail.size() characters of s with tail, lower-casing both sides, so "A.PNG"
// ends with ".png". Make uses it to choose a reader from the input's name alone.
bool EndsWithIgnoringCase(const std::string& s, const std::string& tail) {
    // Without this test the unsigned subtraction s.size() - tail.size() would wrap for a short
    // name and index far outside s. The casts below are needed too, since std::tolower is
    // undefined for negative char values.
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// A text list: one colour per line as "R G B" (decimal) or "#RRGGBB"; "ramp #FROM #TO N"
// gives N colours from the first to the last; ';' starts a comment. Missing entries are
// black.
std::vector<Rgb> ReadTextList(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path, MaxTextListBytes, "a colour list");
    if (bytes.empty()) throw Failure("'" + path + "': is empty (no colours)");
    std::istringstream f(std::string(bytes.begin(), bytes.end()));
    std::vector<Rgb> out;
    std::string line;
    // The number goes up for blank and comment lines too, so an error names the line as a text
    // editor counts it.
    for (int number = 1; std::getline(f, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // The comment is cut before the line is split into words, so a line holding only a comment
        // yields no words and is skipped. '#' cannot start a comment because colours begin with
        // it.
        if (size_t semi = line.find(';'); semi != std::string::npos) line.resize(semi);
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty()) continue;
        try {
            if (words[0] == "ramp") {
                if (words.size() != 4) throw Failure("expected: ramp #RRGGBB #RRGGBB COUNT");
                Rgb a = ParseHexColour(words[1]), b = ParseHexColour(words[2]);
                int n = std::stoi(words[3]);
                if (n < 1 || n > 256) throw Failure("ramp count must be 1 to 256");
                for (int i = 0; i < n; ++i) {
                    // Integer interpolation, with (n - 1) / 2 added to round to nearest. From 0 to
                    // 255 in 5 steps, i = 1 gives (0 * 3 + 255 * 1 + 2) / 4 = 64, and the whole
                    // ramp is 0, 64, 128, 191, 255. Both ends come out exact. A ramp of one colour
                    // is just the first one, which also avoids dividing by zero.
                    auto mix = [&](int x, int y) {
                        return uint8_t(n == 1 ? x
                                              : (x * (n - 1 - i) + y * i + (n - 1) / 2) / (n - 1));
                    };
                    out.push_back(Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)});
                }
            } else if (words.size() == 1) {
                out.push_back(ParseHexColour(words[0]));
            } else if (words.size() == 3) {
                Rgb c;
                uint8_t* parts[3] = {&c.r, &c.g, &c.b};
                for (int i = 0; i < 3; ++i) {
                    size_t used = 0;
                    int v = std::stoi(words[i], &used);
                    // std::stoi stops quietly at the first character that is not a digit, so "12a"
                    // would pass as 12 if the used length were not compared with the word's.
                    if (used != words[i].size() || v < 0 || v > 255)
                        throw Failure("'" + words[i] + "' is not a component 0 to 255");
                    *parts[i] = uint8_t(v);
                }
                out.push_back(c);
            } else {
                throw Failure("expected a colour: R G B, #RRGGBB or a ramp");
            }
        } catch (const std::invalid_argument&) {
            throw Failure(where + "not a number");
        } catch (const std::out_of_range&) {
            throw Failure(where + "number out of range");
        } catch (const Failure& e) {
            // Failures thrown inside the try block carry no position; this rethrow puts the file
            // and line in front of them.
            throw Failure(where + e.what());
        }
        // Tested after each line, so the list can briefly exceed 256 by what one ramp adds, but a
        // longer list is never returned. Make relies on this when it copies by index.
        if (out.size() > 256) throw Failure(where + "more than 256 colours");
    }
    return out;
}

// The colours of a PNG: the palette of an indexed PNG, else its distinct colours in the
// order they first appear (row by row).
std::vector<Rgb> ReadPngColours(const std::string& path) {
    // An empty result means there is no palette to take over, and the pixels are scanned instead.
    // A palette keeps its own order, including duplicates and entries no pixel uses.
    std::vector<Rgb> pal = ReadPngPalette(path);
    if (!pal.empty()) {
        if (pal.size() > 256) pal.resize(256);
        return pal;
    }
    Image img = ReadImage(path);
    std::vector<Rgb> out;
    // One flag for each possible 24-bit colour, indexed by the key below: (0x12, 0x34, 0x56) sets
    // flag 0x123456. Packed as bits this takes 2 MiB and makes each test a single lookup.
    std::vector<bool> seen(1u << 24);
    // Pixels are four bytes, and the fourth, alpha, is ignored: a fully transparent pixel still
    // contributes its colour.
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        Rgb c{img.rgba[i], img.rgba[i + 1], img.rgba[i + 2]};
        uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        if (seen[key]) continue;
        seen[key] = true;
        out.push_back(c);
        if (out.size() > 256)
            throw Failure("'" + path +
                          "' has more than 256 colours (reduce it first, e.g. "
                          "convert IN -colors 256 OUT.png)");
    }
    return out;
}

// The palette file with its two shade tables beside it (or alone).
std::vector<std::pair<std::string, std::vector<uint8_t>>>
PaletteFiles(const std::string& palettePath, const Palette& pal, bool palette, bool shades) {
    // Builds the contents in memory and writes nothing, so the caller can hand the whole set to a
    // single WriteFiles call.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    if (palette) files.emplace_back(palettePath, EncodePalette(pal));
    if (shades) {
        files.emplace_back(ShadeFileName(palettePath, "DRK"), MakeDarkTable(pal));
        files.emplace_back(ShadeFileName(palettePath, "LHT"), MakeLightTable(pal));
    }
    return files;
}

// The output names are derived and checked before the input is read. They must be the same names
// PaletteFiles produces, or a file could be written that CheckOutputs never saw.
void Make(const std::string& input, const std::string& output, bool shades) {
    std::vector<std::string> outputs{output};
    if (shades) {
        outputs.push_back(ShadeFileName(output, "DRK"));
        outputs.push_back(ShadeFileName(output, "LHT"));
    }
    CheckOutputs({input}, outputs);
    std::vector<Rgb> colours =
        EndsWithIgnoringCase(input, ".png") ? ReadPngColours(input) : ReadTextList(input);
    if (colours.empty())
        throw Failure("'" + input +
                      "': holds no colours (only comments and blank lines; a line is 'R G B', "
                      "'#RRGGBB' or 'ramp #FROM #TO COUNT')");
    // A colour's place in the list becomes its palette index. Value-initialising the palette makes
    // the entries past the end of a short list black.
    Palette pal{};
    for (size_t i = 0; i < colours.size(); ++i)
        pal[i] = colours[i];
    WriteFiles(PaletteFiles(output, pal, true, shades));
}

void Shades(const std::string& palette) {
    const std::vector<std::string> outputs{ShadeFileName(palette, "DRK"),
                                           ShadeFileName(palette, "LHT")};
    CheckOutputs({palette}, outputs);
    // The palette is an input here: passing false for it leaves the file itself out of the set to
    // be written.
    WriteFiles(PaletteFiles(palette, ReadPalette(palette), false, true));
}

void Swatch(const std::string& palette, const std::string& output, bool shades) {
    std::vector<std::string> inputs{palette};
    if (shades) {
        inputs.push_back(ShadeFileName(palette, "DRK"));
        inputs.push_back(ShadeFileName(palette, "LHT"));
    }
    CheckOutputs(inputs, {output});
    Palette pal = ReadPalette(palette);
    // Filled and read only when shades is set; the order of inputs above fixes inputs[1] as the
    // DRK file and inputs[2] as the LHT file.
    ShadeTable dark, light;
    if (shades) {
        dark = ReadShadeTable(inputs[1]);
        light = ReadShadeTable(inputs[2]);
    }
    // A 256 x 256 grid of 16-pixel cells; then each shade table as 64 columns of 2 pixels
    // by 256 rows (one row per colour), after an 8-pixel gap.
    const int grid = 256, gap = 8, table = ShadeLevels * 2;
    // With 64 shade levels a table is 128 pixels wide, so the image is 256 + 2 * (8 + 128) = 528
    // wide. The tables start at columns 264 and 400, and the second ends exactly at the right
    // edge.
    const int width = shades ? grid + 2 * (gap + table) : grid, height = 256;
    // The grey fill remains visible only in the gaps, as the grid and tables cover everything
    // else.
    std::vector<uint8_t> rgb(size_t(width) * height * 3, 0x40);
    // Does no bounds check: x must stay below width and y below height, which the loops below
    // ensure.
    auto put = [&](int x, int y, Rgb c) {
        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    };
    // Integer division maps a pixel to its cell: x = 35, y = 20 lies in column 2 of row 1, which
    // is index 18.
    for (int y = 0; y < grid; ++y)
        for (int x = 0; x < grid; ++x)
            put(x, y, pal[(y / 16) * 16 + x / 16]);
    if (shades) {
        for (int t = 0; t < 2; ++t) {
            const ShadeTable& tab = t == 0 ? dark : light;
            const int left = grid + gap + t * (table + gap);
            for (int c = 0; c < 256; ++c)
                for (int k = 0; k < ShadeLevels; ++k) {
                    // A table entry is itself a palette index, hence the double lookup. For colour
                    // 2 at level 3 it is entry 2 * 64 + 3 = 131, drawn in columns left + 6 and
                    // left + 7.
                    put(left + 2 * k, c, pal[tab[c * ShadeLevels + k]]);
                    put(left + 2 * k + 1, c, pal[tab[c * ShadeLevels + k]]);
                }
        }
    }
    WritePng(output, width, height, rgb);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"zorpal: make palette files and their DRK / LHT shade tables, and show them."};
    app.require_subcommand(1);
    // The subcommands share these variables, which is harmless because exactly one subcommand is
    // accepted per run.
    std::string input, output, palette;
    bool noShades = false;

    CLI::App* make = app.add_subcommand(
        "make", "Make a palette file (256 x R, G, B, 8-bit) from a PNG or a text list, and "
                "its shade tables beside it (same name, extensions DRK and LHT)");
    make->add_option("input", input,
                     "Indexed PNG (its palette), other PNG (its distinct colours, at most 256) "
                     "or text list (lines 'R G B', '#RRGGBB' or 'ramp #FROM #TO COUNT'; ';' "
                     "comments)")
        ->required();
    make->add_option("-o,--output", output, "Palette file to write")->required();
    make->add_flag("--no-shades", noShades, "Do not write the shade tables");

    CLI::App* shades =
        app.add_subcommand("shades", "Compute the DRK and LHT shade tables of a palette file: "
                                     "each entry the nearest colour of the darkened or "
                                     "lightened colour");
    shades->add_option("palette", palette, "Palette file")->required();

    CLI::App* swatch = app.add_subcommand(
        "swatch", "Show a palette as a PNG: a 16 x 16 grid, then its DRK and LHT tables (one "
                  "row per colour, shade levels left to right)");
    swatch->add_option("palette", palette, "Palette file")->required();
    swatch->add_option("-o,--output", output, "PNG file to write")->required();
    swatch->add_flag("--no-shades", noShades, "Only the grid (no shade files needed)");

    // The lambda captures by reference so that it sees the values parsing stored, not the
    // defaults. The flag is negative on the command line and is inverted here, so shade tables are
    // included unless it is given.
    return RunTool("zorpal", app, argc, argv, [&] {
        if (*make)
            Make(input, output, !noShades);
        else if (*shades)
            Shades(palette);
        else if (*swatch)
            Swatch(palette, output, !noShades);
    });
}
