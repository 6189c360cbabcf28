// Arbitrary bytes as a bitmap file and as a font file: the own-format reader, the BMP
// reader, Load with type 0 (BMP, then the own format), drawing and zooming what was read
// (hot spots and sizes as the file says, with and without a line index) into a small
// bitmap with a clip region, and the font loader with the text operations on the font.
// Nothing may crash, every engine-heap block taken must come back, and what the readers
// give must agree with the target's own reading of the bytes: sizes, hot spots, pixels
// and the BMP's palette of each bitmap, the glyphs of a font and the width and height of
// a text in it (a bitmap the reader refuses must be one the target refuses). The glyph error
// report is a fatal stop: the target continues it as a debugger would, and sets a
// recovery point and a fast clock in case the stop jumps.
#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "zor_platform.h"

namespace {

std::string filePath;

uint64_t FastClock() {
    static uint64_t now = 0;
    return now += 100000000ull;
}

void Continue(int) {
    ZORError::GoingDown = false;
}

bool Setup() {
    std::signal(SIGTRAP, Continue);
    ZORSystem::IsNT = true;
    zor_platform::SetClock(FastClock);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    filePath = zor_platform::MakeTempFile("/tmp");
    if (filePath.empty()) std::abort();
    std::atexit([] { std::remove(filePath.c_str()); });
    return true;
}

// --- the target's own reading of the bytes ---

uint32_t Le32(const uint8_t* d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
           uint32_t(d[at + 3]) << 24;
}

// A bitmap as a file gives it: whether the reader must refuse it, its header and pixels,
// and where the next one starts.
struct Expected {
    bool ok = false;
    int32_t width = 0, height = 0, hotX = 0, hotY = 0;
    std::string pixels;
    std::string palette; // a BMP's, 256 x 6-bit R, G, B
    size_t end = 0;
};

constexpr uint64_t MaxPixels = (uint64_t(1) << 30) - 64;
constexpr int64_t MaxSide = int64_t(1) << 24;

// The own format at `at`: width, height, hot x, hot y, 4 unused bytes, pixels; the pixels
// a file lacks (at most 2^20) are 0.
Expected OwnFormat(const uint8_t* d, size_t size, size_t at) {
    Expected e;
    if (at > size || size - at < 8) {
        e.end = size;
        return e;
    }
    const int64_t w = int32_t(Le32(d, at)), h = int32_t(Le32(d, at + 4));
    e.end = at + 8;
    const int64_t remaining = int64_t(size - e.end);
    if (w < 0 || h < 0 || w > MaxSide || h > MaxSide || uint64_t(w * h) > MaxPixels ||
        w * h - (remaining - 12) > (int64_t(1) << 20))
        return e;
    e.ok = true;
    e.width = int32_t(w);
    e.height = int32_t(h);
    const size_t rest = size_t(std::min<int64_t>(remaining, 12));
    if (rest >= 4) e.hotX = int32_t(Le32(d, e.end));
    if (rest >= 8) e.hotY = int32_t(Le32(d, e.end + 4));
    e.end += rest;
    const size_t have = rest == 12 ? size_t(std::min<int64_t>(remaining - 12, w * h)) : 0;
    e.pixels.assign(reinterpret_cast<const char*>(d + e.end), have);
    e.pixels.resize(size_t(w * h), '\0');
    e.end += have;
    return e;
}

// The 8-bit uncompressed BMP with a 40-byte header: the colour table right after the
// header, bottom-up rows padded to four bytes; every row must be in the file.
Expected WinBmp(const uint8_t* d, size_t size) {
    Expected e;
    if (size < 54 || d[0] != 'B' || d[1] != 'M' || Le32(d, 14) != 40) return e;
    const int64_t w = int32_t(Le32(d, 18)), h = int32_t(Le32(d, 22));
    const unsigned planes = d[26] | d[27] << 8, bits = d[28] | d[29] << 8;
    if (planes != 1 || bits != 8 || Le32(d, 30) != 0) return e;
    if (w < 0 || h <= 0 || w > MaxSide || h > MaxSide) return e;
    const int64_t stride = (w + 3) & ~int64_t(3);
    if (uint64_t(w * h) > MaxPixels || int64_t(size) - 54 < 1024 + stride * (h - 1) + w) return e;
    e.ok = true;
    e.width = int32_t(w);
    e.height = int32_t(h);
    for (int i = 0; i < 256; ++i)
        e.palette +=
            {char(d[54 + 4 * i + 2] >> 2), char(d[54 + 4 * i + 1] >> 2), char(d[54 + 4 * i] >> 2)};
    e.pixels.resize(size_t(w * h));
    for (int64_t row = 0; row < h; ++row)
        std::memcpy(&e.pixels[size_t(row * w)], d + 1078 + (h - 1 - row) * stride, size_t(w));
    return e;
}

// The reader's bitmap against the target's reading: a refused one must be refused; an
// accepted one may only be missing when the heap has no room for it.
void Compare(HClass<ZORBitmap> b, const Expected& e) {
    const ZORBitmap* p = b.getPtr();
    if (!e.ok && p) std::abort();
    if (!p) return;
    if (p->width != e.width || p->height != e.height || p->hotX != e.hotX || p->hotY != e.hotY ||
        std::memcmp(p->pixels(), e.pixels.data(), e.pixels.size()) != 0)
        std::abort();
    if (!e.palette.empty()) {
        const void* pal = ZORMemHandles::GetPtr(p->attachment);
        if (p->attachmentKind() != Bitmap::OwnPalette || !pal ||
            std::memcmp(pal, e.palette.data(), 768) != 0)
            std::abort();
    }
}

// The font as the file gives it, glyph by glyph (a glyph over the glyph limit is refused
// after its size, as any refused size is), then the width and height of `text` in it.
void CompareFont(const uint8_t* d, size_t size, int slot, const unsigned char* text) {
    const Fonts* f = ZORFont::fonts[slot].getPtr();
    if (!f) return;
    uint8_t head[260] = {};
    std::memcpy(head, d, std::min<size_t>(size, 260));
    if (f->glyphCount != Le32(head, 0) || std::memcmp(f->charMap, head + 4, 256) != 0) std::abort();
    std::vector<int64_t> width(f->glyphCount, 0), height(f->glyphCount, 0);
    size_t at = 260;
    for (unsigned k = 0; k < f->glyphCount; ++k) {
        Expected e;
        if (at <= size && size - at >= 8 &&
            (int32_t(Le32(d, at)) > ZORFont::MaxGlyphSide ||
             int32_t(Le32(d, at + 4)) > ZORFont::MaxGlyphSide))
            e.end = at + 8;
        else
            e = OwnFormat(d, size, at);
        at = e.end;
        Compare(HClass<ZORBitmap>(f->glyphs[k].h), e);
        if (f->glyphs[k].getPtr()) {
            width[k] = e.width;
            height[k] = e.height;
        }
    }
    int64_t w = 0, widest = 0, tallest = 0;
    for (const unsigned char* p = text; *p; ++p) {
        // The height counts every glyph of the text, a line end's too.
        const unsigned g = f->charMap[*p];
        if (g != 0 && g <= f->glyphCount) tallest = std::max(tallest, height[g - 1]);
        if (*p == '\n') {
            w = 0;
            continue;
        }
        w += g != 0 ? (g <= f->glyphCount ? width[g - 1] : 0) : *p == '\t' ? 9 : 3;
        widest = std::max(widest, w);
    }
    const char* t = reinterpret_cast<const char*>(text);
    if (ZORFont::getWidth(t) != std::min<int64_t>(widest, INT32_MAX) ||
        ZORFont::getHeight(t) != tallest)
        std::abort();
}

void Free(HClass<ZORBitmap>& b) {
    if (ZORBitmap* p = b.getPtr()) p->releaseAttachment();
    if (b.isValid()) {
        ZORMemHandles::FreePtr(b.h);
        ZORMemHandles::RemoveHandle(b.h);
    }
    b = HClass<ZORBitmap>();
}

void Draw(HClass<ZORBitmap> b, HClass<ZORBitmap> target) {
    ZORBitmap* p = b.getPtr();
    if (!p) return;
    p->put(ZORVector2{3, -2}, 1, target);
    p->put(ZORVector2{-7, 5}, 0, target);
    p->zoom(ZORVector2{20, 20}, 0x8000, target);
    p->zoom(ZORVector2{-5, 30}, 0x23456, target);
    p->createLineIndexes();
    p = b.getPtr();
    if (p) p->zoom(ZORVector2{10, 10}, 0x13000, target);
}

// Opens the file afresh at its start.
HClass<ZORFile> Open() {
    HClass<ZORFile> f(static_cast<ZORFile*>(new ZORMemFile));
    if (!f.getPtr() || !f->open(filePath.c_str(), 1)) {
        if (f.getPtr()) f.destroy();
        return HClass<ZORFile>();
    }
    return f;
}

void Close(HClass<ZORFile>& f) {
    if (!f.getPtr()) return;
    f->close();
    f.destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    std::FILE* out = std::fopen(filePath.c_str(), "wb");
    if (!out) std::abort();
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);

    const unsigned before = ZORMEMTmp::Memfree();
    const int traceBefore = ZORError::NMaxError;
    static volatile bool jumped;
    jumped = false;
    ZORSystem::JumpSet = true;
    if (setjmp(ZORSystem::JumpBuf) != 0) {
        jumped = true;
        return 0; // a stop that jumped leaves its blocks: nothing to compare
    }

    HClass<ZORBitmap> target = ZORBitmap::Create(48, 40, HClass<ZORBitmap>());
    pushClipRgn(HClass<Bitmap>(target.h), ZORClipRgn{2, 3, 45, 38, -4, 6, 0xFFFF});
    const Expected own = OwnFormat(data, size, 0), bmp = WinBmp(data, size);
    for (unsigned char type : {1, 2, 0}) {
        HClass<ZORFile> f = Open();
        if (!f.getPtr()) continue;
        HClass<ZORBitmap> b = ZORBitmap::Load(*f.getPtr(), type);
        Close(f);
        Compare(b, type == 1 ? own : type == 2 || bmp.ok ? bmp : own);
        Draw(b, target);
        Free(b);
    }
    {
        HClass<ZORFile> f = Open();
        const int slot = ZORFont::load(f);
        Close(f);
        if (slot >= 0) {
            ZORFont::setFont(slot);
            char text[257];
            for (int i = 0; i < 256; ++i)
                text[i] = char(i + 1 == 256 ? ' ' : i + 1);
            text[256] = 0;
            CompareFont(data, size, slot, reinterpret_cast<const unsigned char*>(text));
            int count = 0;
            ZORFont::countVisibleChars(text, count, 100);
            ZORFont::countVisibleWords(text, count, 50);
            ZORFont::put(0, 0, text, 5);
        }
        // The table stays even when the load refused the file.
        ZORFont::unloadAll();
    }
    Free(target);
    ZORSystem::JumpSet = false;
    if (!jumped && ZORError::NMaxError == traceBefore && ZORMEMTmp::Memfree() != before)
        std::abort();
    return 0;
}
