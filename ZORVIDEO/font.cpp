// Fonts: the font table (ZORFont::fonts, nFonts, currentFont), loading a font file into
// a free slot, finding a free slot, releasing one font or every font, and the current
// font.
#define ZOR_SOURCE_NAME "font"
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zor/bitmap.h>
#include <zor/error.h>
#include <zor/file.h>
#include <zor/font.h>
#include <zor/mem.h>
#include <zor/ufs.h>

HSimple<HClass<Fonts>> ZORFont::fonts;
int ZORFont::nFonts = 0;
HClass<Fonts> ZORFont::currentFont;

namespace {

// Frees a block and its handle; a handle that is not valid just becomes empty.
template <class H> void Release(H& h) {
    if (h.isValid()) {
        ZORMemHandles::FreePtr(h.h);
        ZORMemHandles::RemoveHandle(h.h);
    }
    h.h = ZORMemHandles::Null;
}

// The glyphs and the record of one font.
void ReleaseFont(HClass<Fonts>& font) {
    if (Fonts* f = font.getPtr()) {
        const unsigned n = f->glyphCount > 256 ? 256 : f->glyphCount;
        for (unsigned k = 0; k < n; ++k) {
            HClass<Bitmap> glyph = font->glyphs[k];
            Release(glyph);
            if ((f = font.getPtr())) f->glyphs[k] = glyph;
        }
    }
    Release(font);
}

// Whether the glyph bitmap at the file's position is at most MaxGlyphSide pixels on a
// side; the position is left where it was. A header too short to tell is left to the
// bitmap reader, which refuses it.
bool GlyphFits(ZORFile& file) {
    const int64_t at = file.pos;
    unsigned char b[8];
    const int got = file.read(b, 1, 8);
    file.pos = at;
    if (got != 8) return true;
    const int32_t w =
        int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    const int32_t h =
        int32_t(uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24);
    return w <= ZORFont::MaxGlyphSide && h <= ZORFont::MaxGlyphSide;
}

bool SlotIsFree(unsigned short h) {
    return h == ZORMemHandles::Null || ZORMemHandles::GetPtr(h) == nullptr;
}

} // namespace

int ZORFont::findFree() {
    for (int i = 0; i < nFonts; ++i)
        if (SlotIsFree(fonts[i].h)) return i;
    const unsigned bytes = unsigned(nFonts + 1) * unsigned(sizeof(HClass<Fonts>));
    if (fonts.getPtr())
        ZORMemHandles::ReallocPtr(fonts.h, bytes);
    else {
        if (fonts.isValid()) ZORMemHandles::RemoveHandle(fonts.h);
        ZORMemHandles::MallocPtr(fonts.h, bytes);
    }
    HClass<Fonts>* table = fonts.getPtr();
    if (!table) return -1;
    ++nFonts;
    ZORMem::SetPtrData(table, "Fonts");
    ZORMem::SetSwapable(HAny<void>(fonts.h));
    table = fonts.getPtr();
    table[nFonts - 1] = HClass<Fonts>();
    return nFonts - 1;
}

int ZORFont::load(HClass<ZORFile> file) {
    // Without a file there is nothing to load: the callers treat -1 as failure.
    if (!file.getPtr()) return -1;
    const int slot = findFree();
    if (slot < 0) return -1;
    HClass<Fonts> font = fonts[slot];
    if (font.isValid()) ZORMemHandles::RemoveHandle(font.h);
    Fonts* record = new Fonts;
    font = HClass<Fonts>(record);
    fonts[slot] = font;
    if (!record) return slot;
    ZORMem::SetPtrData(record, "Fonts");
    ZORMem::SetSwapable(HAny<void>(font.h));

    // Count and map, little-endian; a short file leaves what was not read at 0, and no
    // more glyphs than a font can have are read.
    unsigned char head[260] = {};
    file->read(head, 1, sizeof head);
    record = font.getPtr();
    record->glyphCount = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                         uint32_t(head[3]) << 24;
    std::memcpy(record->charMap, head + 4, 256);
    if (record->glyphCount > 256) {
        // Not a font: a font has at most 256 glyphs. The slot stays free.
        record->glyphCount = 0;
        ReleaseFont(font);
        fonts[slot] = font;
        return -1;
    }

    const unsigned n = record->glyphCount;
    for (unsigned k = 0; k < n; ++k) {
        // A glyph larger than a glyph may be is one that cannot load; its header is passed
        // over as the bitmap reader passes over a size it refuses.
        HClass<Bitmap> glyph;
        if (GlyphFits(*file.getPtr()))
            glyph = ZORBitmap::LoadZORBitmap(*file.getPtr());
        else
            file->pos += 8;
        // The load allocates: the record may have moved or been swapped out.
        record = font.getPtr();
        if (!record) break;
        record->glyphs[k] = glyph;
        if (!glyph.isValid() || !glyph.getPtr()) {
            char message[64];
            std::snprintf(message, sizeof message, "unable to load font entry %u.\n\n", k);
            ReportEngineError(ZOR_DATA_CORRUPT, message, 249, "font");
            continue;
        }
        ZORMem::SetSwapable(HAny<void>(glyph.h));
    }
    return slot;
}

int ZORFont::load(const char* name, const char* dir) {
    HClass<ZORFile> file;
    if (ZORUFSLib::Lib.getPtr()) file = ZORUFSLib::Lib->openBin(name, dir, 0);
    const int slot = load(file);
    file.destroy();
    return slot;
}

void ZORFont::unloadAll() {
    for (int i = 0; i < nFonts; ++i) {
        HClass<Fonts> font = fonts[i];
        if (font.getPtr()) ReleaseFont(font);
    }
    Release(fonts);
    nFonts = 0;
    currentFont = HClass<Fonts>();
}

void ZORFont::unload(int slot) {
    if (slot < 0 || slot >= nFonts || !fonts.getPtr()) return;
    HClass<Fonts> font = fonts[slot];
    ReleaseFont(font);
    if (slot == nFonts - 1) {
        // Only the last slot leaves the table, even when the slots before it are free.
        --nFonts;
        if (nFonts == 0) {
            Release(fonts);
        } else {
            ZORMemHandles::ReallocPtr(fonts.h, unsigned(nFonts) * unsigned(sizeof(HClass<Fonts>)));
            if (HClass<Fonts>* table = fonts.getPtr()) ZORMem::SetPtrData(table, "Fonts");
        }
    } else {
        fonts[slot] = HClass<Fonts>();
    }
    if (fonts.isValid()) ZORMem::SetSwapable(HAny<void>(fonts.h));
    currentFont = slot == 0 || !fonts.getPtr() ? HClass<Fonts>() : fonts[0];
}

void ZORFont::setFont(int slot) {
    // A slot outside the table would read past its block: such a call changes nothing.
    if (slot < 0 || slot >= nFonts || !fonts.getPtr()) return;
    currentFont = fonts[slot];
}

int ZORFont::getFont() {
    if (!fonts.getPtr()) return -1;
    for (int i = 0; i < nFonts; ++i)
        if (fonts[i].h == currentFont.h) return i;
    return -1;
}
