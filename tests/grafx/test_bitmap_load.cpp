// Bitmap readers: the type rule of Load, the own format (short and hostile files), the
// Windows BMP subset with each refusal message in its order, row padding and bottom-up
// rows, the colour table as the bitmap's palette, and 8-bit BMP files written by
// ImageMagick read with the same pixels.
#include <cstdlib>

#include "bitmap_files.h"

namespace {

using namespace grafx_test;
using zor_test::StdoutCapture;
using zor_test::WriteFile;

class BitmapLoad : public VideoEnvironment {
  protected:
    // A memory file holding `bytes`.
    HClass<ZORFile> MemFile(const std::string& bytes) {
        WriteFile(path("mem.bin"), bytes);
        ZORMemFile* f = new ZORMemFile;
        EXPECT_TRUE(f->open(path("mem.bin").c_str(), 1));
        return HClass<ZORFile>(static_cast<ZORFile*>(f));
    }
    HClass<ZORBitmap> LoadBytes(const std::string& bytes, unsigned char type, std::string* out) {
        HClass<ZORFile> f = MemFile(bytes);
        StdoutCapture cap;
        HClass<ZORBitmap> b = ZORBitmap::Load(*f.getPtr(), type);
        if (out) *out = cap.text();
        f.destroy();
        return b;
    }
};

const std::string kOwn = BitmapFile({2, 2, "\x01\x02\x03\x04"}, 5, -6);

TEST_F(BitmapLoad, TypeZeroChoosesTheReaderByExtension) {
    const struct {
        const char* name;
        bool bmpReader;
    } cases[] = {{"x.bmp", true},  {"x.Bmp", true},     {"x", false},     {"x.pic", false},
                 {"a.b/x", false}, {"d.bmp.old", true}, {"x.bmpx", false}};
    for (const auto& c : cases) {
        WriteFile(path("x.bmp"), kOwn);
        std::string name = c.name;
        if (name.find('/') != std::string::npos) std::system(("mkdir -p " + path("a.b")).c_str());
        WriteFile(path(name), kOwn);
        StdoutCapture cap;
        HClass<ZORBitmap> b = ZORBitmap::Load(c.name, nullptr, 0);
        const std::string said = cap.text();
        if (c.bmpReader) {
            EXPECT_FALSE(b.isValid()) << c.name;
            EXPECT_EQ(said, "ERROR: not a Windows Bitmap file\n") << c.name;
        } else {
            ASSERT_NE(b.getPtr(), nullptr) << c.name;
            EXPECT_EQ(b->width, 2);
            EXPECT_EQ(b->hotX, 5);
            EXPECT_EQ(b->hotY, -6);
            EXPECT_EQ(PixelsOf(b), "\x01\x02\x03\x04");
            EXPECT_EQ(said, "");
            FreeBitmap(b);
        }
    }
}

TEST_F(BitmapLoad, NamesFromTheArchiveThenDirectoryJoinedThenAlone) {
    WriteImage({{"arch.pic", kOwn}});
    HClass<ZORBitmap> a = ZORBitmap::Load("arch.pic", "/CDDATA/SYSTEM", 0);
    ASSERT_NE(a.getPtr(), nullptr);
    EXPECT_EQ(PixelsOf(a), "\x01\x02\x03\x04");
    FreeBitmap(a);
    // On disk: directory and name joined without a separator, then the name alone.
    std::system(("mkdir -p " + path("pics")).c_str());
    WriteFile(path("pics/one.pic"), BitmapFile({1, 1, "\x09"}));
    WriteFile(path("two.pic"), BitmapFile({1, 1, "\x0A"}));
    HClass<ZORBitmap> one = ZORBitmap::Load("one.pic", "pics/", 1);
    HClass<ZORBitmap> two = ZORBitmap::Load("two.pic", "pics/", 1);
    EXPECT_EQ(PixelsOf(one), "\x09");
    EXPECT_EQ(PixelsOf(two), "\x0A");
    EXPECT_FALSE(ZORBitmap::Load("three.pic", "pics/", 1).isValid());
    FreeBitmap(one);
    FreeBitmap(two);
}

TEST_F(BitmapLoad, OwnFormatFileAfterTheBmpReaderRefusedIt) {
    std::string said;
    HClass<ZORBitmap> b = LoadBytes(kOwn, 0, &said);
    EXPECT_EQ(said, "ERROR: not a Windows Bitmap file\n");
    ASSERT_NE(b.getPtr(), nullptr);
    EXPECT_EQ(PixelsOf(b), "\x01\x02\x03\x04");
    EXPECT_EQ(b->hotX, 5);
    FreeBitmap(b);
    // Type 7 does the same; type 2 only reads a BMP.
    b = LoadBytes(kOwn, 7, nullptr);
    EXPECT_NE(b.getPtr(), nullptr);
    FreeBitmap(b);
    EXPECT_FALSE(LoadBytes(kOwn, 2, nullptr).isValid());
}

TEST_F(BitmapLoad, OwnFormatShortFileLeavesMissingPixelsZero) {
    const std::string cases[] = {
        U32(3) + U32(2) + U32(1) + U32(2) + U32(0) + "\x05\x06", // two of six pixels
        U32(3) + U32(2) + U32(1),                                // header cut short
    };
    for (const std::string& bytes : cases) {
        HClass<ZORBitmap> b = LoadBytes(bytes, 1, nullptr);
        ASSERT_NE(b.getPtr(), nullptr);
        EXPECT_EQ(b->width, 3);
        EXPECT_EQ(b->height, 2);
        const std::string px = PixelsOf(b);
        EXPECT_EQ(px,
                  bytes.size() > 20 ? std::string("\x05\x06\0\0\0\0", 6) : std::string(6, '\0'));
        FreeBitmap(b);
    }
    // Up to a mebipixel may be missing.
    HClass<ZORBitmap> big =
        LoadBytes(U32(1024) + U32(1024) + std::string(12, '\0') + "\x07", 1, nullptr);
    ASSERT_NE(big.getPtr(), nullptr);
    EXPECT_EQ(big->pixels()[0], 7);
    EXPECT_EQ(big->pixels()[1024 * 1024 - 1], 0);
    FreeBitmap(big);
    // Width or height unreadable: nothing.
    EXPECT_FALSE(LoadBytes(U32(3) + "\x01", 1, nullptr).isValid());
}

TEST_F(BitmapLoad, OwnFormatHostileSizesAreRefusedWithoutAllocating) {
    const unsigned before = ZORMEMTmp::Memfree();
    const std::pair<int32_t, int32_t> sizes[] = {{-1, 4},         {4, -1},        {65536, 65536},
                                                 {0x7FFFFFFF, 2}, {1025, 1024},   {2000, 2000},
                                                 {0, 0x01000001}, {0x01000001, 0}};
    for (auto [w, h] : sizes) {
        HClass<ZORBitmap> b =
            LoadBytes(U32(uint32_t(w)) + U32(uint32_t(h)) + std::string(40, 'x'), 1, nullptr);
        EXPECT_FALSE(b.isValid()) << w << " x " << h;
    }
    EXPECT_EQ(ZORMEMTmp::Memfree(), before);
}

TEST_F(BitmapLoad, BmpRefusalsPrintTheFirstFailingCheck) {
    BmpLayout ok;
    ok.rows = "abcdef";
    const struct {
        const char* what;
        BmpLayout layout;
        std::string message;
    } cases[] = {
        {"24-bit",
         [&] {
             BmpLayout s = ok;
             s.bits = 24;
             return s;
         }(),
         "ERROR: unsupported color depth\n"},
        {"OS/2 header",
         [&] {
             BmpLayout s = ok;
             s.headerSize = 12;
             return s;
         }(),
         "Error: unsupported info header\n"},
        {"other header",
         [&] {
             BmpLayout s = ok;
             s.headerSize = 108;
             return s;
         }(),
         "Error: unknown info header\n"},
        {"RLE",
         [&] {
             BmpLayout s = ok;
             s.compression = 1;
             return s;
         }(),
         "ERROR: unsupported compression method\n"},
        {"two planes",
         [&] {
             BmpLayout s = ok;
             s.planes = 2;
             s.bits = 24;
             s.compression = 1;
             return s;
         }(),
         "ERROR: unsupported plane depth\n"},
        {"4-bit RLE",
         [&] {
             BmpLayout s = ok;
             s.bits = 4;
             s.compression = 2;
             return s;
         }(),
         "ERROR: unsupported color depth\n"},
    };
    for (const auto& c : cases) {
        std::string said;
        EXPECT_FALSE(LoadBytes(BmpFile(c.layout), 2, &said).isValid()) << c.what;
        EXPECT_EQ(said, c.message) << c.what;
    }
    // Cut inside the file header or the information header: silent.
    const std::string whole = BmpFile(ok);
    for (size_t cut : {size_t(0), size_t(10), size_t(16), size_t(30)}) {
        std::string said;
        EXPECT_FALSE(LoadBytes(whole.substr(0, cut), 2, &said).isValid()) << cut;
        EXPECT_EQ(said, "") << cut;
    }
    // A real ImageMagick 24-bit BMP is refused with the colour-depth message.
    ASSERT_EQ(std::system(("convert -size 4x4 xc:red BMP3:" + path("rgb.bmp")).c_str()), 0);
    StdoutCapture cap;
    EXPECT_FALSE(ZORBitmap::Load("rgb.bmp", nullptr, 0).isValid());
    EXPECT_EQ(cap.text(), "ERROR: unsupported color depth\n");
}

TEST_F(BitmapLoad, RowsArePaddedAndStoredBottomUp) {
    BmpLayout s;
    s.width = 3;
    s.height = 3;
    s.rows = "ABCDEFGHI"; // top row ABC
    const std::string file = BmpFile(s);
    // Pixel rows: GHI+pad, DEF+pad, ABC+pad right after the table.
    EXPECT_EQ(file.substr(54 + 1024), "GHI~DEF~ABC~");
    HClass<ZORBitmap> b = LoadBytes(file, 2, nullptr);
    ASSERT_NE(b.getPtr(), nullptr);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(b->hotX, 0);
    EXPECT_EQ(PixelsOf(b), "ABCDEFGHI");
    // The bottom file row is the last bitmap row.
    EXPECT_EQ(b->pixels()[2 * 3], 'G');
    // The colour table, shifted to 6 bits, is the bitmap's own palette.
    ASSERT_EQ(b->attachmentKind(), Bitmap::OwnPalette);
    const uint8_t* pal = static_cast<const uint8_t*>(ZORMemHandles::GetPtr(b->attachment));
    ASSERT_NE(pal, nullptr);
    EXPECT_GE(ZORMem::GetPtrSize(pal), 768u);
    for (int i : {0, 1, 100, 255}) {
        EXPECT_EQ(pal[3 * i], uint8_t(i ^ 0x55) >> 2) << i;
        EXPECT_EQ(pal[3 * i + 1], uint8_t(255 - i) >> 2) << i;
        EXPECT_EQ(pal[3 * i + 2], uint8_t(i) >> 2) << i;
    }
    // The pixel-data offset of the file header is not consulted.
    s.pixelOffset = 9999;
    HClass<ZORBitmap> c = LoadBytes(BmpFile(s), 2, nullptr);
    EXPECT_EQ(PixelsOf(c), "ABCDEFGHI");
    FreeBitmap(c);
    const unsigned before = ZORMEMTmp::Memfree();
    FreeBitmap(b);
    EXPECT_GT(ZORMEMTmp::Memfree(), before);
}

TEST_F(BitmapLoad, ShortColourTableIsReadOnFromThePixels) {
    // The header says 16 colours; the reader takes 256 entries all the same, so the
    // 17th entry comes from the bytes that follow the short table.
    BmpLayout s;
    s.width = 4;
    s.height = 1;
    s.colours = 16;
    std::string tail = std::string{'\x10', '\x20', '\x30', '\0'} + std::string(956, '\0') + "WXYZ";
    std::string file = BmpFile(s) + tail;
    HClass<ZORBitmap> b = LoadBytes(file, 2, nullptr);
    ASSERT_NE(b.getPtr(), nullptr);
    const uint8_t* pal = static_cast<const uint8_t*>(ZORMemHandles::GetPtr(b->attachment));
    EXPECT_EQ(pal[16 * 3], 0x30 >> 2);
    EXPECT_EQ(pal[16 * 3 + 2], 0x10 >> 2);
    EXPECT_EQ(PixelsOf(b), "WXYZ");
    FreeBitmap(b);
}

TEST_F(BitmapLoad, TruncatedOrTopDownBmpGivesNothingAndKeepsNoBlock) {
    BmpLayout s;
    s.width = 5;
    s.height = 4;
    s.rows = std::string(20, 'q');
    const std::string whole = BmpFile(s);
    const unsigned before = ZORMEMTmp::Memfree();
    for (size_t cut : {size_t(54 + 500), size_t(54 + 1024 + 9), whole.size() - 4}) {
        std::string said;
        EXPECT_FALSE(LoadBytes(whole.substr(0, cut), 2, &said).isValid()) << cut;
        EXPECT_EQ(said, "");
    }
    s.height = -4; // top-down rows are not part of the format
    EXPECT_FALSE(LoadBytes(BmpFile(s), 2, nullptr).isValid());
    EXPECT_EQ(ZORMEMTmp::Memfree(), before);
    // Only the last row's padding may be missing.
    HClass<ZORBitmap> b = LoadBytes(whole.substr(0, whole.size() - 3), 2, nullptr);
    EXPECT_EQ(PixelsOf(b), std::string(20, 'q'));
    FreeBitmap(b);
}

TEST_F(BitmapLoad, ImageMagickEightBitBmpLoadsWithTheSamePixels) {
    // More than 16 colours, so that ImageMagick writes 8 bits per pixel; widths with
    // and without padding.
    for (const char* size : {"37x23", "64x40"}) {
        const std::string bmp = path("im.bmp"), rgb = path("im.rgb");
        ASSERT_EQ(std::system(("convert -size " + std::string(size) +
                               " gradient:'#10E040-#F02080' -colors 256 -type Palette -compress "
                               "None BMP3:" +
                               bmp)
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system(("convert " + bmp + " -depth 8 rgb:" + rgb).c_str()), 0);
        const std::string want = zor_test::ReadFile(rgb);
        HClass<ZORBitmap> b = ZORBitmap::Load("im.bmp", nullptr, 0);
        ASSERT_NE(b.getPtr(), nullptr) << size;
        ASSERT_EQ(size_t(b->width) * size_t(b->height) * 3, want.size());
        const uint8_t* pal = static_cast<const uint8_t*>(ZORMemHandles::GetPtr(b->attachment));
        ASSERT_NE(pal, nullptr);
        std::vector<bool> used(256);
        for (int i = 0; i < b->width * b->height; ++i) {
            const uint8_t idx = b->pixels()[i];
            used[idx] = true;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(pal[idx * 3 + k], uint8_t(want[size_t(i) * 3 + size_t(k)]) >> 2)
                    << size << " pixel " << i;
        }
        EXPECT_GT(std::count(used.begin(), used.end(), true), 16) << size;
        FreeBitmap(b);
    }
}

TEST_F(BitmapLoad, ToolBitmapsReadAlike) {
    // zorimg wrote the same picture as a BMP and in the own format during the build.
    const std::string dir = std::string(ZOR_DATA_DIR) + "/test/";
    HClass<ZORBitmap> bmp = ZORBitmap::Load((dir + "sprite.bmp").c_str(), nullptr, 0);
    HClass<ZORBitmap> pic = ZORBitmap::Load((dir + "sprite.pic").c_str(), nullptr, 0);
    ASSERT_NE(bmp.getPtr(), nullptr);
    ASSERT_NE(pic.getPtr(), nullptr);
    EXPECT_EQ(bmp->width, 64);
    EXPECT_EQ(pic->hotX, 32);
    EXPECT_EQ(pic->hotY, 32);
    EXPECT_EQ(PixelsOf(bmp), PixelsOf(pic));
    EXPECT_EQ(PixelsOf(pic).find_first_not_of('\0', 0) != std::string::npos, true);
    EXPECT_EQ(pic->pixels()[0], 0); // the transparent corner
    FreeBitmap(bmp);
    FreeBitmap(pic);
}

} // namespace
