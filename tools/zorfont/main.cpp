// zorfont: the engine's bitmap fonts.
//   zorfont make   FONT -o OUT.fnt [--size PX]   rasterise a TrueType / OpenType font or a
//                                               bitmap font (BDF, PCF) with FreeType
//   zorfont sample FONT.fnt -o OUT.png           draw a line of text with a font file
// Character codes are Latin-1: code c is the font's character U+00c. Every glyph is a cell
// as wide as its advance and as high as the ink of the whole character set, with the
// baseline on the same row in every cell, so that glyphs drawn from their top-left corner
// line up. Pixel value 1 is full ink; with --levels N, values 2 to N are lighter coverage
// (drawn by the engine in the palette entries after the text colour).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "assets.h"

using namespace zor_assets;

namespace {

// "32-126,160-255" -> the codes in order.
std::vector<int> ParseRanges(const std::string& text) {
    std::vector<int> codes;
    // Indexed by code. Parts may overlap: "65-70,68-72" gives 65 to 72 once each, in the order in
    // which they first appear.
    std::vector<bool> seen(256);
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        if (part.empty()) continue;
        // The search starts at 1 so that a leading minus is read as a sign, not as the dash of a
        // range: "-5" parses as -5 and fails the check for 1 to 255 below.
        size_t dash = part.find('-', 1);
        int a, b;
        try {
            // Base 0 lets stoi take hexadecimal as well, so "0x20-0x7e" equals "32-126"; a leading
            // zero means octal.
            a = std::stoi(part.substr(0, dash), nullptr, 0);
            b = dash == std::string::npos ? a : std::stoi(part.substr(dash + 1), nullptr, 0);
        } catch (const std::exception&) {
            throw Failure("'" + part + "' is not a character range (e.g. 32-126)");
        }
        if (a < 1 || b > 255 || a > b)
            throw Failure("character range '" + part + "' must lie within 1 to 255");
        // Code 10 is dropped without an error even inside a range, because Sample treats it as a
        // line break and never draws a glyph for it.
        for (int c = a; c <= b; ++c)
            if (c != '\n' && !seen[c]) {
                seen[c] = true;
                codes.push_back(c);
            }
    }
    if (codes.size() > 255) throw Failure("a font holds at most 255 glyphs");
    return codes;
}

// One glyph copied out of FreeType, kept until the extent of the whole set is known and its cell
// can be built.
struct Rendered {
    int code;
    int advance;
    // top counts upwards from the baseline to the first bitmap row, so the row below the last one
    // is at top - rows, which is negative for a descender.
    int left, top; // bitmap position relative to the pen on the baseline
    int width, rows;
    std::vector<uint8_t> cover; // 0..255 per pixel
};

// Owns the library and the face opened from it. The pointer that open returns is borrowed and is
// valid only while this object lives.
class FreeType {
  public:
    FreeType() {
        // FreeType calls return 0 for success, so a nonzero result is the failure case here and
        // below.
        if (FT_Init_FreeType(&lib_)) throw Failure("FreeType does not start");
    }
    ~FreeType() {
        // The face goes first, since closing the library destroys the faces that still belong to
        // it. face_ is null when no font was opened.
        if (face_) FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    FT_Face open(const std::string& path, int size) {
        if (FT_New_Face(lib_, path.c_str(), 0, &face_))
            throw Failure("cannot read font '" + path + "' (TrueType, OpenType, BDF or PCF)");
        // With the Unicode map, FT_Get_Char_Index takes code points, and the first 256 of those
        // are the Latin-1 codes, so Make needs no conversion table.
        FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
        if (FT_IS_SCALABLE(face_)) {
            // A width of 0 means the same as the height.
            if (FT_Set_Pixel_Sizes(face_, 0, FT_UInt(size)))
                throw Failure("cannot set size " + std::to_string(size));
        } else {
            if (face_->num_fixed_sizes < 1) throw Failure("'" + path + "' has no sizes");
            // The strike nearest the size asked for.
            int best = 0;
            // The strict comparison keeps the earlier strike on a tie: for size 11 with strikes 10
            // and 12, in that order, 10 is chosen.
            for (int i = 1; i < face_->num_fixed_sizes; ++i)
                if (std::abs(face_->available_sizes[i].height - size) <
                    std::abs(face_->available_sizes[best].height - size))
                    best = i;
            if (FT_Select_Size(face_, best)) throw Failure("cannot select a size");
        }
        return face_;
    }

  private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

// Works in two passes: the first renders every character and finds the common top and bottom, the
// second copies each bitmap into a cell of that height. The height isn't known until the last
// glyph has been seen, so they can't be merged.
void Make(const std::string& input, const std::string& output, int size, const std::string& chars,
          int levels) {
    if (size < 1 || size > 255) throw Failure("size must be 1 to 255 pixels");
    if (levels < 1 || levels > 16) throw Failure("levels must be 1 to 16");
    std::vector<int> codes = ParseRanges(chars);
    FreeType ft;
    FT_Face face = ft.open(input, size);
    // The mono target hints outlines for one-bit output and renders them so; the normal target
    // gives 8-bit coverage, which the levels are cut from.
    const FT_Int32 flags =
        FT_LOAD_RENDER | (levels == 1 ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);

    std::vector<Rendered> glyphs;
    // Both are measured upwards from the baseline. The extreme start values let the first inked
    // glyph set them, and top keeps INT_MIN if none has ink.
    int top = INT_MIN, bottom = INT_MAX;
    for (int code : codes) {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
        if (index == 0) continue; // the font has no such character
        if (FT_Load_Glyph(face, index, flags)) continue;
        // The slot belongs to the face and is overwritten by the next load, hence the copy into r.
        FT_GlyphSlot slot = face->glyph;
        Rendered r;
        r.code = code;
        // Advances are in 1/64 pixel; adding 32 rounds to the nearest: 5.5 pixels is 352, and (352
        // + 32) >> 6 gives 6.
        r.advance = int((slot->advance.x + 32) >> 6);
        r.left = slot->bitmap_left;
        r.top = slot->bitmap_top;
        r.width = int(slot->bitmap.width);
        r.rows = int(slot->bitmap.rows);
        r.cover.assign(size_t(r.width) * size_t(r.rows), 0);
        for (int y = 0; y < r.rows; ++y) {
            // pitch is the distance in bytes between rows, which can include padding, so width
            // can't replace it.
            const unsigned char* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
            for (int x = 0; x < r.width; ++x) {
                uint8_t v;
                // The bitmap's own mode decides, not levels, since a bitmap font can deliver
                // one-bit pixels whatever the flags ask for. The leftmost pixel is the highest
                // bit: x = 10 tests byte 1 with mask 0x20.
                if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                    v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                else
                    v = row[x];
                r.cover[size_t(y) * size_t(r.width) + size_t(x)] = v;
            }
        }
        // A cell is as wide as the advance, so such a glyph would have no pixels. Leaving before
        // the extent is updated also keeps it from raising the height of the others.
        if (r.advance <= 0) continue;
        bool ink = std::any_of(r.cover.begin(), r.cover.end(), [](uint8_t v) { return v; });
        // Blank glyphs such as the space keep their cell but have no say in the height. A glyph
        // with top 5 and 7 rows pulls bottom down to -2.
        if (ink) {
            top = std::max(top, r.top);
            bottom = std::min(bottom, r.top - r.rows);
        }
        glyphs.push_back(std::move(r));
    }
    if (glyphs.empty()) throw Failure("'" + input + "' has none of the characters asked for");
    // Only blank glyphs were found, so the requested size serves as the height.
    if (top == INT_MIN) {
        top = size;
        bottom = 0;
    }
    const int height = top - bottom;

    Font font;
    for (const Rendered& r : glyphs) {
        Bitmap b;
        b.width = r.advance;
        b.height = height;
        b.pixels.assign(size_t(b.width) * size_t(b.height), 0);
        for (int y = 0; y < r.rows; ++y)
            for (int x = 0; x < r.width; ++x) {
                // Moves from baseline coordinates to the cell, whose row 0 is the common top: with
                // top 7, a glyph whose own top is 5 starts in row 2.
                int bx = r.left + x, by = top - r.top + y;
                // Ink that reaches outside the advance, such as a negative left bearing, is cut
                // off; the cell is not widened.
                if (bx < 0 || bx >= b.width || by < 0 || by >= b.height) continue;
                int cover = r.cover[size_t(y) * size_t(r.width) + size_t(x)];
                // Rounds coverage to the nearest level, then reverses the scale so that full ink
                // is 1. With 4 levels, 255 gives q = 4 and value 1, 128 gives q = 2 and value 3,
                // and 31 gives q = 0 and stays background.
                int q = (cover * levels + 127) / 255; // 0 .. levels
                if (q > 0)
                    b.pixels[size_t(by) * size_t(b.width) + size_t(bx)] = uint8_t(levels - q + 1);
            }
        font.glyphs.push_back(std::move(b));
        // Glyph numbers start at 1, so the size after the push is this glyph's number and 0 is
        // left to mean unmapped.
        font.charMap[size_t(r.code)] = uint8_t(font.glyphs.size());
    }
    WriteFont(output, font);
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            // Takes the escaped character too, so a doubled backslash yields one. A lone backslash
            // at the end of the text fails the test above and is kept.
            char n = text[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Draws the text as the engine's font output does: line height 1 + the tallest glyph
// used, advance = glyph width, 9 pixels for an unmapped tab, 3 for other unmapped codes.
void Sample(const std::string& input, const std::string& output, const std::string& rawText,
            int scale, const std::string& palettePath, int colour) {
    if (scale < 1 || scale > 16) throw Failure("scale must be 1 to 16");
    Font font = ReadFont(input);
    const std::string text = Unescape(rawText);
    // Null stands for an unmapped code or a number beyond the glyph list. The index is unsigned so
    // that codes from 128 up don't turn negative.
    auto glyphOf = [&](unsigned char c) -> const Bitmap* {
        unsigned g = font.charMap[c];
        return g && g <= font.glyphs.size() ? &font.glyphs[g - 1] : nullptr;
    };
    // The first pass only measures. Its advances must stay equal to those of the drawing loop
    // below, or the canvas won't fit the text.
    int lineHeight = 1, width = 0, w = 0, lines = 1;
    for (unsigned char c : text) {
        if (const Bitmap* g = glyphOf(c)) lineHeight = std::max(lineHeight, g->height + 1);
        if (c == '\n') {
            w = 0;
            ++lines;
            continue;
        }
        const Bitmap* g = glyphOf(c);
        w += g ? g->width : c == '\t' ? 9 : 3;
        width = std::max(width, w);
    }
    const int margin = 4;
    const int iw = width + 2 * margin, ih = lines * lineHeight + 2 * margin;
    std::vector<Rgb> colours(256);
    const Rgb background{0x20, 0x28, 0x38};
    if (!palettePath.empty()) {
        Palette pal = ReadPalette(palettePath);
        // Value 1 takes the text colour and higher values the entries after it, wrapping at the
        // end: with colour 255, value 2 uses entry 0.
        for (int v = 1; v < 256; ++v)
            colours[v] = pal[(colour + v - 1) & 255];
    } else {
        for (int v = 1; v < 256; ++v) {
            // Each level is 40 darker, down to a floor of 80 that stays visible on the background:
            // 1 gives 255, 2 gives 215, 6 and above give 80.
            uint8_t g = uint8_t(std::max(80, 255 - (v - 1) * 40));
            colours[v] = Rgb{g, g, g};
        }
    }
    std::vector<Rgb> canvas(size_t(iw) * size_t(ih), background);
    int px = margin, py = margin;
    for (unsigned char c : text) {
        if (c == '\n') {
            px = margin;
            py += lineHeight;
            continue;
        }
        const Bitmap* g = glyphOf(c);
        if (!g) {
            px += c == '\t' ? 9 : 3;
            continue;
        }
        for (int y = 0; y < g->height; ++y)
            for (int x = 0; x < g->width; ++x) {
                // Value 0 is transparent and leaves the background in place.
                uint8_t v = g->pixels[size_t(y) * size_t(g->width) + size_t(x)];
                if (v && px + x < iw && py + y < ih)
                    canvas[size_t(py + y) * iw + px + x] = colours[v];
            }
        px += g->width;
    }
    std::vector<uint8_t> rgb(size_t(iw) * scale * size_t(ih) * scale * 3);
    for (int y = 0; y < ih * scale; ++y)
        for (int x = 0; x < iw * scale; ++x) {
            // Integer division repeats each canvas pixel as a block: at scale 3, output columns 0
            // to 2 all read canvas column 0.
            const Rgb& c = canvas[size_t(y / scale) * iw + size_t(x / scale)];
            uint8_t* p = &rgb[(size_t(y) * size_t(iw * scale) + size_t(x)) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    WritePng(output, iw * scale, ih * scale, rgb);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"zorfont: make the engine's bitmap fonts from TrueType, OpenType or bitmap (BDF, "
                 "PCF) fonts, and show them.\nCharacter codes are Latin-1."};
    // Exactly one subcommand must be given, which is why both can bind the same input and output
    // variables.
    app.require_subcommand(1);
    std::string input, output, chars = "32-126,160-255", palette;
    std::string text = "The quick brown fox jumps over the lazy dog. 0123456789 !?";
    // The defaults must be set before the options are added, because capture_default_str records
    // the current value for the help text.
    int size = 9, levels = 1, scale = 3, colour = 2;

    CLI::App* make = app.add_subcommand("make", "Rasterise a font into a font file (.fnt)");
    make->add_option("font", input, "TrueType / OpenType (.ttf, .otf) or BDF / PCF font")
        ->required();
    make->add_option("-o,--output", output, "Font file to write")->required();
    make->add_option("-s,--size", size,
                     "Pixel size (the em height of a scalable font; the nearest strike of a "
                     "bitmap font)")
        ->capture_default_str();
    make->add_option("-c,--chars", chars, "Character codes to include, e.g. 32-126,160-255")
        ->capture_default_str();
    make->add_option("-l,--levels", levels,
                     "Ink levels: 1 for one colour (hinted for monochrome), 2 to 16 for "
                     "anti-aliased glyphs (value 1 full ink, higher values lighter)")
        ->capture_default_str();

    CLI::App* sample = app.add_subcommand("sample", "Draw a line of text with a font file as PNG");
    sample->add_option("font", input, "Font file (.fnt)")->required();
    sample->add_option("-o,--output", output, "PNG file to write")->required();
    // The shell passes a backslash and an n as two characters; Unescape turns them into the line
    // break.
    sample->add_option("-t,--text", text, "Text (\\n starts a new line)")->capture_default_str();
    sample->add_option("--scale", scale, "Pixel scale of the PNG")->capture_default_str();
    sample->add_option("-p,--palette", palette,
                       "Palette file to draw with (default: value 1 white, higher values grey)");
    sample->add_option("--colour", colour, "Text colour index with --palette")
        ->capture_default_str();

    // The lambda captures by reference, so it sees the values that parsing stored. A subcommand
    // converts to true if it was given on the command line.
    return RunTool("zorfont", app, argc, argv, [&] {
        if (*make)
            Make(input, output, size, chars, levels);
        else if (*sample)
            Sample(input, output, text, scale, palette, colour);
    });
}
