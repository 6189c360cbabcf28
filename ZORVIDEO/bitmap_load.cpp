// Bitmaps: the two file readers (the engine's own format and the 8-bit
// Windows BMP subset), with the reader chosen from a type or a file name.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <zor/bitmap.h>
#include <zor/file.h>
#include <zor/mem.h>
#include <zor/ufs.h>

namespace {

// The largest pixel area a bitmap block may have: the heap's largest block (1 GiB) less
// the header. Larger sizes in a file are refused rather than handed to the heap, which
// would stop fatally on them.
constexpr uint64_t MaxPixels = (uint64_t(1) << 30) - 64;
// An own-format file may lack at most this many of its pixels (they are read as 0): a
// larger shortfall is a damaged or hostile size, refused before anything is allocated.
constexpr int64_t MaxMissingPixels = int64_t(1) << 20;
// Neither side of a bitmap read from a file may exceed this (a width-0 bitmap of 2^31 rows
// would still make a line index of 8 GiB).
constexpr int32_t MaxSide = int32_t(1) << 24;

bool Read32(ZORFile& f, int32_t& v) {
    unsigned char b[4];
    if (f.read(b, 1, 4) != 4) return false;
    v = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

int32_t Le32(const unsigned char* b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
}
uint16_t Le16(const unsigned char* b) {
    return uint16_t(b[0] | b[1] << 8);
}

// Bytes the file still holds from its position on (0 when it cannot tell).
int64_t Remaining(ZORFile& f) {
    const int64_t len = f.length();
    return len < 0 || f.pos < 0 ? 0 : len - f.pos;
}

void Message(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Frees a bitmap block with its attachment and removes its handle.
void FreeBitmap(HClass<ZORBitmap>& h) {
    if (ZORBitmap* b = h.getPtr()) b->releaseAttachment();
    if (h.isValid()) {
        ZORMemHandles::FreePtr(h.h);
        ZORMemHandles::RemoveHandle(h.h);
    }
    h = HClass<ZORBitmap>();
}

// Case-insensitive "BMP" test of a name's extension: the text after the first '.' of
// its last path part, up to the next '.'.
bool HasBmpExtension(const char* name) {
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    const char* dot = std::strchr(base, '.');
    if (!dot) return false;
    const char* ext = dot + 1;
    const char* end = std::strchr(ext, '.');
    const size_t n = end ? size_t(end - ext) : std::strlen(ext);
    return n == 3 && strncasecmp(ext, "BMP", 3) == 0;
}

} // namespace

HClass<ZORBitmap> ZORBitmap::LoadZORBitmap(ZORFile& file) {
    int32_t w, h;
    if (!Read32(file, w) || !Read32(file, h)) return HClass<ZORBitmap>();
    if (w < 0 || h < 0 || w > MaxSide || h > MaxSide || uint64_t(w) * uint64_t(h) > MaxPixels)
        return HClass<ZORBitmap>();
    if (int64_t(w) * h - (Remaining(file) - 12) > MaxMissingPixels) return HClass<ZORBitmap>();
    HClass<ZORBitmap> bmp = Create(w, h, HClass<ZORBitmap>());
    Bitmap* b = bmp.getPtr();
    if (!b) return bmp;
    unsigned char rest[12];
    const int got = file.read(rest, 1, 12);
    b = bmp.getPtr();
    if (got >= 4) b->hotX = Le32(rest);
    if (got >= 8) b->hotY = Le32(rest + 4);
    // The pixels the file holds; those it lacks stay 0.
    const int64_t want = int64_t(w) * h;
    int64_t have = got == 12 ? Remaining(file) : 0;
    if (have > want) have = want;
    if (have < 0) have = 0;
    const int n = have > 0 ? file.read(b->pixels(), 1, int(have)) : 0;
    b = bmp.getPtr();
    if (n < want) std::memset(b->pixels() + (n > 0 ? n : 0), 0, size_t(want - (n > 0 ? n : 0)));
    return bmp;
}

HClass<ZORBitmap> ZORBitmap::LoadWinBmp30(ZORFile& file) {
    unsigned char fh[14];
    if (file.read(fh, 1, 14) != 14) return HClass<ZORBitmap>();
    if (fh[0] != 'B' || fh[1] != 'M') {
        Message("ERROR: not a Windows Bitmap file\n");
        return HClass<ZORBitmap>();
    }
    int32_t headerSize;
    if (!Read32(file, headerSize)) return HClass<ZORBitmap>();
    if (headerSize == 12) {
        Message("Error: unsupported info header\n");
        return HClass<ZORBitmap>();
    }
    if (headerSize != 40) {
        Message("Error: unknown info header\n");
        return HClass<ZORBitmap>();
    }
    unsigned char ih[36];
    if (file.read(ih, 1, 36) != 36) return HClass<ZORBitmap>();
    const int32_t width = Le32(ih), height = Le32(ih + 4);
    const uint16_t planes = Le16(ih + 8), bits = Le16(ih + 10);
    const int32_t compression = Le32(ih + 12);
    if (planes != 1) {
        Message("ERROR: unsupported plane depth\n");
        return HClass<ZORBitmap>();
    }
    if (bits != 8) {
        Message("ERROR: unsupported color depth\n");
        return HClass<ZORBitmap>();
    }
    if (compression != 0) {
        Message("ERROR: unsupported compression method\n");
        return HClass<ZORBitmap>();
    }
    // Only bottom-up files of a real width are read; and the file must hold the colour
    // table and every row before anything is allocated (a short file is a failed read).
    if (width < 0 || height <= 0 || width > MaxSide || height > MaxSide) return HClass<ZORBitmap>();
    const int64_t stride = (int64_t(width) + 3) & ~int64_t(3);
    const int64_t needed = 1024 + stride * (height - 1) + width;
    if (uint64_t(width) * uint64_t(height) > MaxPixels || Remaining(file) < needed)
        return HClass<ZORBitmap>();

    HClass<ZORBitmap> bmp = Create(width, height, HClass<ZORBitmap>());
    if (!bmp.getPtr()) return bmp;
    HSimple<unsigned char> pal;
    ZORMemHandles::MallocPtr(pal.h, 768);
    if (unsigned char* p = pal.getPtr()) ZORMem::SetPtrData(p, "Palette");
    Bitmap* b = bmp.getPtr();
    if (!b || !pal.getPtr()) {
        pal.release();
        FreeBitmap(bmp);
        return bmp;
    }
    b->attachment = pal.h;
    b->setAttachmentKind(Bitmap::OwnPalette);

    unsigned char table[1024];
    if (file.read(table, 1, 1024) != 1024) {
        FreeBitmap(bmp);
        return bmp;
    }
    unsigned char* p = pal.getPtr();
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = table[4 * i + 2] >> 2;
        p[3 * i + 1] = table[4 * i + 1] >> 2;
        p[3 * i + 2] = table[4 * i] >> 2;
    }
    const int pad = int((4 - (width & 3)) & 3);
    for (int row = height - 1; row >= 0; --row) {
        b = bmp.getPtr();
        if (width > 0 && file.read(b->pixels() + int64_t(row) * width, 1, width) != width) {
            FreeBitmap(bmp);
            return bmp;
        }
        file.pos += pad;
    }
    return bmp;
}

HClass<ZORBitmap> ZORBitmap::Load(ZORFile& file, unsigned char type) {
    if (type == 1) return LoadZORBitmap(file);
    if (type == 2) return LoadWinBmp30(file);
    HClass<ZORBitmap> bmp = LoadWinBmp30(file);
    if (bmp.getPtr()) return bmp;
    if (bmp.isValid()) ZORMemHandles::RemoveHandle(bmp.h);
    file.pos = file.start;
    return LoadZORBitmap(file);
}

HClass<ZORBitmap> ZORBitmap::Load(const char* name, const char* directory, unsigned char type) {
    if (!name) return HClass<ZORBitmap>();
    if (type == 0) type = HasBmpExtension(name) ? 2 : 1;
    if (ZORUFSLib* lib = ZORUFSLib::Lib.getPtr()) {
        HClass<ZORFile> f = lib->openBin(name, directory, 0);
        if (ZORFile* file = f.getPtr()) {
            HClass<ZORBitmap> bmp = Load(*file, type);
            f.destroy();
            return bmp;
        }
    }
    ZORDiskFile disk;
    bool open = false;
    if (directory) {
        // The directory and the name joined as they are (no separator is inserted).
        char both[4096];
        const int n = std::snprintf(both, sizeof both, "%s%s", directory, name);
        if (n > 0 && size_t(n) < sizeof both) open = disk.open(both, 1);
    }
    if (!open) open = disk.open(name, 1);
    if (!open) return HClass<ZORBitmap>();
    HClass<ZORBitmap> bmp = Load(disk, type);
    disk.close();
    return bmp;
}
