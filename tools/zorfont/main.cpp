// zorfont: the engine's bitmap fonts.
//   zorfont make   FONT -o OUT.fnt [--size PX]   rasterise a TrueType / OpenType font or a
//                                               bitmap font (BDF, PCF) with FreeType
//   zorfont sample FONT.fnt -o OUT.png           draw a line of text with a font file
// Character codes are Latin-1: code c is the font's character U+00c; the sample's text is
// UTF-8 and mapped onto them, with a warning for each character the font cannot show.
// Glyphs are at most MaxGlyphSide pixels on a side and samples at most an image's size,
// checked before anything is allocated. Every glyph is a cell
// as wide as its advance and as high as the ink of the whole character set, with the
// baseline on the same row in every cell, so that glyphs drawn from their top-left corner
// line up. Pixel value 1 is full ink; with --levels N, values 2 to N are lighter coverage
// (drawn by the engine in the palette entries after the text colour).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <set>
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

class FreeType {
  public:
    FreeType() {
        if (FT_Init_FreeType(&lib_)) throw Failure("FreeType does not start");
    }
    ~FreeType() {
        if (face_) FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    FT_Face open(const std::string& path, int size) {
        data_ = ReadFileBytes(path, MaxSourceFontBytes, "a font");
        if (FT_New_Memory_Face(lib_, data_.data(), FT_Long(data_.size()), 0, &face_))
            throw Failure("'" + path + "': cannot read the font (TrueType, OpenType, BDF or PCF)");
        FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
        if (FT_IS_SCALABLE(face_)) {
            if (FT_Set_Pixel_Sizes(face_, 0, FT_UInt(size)))
                throw Failure("cannot set size " + std::to_string(size));
        } else {
            if (face_->num_fixed_sizes < 1) throw Failure("'" + path + "' has no sizes");
            // The strike nearest the size asked for.
            int best = 0;
            for (int i = 1; i < face_->num_fixed_sizes; ++i)
                if (std::abs(face_->available_sizes[i].height - size) <
                    std::abs(face_->available_sizes[best].height - size))
                    best = i;
            if (FT_Select_Size(face_, best)) throw Failure("cannot select a size");
        }
        return face_;
    }

  private:
    // The largest font file read (the biggest real fonts have some tens of megabytes).
    static constexpr uint64_t MaxSourceFontBytes = uint64_t(256) << 20;
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    std::vector<uint8_t> data_; // the face reads from it while it exists
};

void Make(const std::string& input, const std::string& output, int size, const std::string& chars,
          int levels) {
    if (size < 1 || size > 255) throw Failure("size must be 1 to 255 pixels");
    if (levels < 1 || levels > 16) throw Failure("levels must be 1 to 16");
    std::vector<int> codes = ParseRanges(chars);
    CheckOutputs({input}, {output});
    FreeType ft;
    FT_Face face = ft.open(input, size);
    const FT_Int32 flags =
        FT_LOAD_RENDER | (levels == 1 ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);

    std::vector<Rendered> glyphs;
    int top = INT_MIN, bottom = INT_MAX;
    for (int code : codes) {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
        if (index == 0) continue; // the font has no such character
        if (FT_Load_Glyph(face, index, flags)) continue;
        FT_GlyphSlot slot = face->glyph;
        const int64_t advance = (int64_t(slot->advance.x) + 32) >> 6;
        if (advance > MaxGlyphSide || slot->bitmap.width > unsigned(MaxGlyphSide) ||
            slot->bitmap.rows > unsigned(MaxGlyphSide))
            throw Failure("'" + input + "': the glyph of code " + std::to_string(code) +
                          " is larger than " + std::to_string(MaxGlyphSide) +
                          " pixels on a side at this size");
        Rendered r;
        r.code = code;
        r.advance = int((slot->advance.x + 32) >> 6);
        r.left = slot->bitmap_left;
        r.top = slot->bitmap_top;
        r.width = int(slot->bitmap.width);
        r.rows = int(slot->bitmap.rows);
        r.cover.assign(size_t(r.width) * size_t(r.rows), 0);
        for (int y = 0; y < r.rows; ++y) {
            const unsigned char* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
            for (int x = 0; x < r.width; ++x) {
                uint8_t v;
                if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                    v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                else
                    v = row[x];
                r.cover[size_t(y) * size_t(r.width) + size_t(x)] = v;
            }
        }
        if (r.advance <= 0) continue;
        bool ink = std::any_of(r.cover.begin(), r.cover.end(), [](uint8_t v) { return v; });
        if (ink) {
            top = std::max(top, r.top);
            bottom = std::min(bottom, r.top - r.rows);
        }
        glyphs.push_back(std::move(r));
    }
    if (glyphs.empty()) throw Failure("'" + input + "' has none of the characters asked for");
    if (top == INT_MIN) {
        top = size;
        bottom = 0;
    }
    if (int64_t(top) - int64_t(bottom) > MaxGlyphSide)
        throw Failure("'" + input + "': the characters' ink spans more than " +
                      std::to_string(MaxGlyphSide) + " rows at this size");
    const int height = top - bottom;

    Font font;
    for (const Rendered& r : glyphs) {
        Bitmap b;
        b.width = r.advance;
        b.height = height;
        b.pixels.assign(size_t(b.width) * size_t(b.height), 0);
        for (int y = 0; y < r.rows; ++y)
            for (int x = 0; x < r.width; ++x) {
                int bx = r.left + x, by = top - r.top + y;
                if (bx < 0 || bx >= b.width || by < 0 || by >= b.height) continue;
                int cover = r.cover[size_t(y) * size_t(r.width) + size_t(x)];
                int q = (cover * levels + 127) / 255; // 0 .. levels
                if (q > 0)
                    b.pixels[size_t(by) * size_t(b.width) + size_t(bx)] = uint8_t(levels - q + 1);
            }
        font.glyphs.push_back(std::move(b));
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

// One character of the sample's text: its code point and where its UTF-8 bytes are.
struct TextChar {
    uint32_t cp;
    size_t at, length;
    // The font's code (Latin-1), or -1 for a character outside it (drawn as a gap, like a
    // code without a glyph).
    int code() const { return cp <= 0xFF ? int(cp) : -1; }
};

// The text decoded from UTF-8; a byte sequence that is not UTF-8 is refused.
std::vector<TextChar> DecodeUtf8(const std::string& text) {
    std::vector<TextChar> chars;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t length = b < 0x80         ? 1
                              : (b >> 5) == 6  ? 2
                              : (b >> 4) == 14 ? 3
                              : (b >> 3) == 30 ? 4
                                               : 0;
        static const uint32_t lead[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        uint32_t cp = b & lead[length];
        bool ok = length > 0 && i + length <= text.size();
        for (size_t k = 1; ok && k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3Fu);
        }
        ok = ok && cp >= least[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!ok)
            throw Failure("the text is not UTF-8 (byte " + std::to_string(i + 1) + " of " +
                          std::to_string(text.size()) + ")");
        chars.push_back(TextChar{cp, i, length});
        i += length;
    }
    return chars;
}

// One warning for each distinct character of the text that the font cannot show (line
// ends and tabs are layout, not characters to show).
void WarnUnshown(const std::string& text, const std::vector<TextChar>& chars, const Font& font) {
    std::set<uint32_t> told;
    for (const TextChar& c : chars) {
        if (c.cp == '\n' || c.cp == '\t' || !told.insert(c.cp).second) continue;
        const bool outside = c.cp > 0xFF;
        if (!outside && font.charMap[c.cp] != 0 && font.charMap[c.cp] <= font.glyphs.size())
            continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", unsigned(c.cp));
        std::fprintf(stderr, "zorfont: warning: '%s' (%s) %s: drawn as a gap\n",
                     text.substr(c.at, c.length).c_str(), hex,
                     outside ? "is not in the font's code page (Latin-1)"
                             : "has no glyph in the font");
    }
}

// Draws the text as the engine's font output does: line height 1 + the tallest glyph
// used, advance = glyph width, 9 pixels for an unmapped tab, 3 for other unmapped codes.
void Sample(const std::string& input, const std::string& output, const std::string& rawText,
            int scale, const std::string& palettePath, int colour) {
    if (scale < 1 || scale > 16) throw Failure("scale must be 1 to 16");
    const std::string textUtf8 = Unescape(rawText);
    const std::vector<TextChar> chars = DecodeUtf8(textUtf8);
    std::vector<int> text;
    for (const TextChar& c : chars)
        text.push_back(c.code());
    std::vector<std::string> inputs{input};
    if (!palettePath.empty()) inputs.push_back(palettePath);
    CheckOutputs(inputs, {output});
    Font font = ReadFont(input);
    auto glyphOf = [&](int c) -> const Bitmap* {
        if (c < 0) return nullptr;
        unsigned g = font.charMap[size_t(c)];
        return g && g <= font.glyphs.size() ? &font.glyphs[g - 1] : nullptr;
    };
    // Sizes in 64 bits: a long text of wide glyphs is refused below, not overflowed.
    int64_t lineHeight = 1, width = 0, w = 0, lines = 1;
    for (int c : text) {
        if (const Bitmap* g = glyphOf(c)) lineHeight = std::max<int64_t>(lineHeight, g->height + 1);
        if (c == '\n') {
            w = 0;
            ++lines;
            continue;
        }
        const Bitmap* g = glyphOf(c);
        w += g ? g->width : c == '\t' ? 9 : 3;
        width = std::max(width, w);
    }
    const int64_t margin = 4;
    const int64_t sw = (width + 2 * margin) * scale, sh = (lines * lineHeight + 2 * margin) * scale;
    if (sw > MaxImageSide || sh > MaxImageSide || sw * sh > MaxImagePixels)
        throw Failure("'" + output + "': the sample would be " + std::to_string(sw) + " x " +
                      std::to_string(sh) + " pixels, more than an image may have (" +
                      std::to_string(MaxImageSide) + " on a side, " +
                      std::to_string(MaxImagePixels) + " in all)");
    WarnUnshown(textUtf8, chars, font);
    const int iw = int(width + 2 * margin), ih = int(lines * lineHeight + 2 * margin);
    std::vector<Rgb> colours(256);
    const Rgb background{0x20, 0x28, 0x38};
    if (!palettePath.empty()) {
        Palette pal = ReadPalette(palettePath);
        for (int v = 1; v < 256; ++v)
            colours[size_t(v)] = pal[size_t((colour + v - 1) & 255)];
    } else {
        for (int v = 1; v < 256; ++v) {
            uint8_t g = uint8_t(std::max(80, 255 - (v - 1) * 40));
            colours[size_t(v)] = Rgb{g, g, g};
        }
    }
    std::vector<Rgb> canvas(size_t(iw) * size_t(ih), background);
    int px = int(margin), py = int(margin);
    for (int c : text) {
        if (c == '\n') {
            px = int(margin);
            py += int(lineHeight);
            continue;
        }
        const Bitmap* g = glyphOf(c);
        if (!g) {
            px += c == '\t' ? 9 : 3;
            continue;
        }
        for (int y = 0; y < g->height; ++y)
            for (int x = 0; x < g->width; ++x) {
                uint8_t v = g->pixels[size_t(y) * size_t(g->width) + size_t(x)];
                if (v && px + x < iw && py + y < ih)
                    canvas[size_t(py + y) * size_t(iw) + size_t(px + x)] = colours[v];
            }
        px += g->width;
    }
    std::vector<uint8_t> rgb(size_t(sw) * size_t(sh) * 3);
    for (int y = 0; y < int(sh); ++y)
        for (int x = 0; x < int(sw); ++x) {
            const Rgb& c = canvas[size_t(y / scale) * size_t(iw) + size_t(x / scale)];
            uint8_t* p = &rgb[(size_t(y) * size_t(sw) + size_t(x)) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    WritePng(output, int(sw), int(sh), rgb);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"zorfont: make the engine's bitmap fonts from TrueType, OpenType or bitmap (BDF, "
                 "PCF) fonts, and show them.\nCharacter codes are Latin-1; sample text is UTF-8."};
    app.require_subcommand(1);
    std::string input, output, chars = "32-126,160-255", palette;
    std::string text = "The quick brown fox jumps over the lazy dog. 0123456789 !?";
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
    sample
        ->add_option("-t,--text", text,
                     "Text in UTF-8 (\\n starts a new line; characters outside Latin-1 or "
                     "without a glyph are gaps, with a warning)")
        ->capture_default_str();
    sample->add_option("--scale", scale, "Pixel scale of the PNG")->capture_default_str();
    sample->add_option("-p,--palette", palette,
                       "Palette file to draw with (default: value 1 white, higher values grey)");
    sample->add_option("--colour", colour, "Text colour index with --palette")
        ->capture_default_str();

    return RunTool("zorfont", app, argc, argv, [&] {
        if (*make)
            Make(input, output, size, chars, levels);
        else if (*sample)
            Sample(input, output, text, scale, palette, colour);
    });
}
