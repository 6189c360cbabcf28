// Bitmap fonts: the Fonts record (glyph count, character map, one bitmap handle per
// glyph), the font table and the ZORFont operations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <zor/export.h>
#include <zor/frame.h>
#include <zor/handles.h>
#include <zor/heap.h>

class ZORFile;

// One loaded font (a swappable heap block, tag "Fonts"). glyphs[g - 1] is the bitmap of
// glyph g; elements from glyphCount on are not set.
struct Fonts : ZORHeapObject {
    uint32_t glyphCount;
    uint8_t charMap[256];
    HClass<Bitmap> glyphs[256];
};
static_assert(offsetof(Fonts, glyphCount) == 0 && offsetof(Fonts, charMap) == 4 &&
                  offsetof(Fonts, glyphs) == 260 && sizeof(Fonts) == 260 + 512,
              "Fonts layout: count and map as the file's first 260 bytes, then the glyphs");

class ZOR_GRAF_API ZORFont {
  public:
    // The font table: one font handle per slot (a swappable block tagged "Fonts").
    static HSimple<HClass<Fonts>> fonts;
    static int nFonts;
    // The font of every text operation; 0xFFFF = none.
    static HClass<Fonts> currentFont;

    // The largest width and height of a glyph in pixels.
    static constexpr int MaxGlyphSide = 1024;

    // Loads a font from the file's current position into a free slot; the slot index,
    // -1 when the file handle designates no file. A glyph that cannot be read, or that is
    // wider or higher than MaxGlyphSide, is reported and left out.
    static int load(HClass<ZORFile> file);
    // Opens the font through the archive library, loads it and releases the file.
    static int load(const char* name, const char* dir);
    // The first free slot, adding one to the table when none is free.
    static int findFree();
    // Releases every font with its glyphs and the table; no font is current afterwards.
    static void unloadAll();
    // Further operations: text.

    // Releases the font in the slot with its glyphs; the last slot leaves the table, other
    // slots become free. The current font becomes slot 0's (none after unload(0)).
    static void unload(int slot);
    // Makes the slot's font current (0 <= slot < nFonts).
    static void setFont(int slot);
    // The first slot holding the current font's handle, -1 when none does.
    static int getFont();

    // Text in the current font with its top-left corner at (x, y); a newline moves down
    // by 1 + the tallest glyph of the text. A character without a glyph advances 3 pixels
    // (a tab 9).
    static void put(int x, int y, const char* text, unsigned char colour);
    // putFormatEx(x, y, text, format, colour, 1, -1).
    static void putFormat(int x, int y, const char* text, unsigned char colour,
                          unsigned char format);
    // Formatted text in font slot `font` (-1 the current one). format bits 0-1: 0 top-left,
    // 1 centred, 2 right-aligned; 0x04 outline in colour; 0x08 plate in index 1; 0x10 box
    // 2 lower; 0x20 shadow right and down, 0x40 left and up, 0x60 box grown, no shadow.
    static void putFormatEx(int x, int y, const char* text, unsigned char format,
                            unsigned char colour, unsigned char shadowColour, int font);
    // The widest line in pixels (INT_MAX for a line wider than an int can say).
    static int getWidth(const char* text);
    // The tallest glyph of the text (0 when no character has one).
    static int getHeight(const char* text);
    // How many characters of the first line fit into maxWidth; what follows (null at the
    // end of the text).
    static const char* countVisibleChars(const char* text, int& count, int maxWidth);
    // As countVisibleChars, ending the line after the last whole word that fits.
    static const char* countVisibleWords(const char* text, int& count, int maxWidth);
};
