// Bitmaps and fonts from outside the tree: the installed default font, a bitmap file and
// a BMP read back, the frame copies, zoom and the text operations on the headless driver.
#include <zor/zor.h>

#include "consumer.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds two tiny image files byte by byte, loads them, draws them on the headless driver and
// checks single pixels in videoMemory, then loads the installed font and draws and measures text
// with it. Graphics are started first, and the font, bitmaps and grabbed image are given back
// before deinitGraphics. A file that cannot be opened for writing is skipped silently here.
void WriteBytes(const char* name, const std::string& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Lowest byte first, whatever the host's byte order: 1078 is 0x436 and becomes 36 04 00 00.
std::string U32(unsigned v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

} // namespace

void UseBitmaps() {
    if (!CONSUMER_CHECK(initGraphicsData() && setGraphicsDriver("head.drv"))) return;
    // An own-format file (2 x 1, hot spot 1, 0) and a 1 x 1 BMP.
    WriteBytes("two.pic", U32(2) + U32(1) + U32(1) + U32(0) + U32(0) + "\x07\x00");
    // Pixels start at 14 + 40 + 1024 = 1078, after both headers and 256 four-byte palette entries.
    // BMP rows are padded to four bytes, so the single pixel takes 4 and the file 1082; the
    // explicit length 4 keeps the zero bytes.
    std::string bmp = "BM" + U32(14 + 40 + 1024 + 4) + U32(0) + U32(1078) + U32(40) + U32(1) +
                      U32(1) + std::string{1, 0, 8, 0} + U32(0) + U32(4) + U32(0) + U32(0) +
                      U32(256) + U32(0) + std::string(1024, '\x40') + std::string("\x09\0\0\0", 4);
    WriteBytes("one.bmp", bmp);
    HClass<ZORBitmap> pic = ZORBitmap::Load("two.pic", nullptr, 0);
    HClass<ZORBitmap> one = ZORBitmap::Load("one.bmp", nullptr, 0);
    if (!CONSUMER_CHECK(pic.getPtr() && one.getPtr() && one->pixels()[0] == 9)) return;
    ZORMemFile mem;
    if (!CONSUMER_CHECK(mem.open("one.bmp", 1))) return;
    // Decodes the same BMP from an open memory file instead of by name; the bitmap is still used
    // after that file is closed.
    HClass<ZORBitmap> again = ZORBitmap::LoadWinBmp30(mem);
    mem.close();
    CONSUMER_CHECK(again.getPtr() && again->attachmentKind() == Bitmap::OwnPalette);

    putImage(10, 10, HClass<Bitmap>(pic.h), 0);
    putLetter(20, 10, HClass<Bitmap>(one.h), 3);
    // The hot spot (1, 0) shifts the picture one column left, so its first pixel, drawn at x = 10,
    // lands in column 9.
    CONSUMER_CHECK(videoMemory[10 * scrWidth + 9] == 7 && videoMemory[10 * scrWidth + 20] == 11);
    HClass<Bitmap> grab = getImage(9, 10, 2, 1, HClass<Bitmap>());
    pic->createLineIndexes();
    pic->zoom(ZORVector2{40, 40}, 0x8000, ZORBitmap::Screen);
    pic->put(ZORVector2{50, 50}, 1, ZORBitmap::Screen);
    ZORBitmap::PutAggregate(60, 60, 0, 1, HClass<Bitmap>(pic.h), 0);

    // The installed default font.
    HClass<ZORFile> file(static_cast<ZORFile*>(new ZORMemFile));
    // The path is relative, so the program must run from the folder that contains prefix.
    if (!CONSUMER_CHECK(file->open("prefix/share/zor/standard.fnt", 1))) return;
    // A negative slot means the load failed. The file is closed and destroyed before the font is
    // first used.
    const int slot = ZORFont::load(file);
    file->close();
    file.destroy();
    if (!CONSUMER_CHECK(slot >= 0)) return;
    ZORFont::setFont(slot);
    int count = 0;
    ZORFont::put(0, 0, "fonts ok", 2);
    ZORFont::putFormat(160, 100, "centred", 2, 0x29);
    ZORFont::putFormatEx(319, 0, "right", 0x02, 2, 1, slot);
    const int width = ZORFont::getWidth("fonts ok"), height = ZORFont::getHeight("fonts ok");
    ZORFont::countVisibleChars("fonts ok", count, 10);
    ZORFont::countVisibleWords("fonts ok", count, 30);
    CONSUMER_CHECK(ZORFont::getFont() == slot && width > 0 && height > 0);
    std::printf("font %d: \"fonts ok\" is %d x %d, %d characters in 30 pixels\n", slot, width,
                height, count);
    ZORFont::unload(slot);

    for (HClass<ZORBitmap>* b : {&pic, &one, &again}) {
        // The attachment is reached through the bitmap's pointer, so it has to go before the
        // handle is released.
        if (ZORBitmap* p = b->getPtr()) p->releaseAttachment();
        HAny<void>(b->h).release();
    }
    HAny<void>(grab.h).release();
    deinitGraphics();
    CONSUMER_CHECK(videoMemory == nullptr);
}
