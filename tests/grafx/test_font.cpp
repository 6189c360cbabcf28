// Fonts: advances of unmapped characters and tabs, the line height of put, getWidth and
// getHeight, countVisibleChars and countVisibleWords on the edge-case texts, slots
// (unload, the last slot shrinking, reuse, getFont), putFormatEx's anchors, shadows and
// font slots, the glyph count limit, the error report for a glyph that cannot load or is
// larger than a glyph may be, and the widths of texts too wide for an int.
#include <climits>
#include <csignal>
#include <cstring>

#include "bitmap_files.h"

namespace {

using namespace grafx_test;
using zor_test::StdoutCapture;

// Every letter a..z is 4 wide and 6 high (value 1 in its first column, 2 elsewhere),
// the space 2 x 1 (empty), 'T' 5 x 9; nothing else has a glyph.
std::string MetricFont() {
    std::vector<Glyph> glyphs;
    std::vector<std::pair<unsigned char, int>> map;
    for (char c = 'a'; c <= 'z'; ++c) {
        std::string px(24, '\2');
        for (int y = 0; y < 6; ++y)
            px[size_t(y) * 4] = '\1';
        glyphs.push_back({4, 6, px});
        map.push_back({static_cast<unsigned char>(c), int(glyphs.size())});
    }
    glyphs.push_back({2, 1, std::string(2, '\0')});
    map.push_back({' ', int(glyphs.size())});
    glyphs.push_back({5, 9, std::string(45, '\1')});
    map.push_back({'T', int(glyphs.size())});
    return FontFile(glyphs, map);
}

class Font : public VideoTest {
  protected:
    void SetUp() override {
        VideoTest::SetUp();
        WriteImage({{"metric.fnt", MetricFont()}});
        metric_ = ZORFont::load("metric.fnt", "/CDDATA/SYSTEM");
        ASSERT_EQ(metric_, 1);
        ZORFont::setFont(metric_);
    }
    static void Fill(uint8_t c) { std::memset(videoMemory, c, size_t(scrWidth) * scrHeight); }
    int metric_ = -1;
};

TEST_F(Font, AdvancesOfGlyphsUnmappedCharactersAndTabs) {
    EXPECT_EQ(ZORFont::getWidth("ab"), 8);
    EXPECT_EQ(ZORFont::getWidth("a b"), 10);
    EXPECT_EQ(ZORFont::getWidth("A"), 3);  // no glyph in this font
    EXPECT_EQ(ZORFont::getWidth("\t"), 9); // tab without glyph
    EXPECT_EQ(ZORFont::getWidth("a\xE9!"), 10);
    EXPECT_EQ(ZORFont::getWidth("abc\nde"), 12);
    EXPECT_EQ(ZORFont::getWidth("ab\nxyzw"), 16);
    EXPECT_EQ(ZORFont::getWidth(""), 0);
    EXPECT_EQ(ZORFont::getHeight(""), 0);
    EXPECT_EQ(ZORFont::getHeight("AB!"), 0);
    EXPECT_EQ(ZORFont::getHeight("a b"), 6);
    EXPECT_EQ(ZORFont::getHeight("aT"), 9);
}

TEST_F(Font, PutDrawsGlyphsTintedAndMovesDownByTheTallestPlusOne) {
    Fill(200);
    ZORFont::put(10, 20, "ab\nT", 40);
    // 'a' at (10, 20): first column colour 40, the rest 41.
    EXPECT_EQ(Pixel(10, 20), 40);
    EXPECT_EQ(Pixel(11, 20), 41);
    EXPECT_EQ(Pixel(14, 25), 40); // 'b'
    EXPECT_EQ(Pixel(18, 20), 200);
    // H = 1 + 9 (the 'T' of the second line counts): 'T' starts at (10, 30).
    EXPECT_EQ(Pixel(10, 29), 200);
    EXPECT_EQ(Pixel(10, 30), 40);
    EXPECT_EQ(Pixel(14, 38), 40);
    EXPECT_EQ(Pixel(15, 30), 200);
    // Unmapped characters advance 3, tabs 9, and draw nothing.
    Fill(200);
    ZORFont::put(0, 0, "!\ta", 7);
    EXPECT_EQ(Pixel(11, 0), 200);
    EXPECT_EQ(Pixel(12, 0), 7);
    // A null text draws nothing.
    ZORFont::put(0, 0, nullptr, 7);
}

TEST_F(Font, CountVisibleCharsOfTheEdgeCaseTexts) {
    int count = -1;
    EXPECT_EQ(ZORFont::countVisibleChars("hello", count, 1000), nullptr);
    EXPECT_EQ(count, 5);
    const char* text = "hi\nthere";
    EXPECT_EQ(ZORFont::countVisibleChars(text, count, 1000), text + 3);
    EXPECT_EQ(count, 2);
    // Exactly maxWidth wide fits; one pixel less cuts before the last character.
    EXPECT_EQ(ZORFont::countVisibleChars("abc", count, 12), nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ZORFont::countVisibleChars(text + 3, count, 11), text + 5);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ZORFont::countVisibleChars(nullptr, count, 10), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(Font, CountVisibleWordsBreaksAfterWholeWords) {
    const char* text = "one two three";
    // "one two th" is 4 * 8 + 2 * 2 = 36 wide, "one two thr" 40.
    ASSERT_EQ(ZORFont::getWidth("one two th"), 36);
    int count = -1;
    for (int width : {36, 39}) {
        EXPECT_EQ(ZORFont::countVisibleWords(text, count, width), text + 8) << width;
        EXPECT_EQ(count, 7);
    }
    // The space itself overflows: the line ends before it and the space is dropped.
    EXPECT_EQ(ZORFont::countVisibleWords(text, count, 13), text + 4);
    EXPECT_EQ(count, 3);
    // One long word is cut where it overflows, also after a leading space.
    const char* word = "abcdefgh";
    EXPECT_EQ(ZORFont::countVisibleWords(word, count, 10), word + 2);
    EXPECT_EQ(count, 2);
    const char* lead = " abcdefgh";
    EXPECT_EQ(ZORFont::countVisibleWords(lead, count, 10), lead + 3); // 2 + 4 + 4 fit
    EXPECT_EQ(count, 3);
    // Fits whole; newline ends the line.
    EXPECT_EQ(ZORFont::countVisibleWords(text, count, 1000), nullptr);
    EXPECT_EQ(count, 13);
    const char* two = "ab cd\nef";
    EXPECT_EQ(ZORFont::countVisibleWords(two, count, 1000), two + 6);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(ZORFont::countVisibleWords(nullptr, count, 10), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(Font, UnloadShrinksOnlyTheLastSlotAndLoadReusesAFreeOne) {
    ASSERT_EQ(ZORFont::load("metric.fnt", "/CDDATA/SYSTEM"), 2);
    ASSERT_EQ(ZORFont::load("metric.fnt", "/CDDATA/SYSTEM"), 3);
    ASSERT_EQ(ZORFont::nFonts, 4);
    ZORFont::setFont(3);
    EXPECT_EQ(ZORFont::getFont(), 3);
    // A middle slot: the table keeps its size, slot 0's font becomes current.
    ZORFont::unload(2);
    EXPECT_EQ(ZORFont::nFonts, 4);
    EXPECT_EQ(ZORFont::currentFont.h, ZORFont::fonts[0].h);
    EXPECT_EQ(ZORFont::fonts[2].h, ZORMemHandles::Null);
    EXPECT_EQ(ZORFont::findFree(), 2);
    EXPECT_EQ(ZORFont::findFree(), 2); // not reserved
    EXPECT_EQ(ZORFont::load("metric.fnt", "/CDDATA/SYSTEM"), 2);
    // The last slot goes, exactly one even when the one before is free.
    ZORFont::unload(2);
    ZORFont::unload(3);
    EXPECT_EQ(ZORFont::nFonts, 3);
    EXPECT_GE(ZORMem::GetPtrSize(ZORFont::fonts.getPtr()), 3 * sizeof(HClass<Fonts>));
    EXPECT_TRUE(ZORMem::IsSwapable(HAny<void>(ZORFont::fonts.h)));
    // Slot 0: no current font afterwards; getFont then finds the first empty slot.
    ZORFont::unload(0);
    EXPECT_FALSE(ZORFont::currentFont.isValid());
    EXPECT_EQ(ZORFont::getFont(), 0);
    ZORFont::unload(2);
    ZORFont::unload(1);
    EXPECT_EQ(ZORFont::nFonts, 1);
    ZORFont::setFont(5); // outside the table: nothing changes
    EXPECT_EQ(ZORFont::getFont(), 0);
    ZORFont::unload(0);
    EXPECT_EQ(ZORFont::nFonts, 0);
    EXPECT_FALSE(ZORFont::fonts.isValid());
    EXPECT_EQ(ZORFont::getFont(), -1);
}

TEST_F(Font, UnloadGivesBackEveryBlock) {
    const unsigned before = ZORMEMTmp::Memfree();
    ASSERT_EQ(ZORFont::load("metric.fnt", "/CDDATA/SYSTEM"), 2);
    ZORFont::unload(2);
    EXPECT_EQ(ZORMEMTmp::Memfree(), before);
}

TEST_F(Font, PutFormatExAnchorsAndFontSlot) {
    // 'T' x 2 is 10 wide and 9 high; with format 0x10 the box is 7 high.
    struct Case {
        unsigned char format;
        int x0, y0;
    };
    const Case cases[] = {
        {0, 100, 50},
        {3, 100, 50},
        {1, 100 - 4, 50 - 4},
        {2, 100 - 10 + 1, 50},
        {0x11, 100 - 4, 50 - 3}, // 7 high
        {0x61, 100 - 5, 50 - 5}, // 11 x 10: grown, no shadow
    };
    for (const Case& c : cases) {
        Fill(200);
        ZORFont::putFormatEx(100, 50, "TT", c.format, 30, 77, -1);
        // The text's top-left pixel, and nothing of it left of or above that.
        EXPECT_EQ(Pixel(c.x0, c.y0), 30) << int(c.format);
        EXPECT_EQ(Pixel(c.x0 - 1, c.y0), 200) << int(c.format);
        EXPECT_EQ(Pixel(c.x0, c.y0 - 1), 200) << int(c.format);
        int shadow = 0;
        for (int i = 0; i < 320 * 200; ++i)
            shadow += videoMemory[i] == 77;
        EXPECT_EQ(shadow, 0) << int(c.format);
    }
    // Shadows: one pixel right and down, or left and up, in the shadow colour.
    Fill(200);
    ZORFont::putFormat(100, 50, "T", 30, 0x20);
    EXPECT_EQ(Pixel(105, 59), 1); // putFormat's shadow colour is 1
    EXPECT_EQ(Pixel(104, 58), 30);
    Fill(200);
    ZORFont::putFormatEx(100, 50, "T", 0x40, 30, 77, -1);
    EXPECT_EQ(Pixel(99, 49), 77);
    EXPECT_EQ(Pixel(104, 58), 30);
    EXPECT_EQ(Pixel(103, 49), 77);
    EXPECT_EQ(Pixel(104, 49), 200);
    // Font slot 0 (the start-up font: 'A' 3 x 5 of 1s) for one call only.
    Fill(200);
    ZORFont::putFormatEx(10, 10, "A", 0, 30, 77, 0);
    EXPECT_EQ(Pixel(12, 14), 30);
    EXPECT_EQ(Pixel(13, 10), 200);
    EXPECT_EQ(ZORFont::getFont(), metric_);
}

TEST_F(Font, CentringTheEdgeCaseBox) {
    // A text 10 wide and 8 high centred on (100, 50) starts at (96, 46); right-aligned at
    // x = 100 it starts at x = 91.
    WriteImage({{"box.fnt", FontFile({{10, 8, std::string(80, '\1')}}, {{'#', 1}})}});
    const int slot = ZORFont::load("box.fnt", "/CDDATA/SYSTEM");
    ASSERT_GE(slot, 0);
    Fill(200);
    ZORFont::putFormatEx(100, 50, "#", 1, 30, 77, slot);
    EXPECT_EQ(Pixel(96, 46), 30);
    EXPECT_EQ(Pixel(95, 46), 200);
    EXPECT_EQ(Pixel(96, 45), 200);
    EXPECT_EQ(Pixel(105, 53), 30);
    EXPECT_EQ(Pixel(106, 53), 200);
    Fill(200);
    ZORFont::putFormatEx(100, 50, "#", 2, 30, 77, slot);
    EXPECT_EQ(Pixel(91, 50), 30);
    EXPECT_EQ(Pixel(90, 50), 200);
    EXPECT_EQ(Pixel(100, 50), 30);
    EXPECT_EQ(Pixel(101, 50), 200);
}

TEST_F(Font, PlateAndOutlineCoverTheBoxAroundTheText) {
    // "TT" is 10 x 9: plate and outline cover columns x0 - 2 .. x0 + 10 and rows
    // y0 - 2 .. y0 + 10 (W + 3 wide, Hh + 4 high).
    for (unsigned char format : {0x08, 0x04, 0x0C}) {
        Fill(200);
        ZORFont::putFormatEx(100, 50, "TT", format, 30, 77, -1);
        for (int y = 46; y < 63; ++y)
            for (int x = 96; x < 113; ++x) {
                const bool box = x >= 98 && x <= 110 && y >= 48 && y <= 60;
                const bool edge = box && (x == 98 || x == 110 || y == 48 || y == 60);
                const bool text = x >= 100 && x < 110 && y >= 50 && y < 59;
                int want = 200;
                if (box && (format & 0x08)) want = 1;
                if (edge && (format & 0x04)) want = 30;
                if (text) want = 30;
                ASSERT_EQ(Pixel(x, y), want) << int(format) << ": " << x << "," << y;
            }
    }
    // A two-line text overflows the plate downward (the box is one line high).
    Fill(200);
    ZORFont::putFormatEx(100, 50, "T\nT", 0x08, 30, 77, -1);
    EXPECT_EQ(Pixel(100, 60), 30);
    EXPECT_EQ(Pixel(99, 61), 200);
}

TEST_F(Font, MoreThan256GlyphsIsNotAFont) {
    std::string file = U32(257) + std::string(256, '\1') + BitmapFile({1, 1, "\1"});
    WriteImage({{"big.fnt", file}});
    const unsigned before = ZORMEMTmp::Memfree();
    const int slots = ZORFont::nFonts;
    EXPECT_EQ(ZORFont::load("big.fnt", "/CDDATA/SYSTEM"), -1);
    EXPECT_EQ(ZORFont::findFree(), slots); // the slot is left free (and at the end)
    EXPECT_LE(ZORMEMTmp::Memfree(), before);
    // A missing file is no font either.
    EXPECT_EQ(ZORFont::load("none.fnt", "/CDDATA/SYSTEM"), -1);
}

void Continue(int) {
    ZORError::GoingDown = false;
}

TEST_F(Font, AGlyphThatCannotLoadIsReportedAndSkipped) {
    // Two glyphs, the second cut inside its height: report code 2 for entry 1.
    std::string file = U32(2) + std::string(256, '\0') + BitmapFile({2, 1, "\1\1"}) + U32(3);
    file[4 + 'x'] = 1;
    file[4 + 'y'] = 2;
    WriteImage({{"cut.fnt", file}});
    auto old = std::signal(SIGTRAP, Continue);
    ZORSystem::IsNT = true; // the fatal stop breaks into a debugger that continues
    StdoutCapture cap;
    const int slot = ZORFont::load("cut.fnt", "/CDDATA/SYSTEM");
    const std::string said = cap.text();
    ZORSystem::IsNT = false;
    std::signal(SIGTRAP, old);
    ZORError::NError = 0;
    EXPECT_EQ(said,
              "ERROR: data is corrupt\nunable to load font entry 1.\n\nFile: font, Line: 249\n");
    ASSERT_GE(slot, 0);
    ZORFont::setFont(slot);
    // The missing glyph draws nothing and advances nothing.
    EXPECT_EQ(ZORFont::getWidth("xyx"), 4);
    Fill(200);
    ZORFont::put(0, 0, "yx", 5);
    EXPECT_EQ(Pixel(0, 0), 5);
    EXPECT_EQ(Pixel(2, 0), 200);
}

TEST_F(Font, GlyphsLargerThanTheLimitAreReportedAndLeftOut) {
    // Entry 0 is 2^24 x 0, entry 1 one column too wide, entry 2 the largest glyph there
    // may be, entry 3 one row too high: 0, 1 and 3 are reported; 2 and 4 load. A refused
    // size is passed over as the bitmap reader passes over one, the next glyph after it.
    const int most = ZORFont::MaxGlyphSide;
    std::string file = U32(5) + std::string(256, '\0') + U32(1u << 24) + U32(0) +
                       U32(uint32_t(most + 1)) + U32(1) +
                       BitmapFile({most, 2, std::string(size_t(most) * 2, '\1')}) + U32(1) +
                       U32(uint32_t(most + 1)) + BitmapFile({2, 1, "\1\1"});
    for (int c = 0; c < 5; ++c)
        file[size_t(4 + 'a') + size_t(c)] = char(c + 1);
    WriteImage({{"wide.fnt", file}});
    auto old = std::signal(SIGTRAP, Continue);
    ZORSystem::IsNT = true;
    StdoutCapture cap;
    const int slot = ZORFont::load("wide.fnt", "/CDDATA/SYSTEM");
    const std::string said = cap.text();
    ZORSystem::IsNT = false;
    std::signal(SIGTRAP, old);
    ZORError::NError = 0;
    EXPECT_NE(said.find("unable to load font entry 0."), std::string::npos) << said;
    EXPECT_NE(said.find("unable to load font entry 1."), std::string::npos) << said;
    EXPECT_EQ(said.find("unable to load font entry 2."), std::string::npos) << said;
    EXPECT_NE(said.find("unable to load font entry 3."), std::string::npos) << said;
    ASSERT_GE(slot, 0);
    ZORFont::setFont(slot);
    EXPECT_EQ(ZORFont::getWidth("abd"), 0);
    EXPECT_EQ(ZORFont::getWidth("c"), most);
    EXPECT_EQ(ZORFont::getHeight("c"), 2);
    EXPECT_EQ(ZORFont::getWidth("e"), 2);
}

TEST_F(Font, WidthsOfTextsWiderThanAnIntDoNotOverflow) {
    // 2^21 glyphs 1024 wide make 2^31 pixels, one more than an int holds.
    const int most = ZORFont::MaxGlyphSide;
    std::string file =
        U32(1) + std::string(256, '\0') + BitmapFile({most, 1, std::string(size_t(most), '\1')});
    file[4 + 'w'] = 1;
    WriteImage({{"w.fnt", file}});
    const int slot = ZORFont::load("w.fnt", "/CDDATA/SYSTEM");
    ASSERT_GE(slot, 0);
    ZORFont::setFont(slot);
    const size_t n = size_t(1) << 21;
    const std::string text(n, 'w');
    EXPECT_EQ(ZORFont::getWidth(text.c_str()), INT_MAX);
    EXPECT_EQ(ZORFont::getWidth(text.c_str() + 1), int(n - 1) * most);
    int count = -1;
    EXPECT_EQ(ZORFont::countVisibleChars(text.c_str(), count, INT_MAX), text.c_str() + n - 1);
    EXPECT_EQ(count, int(n - 1));
    EXPECT_EQ(ZORFont::countVisibleWords(text.c_str(), count, INT_MAX), text.c_str() + n - 1);
    EXPECT_EQ(count, int(n - 1));
    // Drawing it (right-aligned at the right edge too) touches only the first row.
    Fill(200);
    ZORFont::put(0, 0, text.c_str(), 5);
    ZORFont::putFormatEx(scrWidth - 1, 2, text.c_str(), 2, 6, 1, slot);
    for (int x : {0, scrWidth / 2, scrWidth - 1}) {
        EXPECT_EQ(Pixel(x, 0), 5) << x;
        EXPECT_EQ(Pixel(x, 1), 200) << x;
        EXPECT_EQ(Pixel(x, 2), 6) << x;
        EXPECT_EQ(Pixel(x, 3), 200) << x;
    }
}

} // namespace
