// Drawing bitmaps: putImage transparent and opaque (and the whole-frame copy), putLetter's
// tint, getImage with reuse, put into another bitmap, PutAggregate bands, the line index,
// zoom (halving, doubling, 1:1, clipping, the line index) and attachments released.
#include <algorithm>
#include <cstring>

#include "bitmap_files.h"

namespace {

using namespace grafx_test;

class Draw : public VideoTest {
  protected:
    // A bitmap of the given size and pixels (row-major).
    HClass<ZORBitmap> Make(int w, int h, const std::string& pixels, int hotX = 0, int hotY = 0) {
        HClass<ZORBitmap> b = ZORBitmap::Create(w, h, HClass<ZORBitmap>());
        owned_.push_back(b);
        uint8_t* p = static_cast<uint8_t*>(ZORMemHandles::GetPtr(b.h));
        if (!p) {
            ADD_FAILURE() << "no bitmap";
            return b;
        }
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            p[Bitmap::HeaderSize + i] = uint8_t(pixels[i]);
        b->hotX = hotX;
        b->hotY = hotY;
        return b;
    }
    void TearDown() override {
        for (auto& b : owned_)
            FreeBitmap(b);
        VideoTest::TearDown();
    }
    static void Fill(uint8_t c) { std::memset(videoMemory, c, size_t(scrWidth) * scrHeight); }
    std::vector<HClass<ZORBitmap>> owned_;
};

TEST_F(Draw, PutImageTransparentKeepsTheFrameUnderZeros) {
    Fill(9);
    HClass<ZORBitmap> b = Make(3, 2, std::string("\x05\0\x06\0\x07\0", 6), 1, 1);
    putImage(10, 20, b, 0);
    EXPECT_EQ(Pixel(9, 19), 5);
    EXPECT_EQ(Pixel(10, 19), 9);
    EXPECT_EQ(Pixel(11, 19), 6);
    EXPECT_EQ(Pixel(9, 20), 9);
    EXPECT_EQ(Pixel(10, 20), 7);
    EXPECT_EQ(Pixel(11, 20), 9);
    putImage(10, 20, b, 2); // opaque: zeros overwrite
    EXPECT_EQ(Pixel(10, 19), 0);
    EXPECT_EQ(Pixel(11, 20), 0);
    EXPECT_EQ(Pixel(12, 20), 9);
}

TEST_F(Draw, TransparentRowsOfEveryLengthMatchAByteLoop) {
    // Rows long enough for the vector kernels, with zeros scattered, clipped at both ends.
    std::string px(100 * 3, '\0');
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = char((i * 37) % 5 == 0 ? 0 : (i * 13) % 251 + 1);
    HClass<ZORBitmap> b = Make(100, 3, px);
    for (int x : {-37, -1, 0, 5, 230, 255}) {
        for (int i = 0; i < scrWidth * scrHeight; ++i)
            videoMemory[i] = uint8_t(i * 7);
        const std::string before = Frame();
        putImage(x, 50, b, 0);
        for (int y = 49; y < 54; ++y)
            for (int fx = 0; fx < scrWidth; ++fx) {
                uint8_t want = uint8_t(before[size_t(y * scrWidth + fx)]);
                int col = fx - x, row = y - 50;
                if (col >= 0 && col < 100 && row >= 0 && row < 3 && px[size_t(row * 100 + col)])
                    want = uint8_t(px[size_t(row * 100 + col)]);
                ASSERT_EQ(Pixel(fx, y), want) << x << ": " << fx << "," << y;
            }
    }
}

TEST_F(Draw, NarrowGlyphsAtEveryEdgeMatchAByteLoop) {
    // 1 to 15 wide, tinted and transparent, near the frame's edges and corners, so that the
    // 16-byte rows and their byte fallback both run; bytes right of the glyph stay.
    for (int w = 1; w < 16; w += 2) {
        std::string px(size_t(w) * 4, '\0');
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = char(i % 3 == 1 ? 0 : 1 + int(i) % 5);
        HClass<ZORBitmap> g = Make(w, 4, px);
        for (auto [x, y] : {std::pair{0, 0}, {320 - w, 196}, {318, 198}, {-3, 50}, {100, 197}}) {
            for (int colour : {1, 77}) {
                for (int i = 0; i < scrWidth * scrHeight; ++i)
                    videoMemory[i] = uint8_t(i * 11);
                const std::string before = Frame();
                if (colour == 1)
                    putImage(x, y, HClass<Bitmap>(g.h), 0);
                else
                    putLetter(x, y, HClass<Bitmap>(g.h), uint8_t(colour));
                for (int fy = std::max(0, y - 1); fy < std::min(200, y + 5); ++fy)
                    for (int fx = std::max(0, x - 1); fx < std::min(320, x + w + 17); ++fx) {
                        uint8_t want = uint8_t(before[size_t(fy * 320 + fx)]);
                        const int col = fx - x, row = fy - y;
                        if (col >= 0 && col < w && row >= 0 && row < 4) {
                            const uint8_t v = uint8_t(px[size_t(row * w + col)]);
                            if (v) want = uint8_t(v + colour - 1);
                        }
                        ASSERT_EQ(Pixel(fx, fy), want)
                            << "w " << w << " at " << x << "," << y << ": " << fx << "," << fy;
                    }
            }
        }
    }
}

TEST_F(Draw, OpaqueFullFrameIsOneBlockAndClipsToTheRegion) {
    std::string px(320 * 200, '\0');
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = char(i % 253);
    HClass<ZORBitmap> full = Make(320, 200, px);
    putImage(0, 0, full, 2);
    EXPECT_EQ(Frame(), px);
    // A clip region with an origin: (0, 0) of the caller is frame (50 + 10, 40 + 5).
    Fill(1);
    pushClipRgn(ZORBitmap::Screen, ZORClipRgn{50, 40, 70, 48, 10, 5, 0xFFFF});
    HClass<ZORBitmap> b = Make(4, 4, std::string(16, '\x33'));
    putImage(-2, -2, b, 2); // frame columns 58 .. 61, rows 43 .. 46
    putImage(8, 0, b, 2);   // columns 68 .. 71 cut at 70; rows 45 .. 48 cut at 48
    popClipRgn(ZORBitmap::Screen);
    for (int y = 38; y < 52; ++y)
        for (int x = 48; x < 74; ++x) {
            const bool in1 = x >= 58 && x < 62 && y >= 43 && y < 47;
            const bool in2 = x >= 68 && x < 70 && y >= 45 && y < 48;
            ASSERT_EQ(Pixel(x, y), in1 || in2 ? 0x33 : 1) << x << "," << y;
        }
}

TEST_F(Draw, PutLetterTintsByColourAndIgnoresTheHotSpot) {
    Fill(7);
    HClass<ZORBitmap> g = Make(4, 1, std::string("\x01\x03\0\xFF", 4), 3, 3);
    putLetter(100, 100, g, 40);
    EXPECT_EQ(Pixel(100, 100), 40);
    EXPECT_EQ(Pixel(101, 100), 42);
    EXPECT_EQ(Pixel(102, 100), 7);
    EXPECT_EQ(Pixel(103, 100), uint8_t(0xFF + 40 - 1));
    // A long glyph row through the vector kernel.
    std::string row(40, '\x02');
    row[17] = 0;
    HClass<ZORBitmap> wide = Make(40, 1, row);
    putLetter(0, 0, wide, 200);
    EXPECT_EQ(Pixel(0, 0), 201);
    EXPECT_EQ(Pixel(17, 0), 7);
    EXPECT_EQ(Pixel(39, 0), 201);
}

TEST_F(Draw, GetImageCopiesAndReusesASamePixelCount) {
    for (int i = 0; i < scrWidth * scrHeight; ++i)
        videoMemory[i] = uint8_t(i % 241);
    HClass<Bitmap> a = getImage(5, 6, 3, 2, HClass<Bitmap>());
    ASSERT_NE(a.getPtr(), nullptr);
    EXPECT_EQ(a->width, 3);
    EXPECT_EQ(a->height, 2);
    EXPECT_EQ(a->attachmentKind(), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(a->pixels()[y * 3 + x], Pixel(5 + x, 6 + y));
    FreeBitmap(a);
    // 10 x 20 reused for 20 x 10: same block, header unchanged, pixels 20 apart.
    HClass<ZORBitmap> r = ZORBitmap::Create(10, 20, HClass<ZORBitmap>());
    r->hotX = 4;
    HClass<Bitmap> got = getImage(0, 0, 20, 10, HClass<Bitmap>(r.h));
    EXPECT_EQ(got.h, r.h);
    EXPECT_EQ(got->width, 10);
    EXPECT_EQ(got->height, 20);
    EXPECT_EQ(got->hotX, 4);
    EXPECT_EQ(got->pixels()[20 + 3], Pixel(3, 1));
    // Another pixel count: a new bitmap; the old one is freed (its 200 pixels go back).
    const unsigned before = ZORMEMTmp::Memfree();
    HClass<Bitmap> other = getImage(0, 0, 7, 7, got);
    EXPECT_GE(ZORMEMTmp::Memfree(), before + 200 - 49 - 16);
    ASSERT_NE(other.getPtr(), nullptr);
    EXPECT_EQ(other->width, 7);
    // Pixels outside the frame keep what they held.
    std::memset(other->pixels(), 0xEE, 49);
    other = getImage(318, 198, 7, 7, other);
    EXPECT_EQ(other->pixels()[0], Pixel(318, 198));
    EXPECT_EQ(other->pixels()[2], 0xEE);
    EXPECT_EQ(other->pixels()[7 * 2], 0xEE);
    FreeBitmap(other);
}

TEST_F(Draw, PutIntoABitmapOpaqueOrTransparentWithItsRegion) {
    HClass<ZORBitmap> target = Make(8, 4, std::string(32, '\x02'));
    HClass<ZORBitmap> src = Make(3, 1, std::string("\x05\0\x06", 3), 1, 0);
    src->put(ZORVector2{1, 0}, 1, target); // transparent at column 0
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target->pixels()), 8),
              "\x05\x02\x06\x02\x02\x02\x02\x02");
    src->put(ZORVector2{7, 1}, 0, target); // opaque, cut at the right edge
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target->pixels() + 8), 8),
              std::string("\x02\x02\x02\x02\x02\x02\x05\0", 8));
    // With a clip region on the target: its rectangle and origin apply.
    pushClipRgn(HClass<Bitmap>(target.h), ZORClipRgn{2, 2, 5, 4, 1, 0, 0xFFFF});
    src->put(ZORVector2{0, 1}, 0, target); // corner (-1, 1) -> target (2, 3)
    popClipRgn(HClass<Bitmap>(target.h));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target->pixels() + 24), 8),
              std::string("\x02\x02\x05\0\x06\x02\x02\x02", 8));
}

TEST_F(Draw, PutAggregateDrawsABandOfTheStrip) {
    // Three 2 x 2 frames stacked: frame k holds the value k + 1, with one 0 each.
    HClass<ZORBitmap> strip =
        Make(2, 6, std::string("\x01\x01\x01\0\x02\x02\x02\0\x03\x03\x03\0", 12), 1, 0);
    Fill(8);
    ZORBitmap::PutAggregate(11, 10, 1 * 2 * 2, 2, HClass<Bitmap>(strip.h), 1);
    EXPECT_EQ(Pixel(10, 10), 2);
    EXPECT_EQ(Pixel(11, 11), 8); // transparent
    EXPECT_EQ(Pixel(10, 12), 8); // only two rows
    ZORBitmap::PutAggregate(11, 10, 2 * 2 * 2, 2, HClass<Bitmap>(strip.h), 0);
    EXPECT_EQ(Pixel(11, 11), 0); // opaque
    EXPECT_EQ(Pixel(10, 10), 3);
    // Rows beyond the strip are not read.
    Fill(8);
    ZORBitmap::PutAggregate(11, 10, 2 * 2 * 2, 50, HClass<Bitmap>(strip.h), 0);
    EXPECT_EQ(Pixel(10, 11), 3);
    EXPECT_EQ(Pixel(10, 12), 8);
}

TEST_F(Draw, LineIndexOfThePartsRowsAndReplacedAttachments) {
    HClass<ZORBitmap> b = Make(4, 3,
                               std::string("\x05\x05\0\0"
                                           "\0\0\x05\0"
                                           "\0\0\0\0",
                                           12));
    // A palette attachment first; the index replaces it and frees its block.
    HSimple<unsigned char> pal;
    ZORMemHandles::MallocPtr(pal.h, 768);
    b->attachment = pal.h;
    b->setAttachmentKind(Bitmap::OwnPalette);
    const unsigned withPalette = ZORMEMTmp::Memfree();
    b->createLineIndexes();
    EXPECT_GE(ZORMEMTmp::Memfree(), withPalette + 768 - 3 * 4 - 16);
    ASSERT_EQ(b->attachmentKind(), Bitmap::LineIndex);
    const uint16_t* idx = static_cast<const uint16_t*>(ZORMemHandles::GetPtr(b->attachment));
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 2);
    EXPECT_EQ(idx[3], 1);
    EXPECT_EQ(idx[4], 0);
    EXPECT_EQ(idx[5], 4);
    // The three-pixel rows of the edge cases.
    HClass<ZORBitmap> c = Make(3, 2, std::string("\x05\x05\0\0\0\0", 6));
    c->createLineIndexes();
    idx = static_cast<const uint16_t*>(ZORMemHandles::GetPtr(c->attachment));
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 1);
    EXPECT_EQ(idx[2], 0);
    EXPECT_EQ(idx[3], 3);
    // A clip region replaces the index; a second index call frees the first.
    const unsigned before = ZORMEMTmp::Memfree();
    c->createLineIndexes();
    EXPECT_EQ(ZORMEMTmp::Memfree(), before);
}

class Zoom : public Draw {
  protected:
    // 64 x 64: pixel (x, y) = 1 + (x + 3 * y) % 200, with a transparent 0 where x == y.
    HClass<ZORBitmap> Sprite() {
        std::string px(64 * 64, '\0');
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                px[size_t(y * 64 + x)] = x == y ? 0 : char(1 + (x + 3 * y) % 200);
        return Make(64, 64, px);
    }
};

TEST_F(Zoom, HalfSizeTakesEverySecondPixelAndRow) {
    HClass<ZORBitmap> s = Sprite();
    Fill(250);
    s->zoom(ZORVector2{100, 50}, 0x20000, ZORBitmap::Screen);
    for (int y = 48; y < 84; ++y)
        for (int x = 98; x < 134; ++x) {
            int want = 250;
            if (x >= 100 && x < 132 && y >= 50 && y < 82) {
                const uint8_t v = s->pixels()[(y - 50) * 2 * 64 + (x - 100) * 2];
                if (v) want = v;
            }
            ASSERT_EQ(Pixel(x, y), want) << x << "," << y;
        }
}

TEST_F(Zoom, OneToOneIsATransparentPutToTheScreen) {
    HClass<ZORBitmap> s = Sprite();
    s->hotX = 5;
    s->hotY = 7;
    Fill(250);
    s->zoom(ZORVector2{30, 40}, 0x10000, ZORBitmap::Screen);
    const std::string zoomed = Frame();
    Fill(250);
    s->put(ZORVector2{30, 40}, 1, ZORBitmap::Screen);
    EXPECT_EQ(Frame(), zoomed);
    Fill(250);
    putImage(30, 40, HClass<Bitmap>(s.h), 0);
    EXPECT_EQ(Frame(), zoomed);
}

TEST_F(Zoom, DoubleSizeHotSpotClippingAndTheLineIndexAgree) {
    HClass<ZORBitmap> s = Sprite();
    // Transparent margins on every row, so that the index has something to skip.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (x < (y % 9) || x >= 64 - (y % 5)) s->pixels()[y * 64 + x] = 0;
    s->hotX = 10;
    s->hotY = 4;
    for (int pos : {0, 100, 290}) {
        Fill(250);
        s->zoom(ZORVector2{pos, pos / 2}, 0x8000, ZORBitmap::Screen);
        const std::string plain = Frame();
        // Doubling: destination (X + i, Y + j) shows source (i / 2, j / 2).
        const int X = pos - 20, Y = pos / 2 - 8;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                int want = 250;
                const int i = x - X, j = y - Y;
                if (i >= 0 && i < 128 && j >= 0 && j < 128) {
                    const uint8_t v = s->pixels()[(j / 2) * 64 + i / 2];
                    if (v) want = v;
                }
                ASSERT_EQ(Pixel(x, y), want) << pos << ": " << x << "," << y;
            }
        s->createLineIndexes();
        Fill(250);
        s->zoom(ZORVector2{pos, pos / 2}, 0x8000, ZORBitmap::Screen);
        EXPECT_EQ(Frame(), plain) << pos;
        s->releaseAttachment();
    }
    // A step of 0 draws nothing.
    Fill(250);
    s->zoom(ZORVector2{100, 100}, 0, ZORBitmap::Screen);
    EXPECT_EQ(Frame(), std::string(320 * 200, char(250)));
}

TEST_F(Zoom, EveryStepAndClipMatchesThePixelRule) {
    // Odd sizes, margins for the line index, positions cut by each edge of the frame; steps
    // that enlarge, shrink a little and shrink past what the planned rows take.
    for (int w : {37, 70}) {
        const int h = w == 37 ? 23 : 41;
        std::string px(size_t(w * h), '\0');
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x >= y % 7 && x < w - (y % 4))
                    px[size_t(y * w + x)] = char(1 + (x * 5 + y) % 97);
        px[size_t(w * h - 1)] = char(99); // the last byte, so the last row reaches it
        HClass<ZORBitmap> s = Make(w, h, px, 3, 2);
        for (bool indexed : {false, true}) {
            if (indexed) s->createLineIndexes();
            for (unsigned step :
                 {0x5000u, 0xAAAAu, 0x10001u, 0x15555u, 0x18000u, 0x1E000u, 0x28000u}) {
                const int side = int((int64_t(w) << 16) / step);
                for (const ZORVector2 pos : {ZORVector2{100, 60}, ZORVector2{-side / 2, 5},
                                             ZORVector2{300, 190}, ZORVector2{50, -h / 3}}) {
                    Fill(250);
                    s->zoom(pos, step, ZORBitmap::Screen);
                    const int64_t X = pos.x - (int64_t(3) << 16) / step;
                    const int64_t Y = pos.y - (int64_t(2) << 16) / step;
                    for (int y = 0; y < 200; ++y)
                        for (int x = 0; x < 320; ++x) {
                            int want = 250;
                            const int64_t i = x - X, j = y - Y;
                            if (i >= 0 && j >= 0) {
                                const int64_t col = (i * step) >> 16, row = (j * step) >> 16;
                                if (col < w && row < h && px[size_t(row * w + col)] != 0)
                                    want = uint8_t(px[size_t(row * w + col)]);
                            }
                            ASSERT_EQ(Pixel(x, y), want)
                                << w << " step " << step << " at " << pos.x << "," << pos.y
                                << (indexed ? " indexed" : "") << ": " << x << "," << y;
                        }
                }
            }
            if (indexed) s->releaseAttachment();
        }
    }
}

} // namespace
