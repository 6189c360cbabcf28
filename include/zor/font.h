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

    // Loads a font from the file's current position into a free slot; the slot index,
    // -1 when the file handle designates no file.
    static int load(HClass<ZORFile> file);
    // Opens the font through the archive library, loads it and releases the file.
    static int load(const char* name, const char* dir);
    // The first free slot, adding one to the table when none is free.
    static int findFree();
    // Releases every font with its glyphs and the table; no font is current afterwards.
    static void unloadAll();
    // Further operations: text.
};
