// Fonts: text output (put, putFormat, putFormatEx) and measuring (getWidth, getHeight,
// countVisibleChars, countVisibleWords) with the current font. Advances are added in 64
// bits, so that no text is long enough to overflow them.
#include <algorithm>
#include <climits>
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/draw.h>
#include <zor/font.h>

namespace {

// The glyph of a character in a font, or null when it has none (or it failed to load).
inline const Bitmap* GlyphOf(const Fonts* f, unsigned char c) {
    // charMap holds glyph numbers counted from 1, with 0 for no glyph, so a map entry of 34 picks
    // glyphs[33]. The test against 256 keeps the index inside the array whatever glyphCount says.
    const unsigned g = f->charMap[c];
    if (g == 0 || g > f->glyphCount || g > 256) return nullptr;
    return f->glyphs[g - 1].getPtr();
}

inline bool HasGlyph(const Fonts* f, unsigned char c) {
    return f->charMap[c] != 0;
}

// The advance of a character other than a newline.
inline int Advance(const Fonts* f, unsigned char c) {
    // A mapped character whose glyph can't be fetched advances by 0, while the fixed 9 and 3 serve
    // only unmapped ones. put moves its pen by the same rules, so a change here must be made there
    // too, or measured and drawn widths drift apart.
    if (HasGlyph(f, c)) {
        const Bitmap* g = GlyphOf(f, c);
        return g ? g->width : 0;
    }
    return c == '\t' ? 9 : 3;
}

int TallestGlyph(const Fonts* f, const char* text) {
    int h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (HasGlyph(f, *p))
            if (const Bitmap* g = GlyphOf(f, *p)) h = std::max(h, g->height);
    return h;
}

// A position or size brought into the range of an int.
inline int Clamp(int64_t v) {
    return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

} // namespace

void ZORFont::put(int x, int y, const char* text, unsigned char colour) {
    if (!text) return;
    const Fonts* f = currentFont.getPtr();
    if (!f) return;
    const int lineHeight = 1 + TallestGlyph(f, text);
    // Glyphs past the range of an int are off every bitmap: they are passed over.
    int64_t px = x, py = y;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '\n') {
            py += lineHeight;
            px = x;
            continue;
        }
        const unsigned g = f->charMap[c];
        if (g != 0) {
            // Drawing allocates nothing, so the record stays where it is.
            if (g <= f->glyphCount && g <= 256) {
                HClass<Bitmap> glyph = f->glyphs[g - 1];
                if (const Bitmap* b = glyph.getPtr()) {
                    if (px <= INT_MAX && py <= INT_MAX) putLetter(int(px), int(py), glyph, colour);
                    f = currentFont.getPtr();
                    px += b->width;
                }
            }
        } else {
            px += c == '\t' ? 9 : 3;
        }
    }
}

int ZORFont::getWidth(const char* text) {
    const Fonts* f = currentFont.getPtr();
    if (!f || !text) return 0;
    int64_t w = 0, widest = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '\n') {
            w = 0;
            continue;
        }
        w += Advance(f, *p);
        widest = std::max(widest, w);
    }
    return Clamp(widest);
}

// This is the height of a single line; newlines in the text add nothing to it.
int ZORFont::getHeight(const char* text) {
    const Fonts* f = currentFont.getPtr();
    if (!f || !text) return 0;
    return TallestGlyph(f, text);
}

const char* ZORFont::countVisibleChars(const char* text, int& count, int maxWidth) {
    count = 0;
    if (!text) return nullptr;
    const Fonts* f = currentFont.getPtr();
    int64_t w = 0;
    for (int i = 0;; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            count = i;
            return nullptr;
        }
        if (c == '\n') {
            count = i;
            return text + i + 1;
        }
        w += f ? Advance(f, c) : 0;
        if (w > maxWidth) {
            count = i;
            return text + i;
        }
    }
}

const char* ZORFont::countVisibleWords(const char* text, int& count, int maxWidth) {
    count = 0;
    if (!text) return nullptr;
    const Fonts* f = currentFont.getPtr();
    int64_t w = 0;
    int space = 0;
    for (int i = 0;; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            count = i;
            return nullptr;
        }
        if (c == '\n') {
            count = i;
            return text + i + 1;
        }
        if (c == ' ') space = i;
        w += f ? Advance(f, c) : 0;
        if (w > maxWidth) {
            if (c == ' ') {
                count = i;
                return text + i + 1;
            }
            if (space != 0) {
                count = space;
                return text + space + 1;
            }
            count = i;
            return text + i;
        }
    }
}

void ZORFont::putFormat(int x, int y, const char* text, unsigned char colour,
                        unsigned char format) {
    // Colour and format swap places between the two signatures.
    putFormatEx(x, y, text, format, colour, 1, -1);
}

void ZORFont::putFormatEx(int x, int y, const char* text, unsigned char format,
                          unsigned char colour, unsigned char shadowColour, int font) {
    const HClass<Fonts> saved = currentFont;
    if (font != -1) {
        if (font < 0 || font >= nFonts || !fonts.getPtr()) return;
        currentFont = fonts[font];
    }
    // The box in 64 bits, brought into the range of an int where it is drawn.
    int64_t W = getWidth(text), Hh = getHeight(text);
    if (format & 0x60) {
        ++W;
        ++Hh;
    }
    if (format & 0x10) Hh -= 2;
    int64_t x0 = x, y0 = y;
    switch (format & 3) {
    case 1:
        x0 = x - ((W - 1) >> 1);
        y0 = y - (Hh >> 1);
        break;
    case 2:
        x0 = x - W + 1;
        break;
    default:
        break;
    }
    if (format & 0x08) putBar(Clamp(x0 - 2), Clamp(y0 - 2), Clamp(W + 3), Clamp(Hh + 4), 1);
    if (format & 0x04)
        putRectangle(Clamp(x0 - 2), Clamp(y0 - 2), Clamp(W + 3), Clamp(Hh + 4), colour);
    if ((format & 0x60) == 0x20) put(Clamp(x0 + 1), Clamp(y0 + 1), text, shadowColour);
    if ((format & 0x60) == 0x40) put(Clamp(x0 - 1), Clamp(y0 - 1), text, shadowColour);
    put(Clamp(x0), Clamp(y0), text, colour);
    currentFont = saved;
}
