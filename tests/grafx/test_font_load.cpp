// Loading fonts into the font table: the record, the glyph bitmaps, free slots, the
// start-up font of ZORVideo::init, and a glyph that cannot be loaded.
#include <unistd.h>

#include "video_fixture.h"

namespace {

using namespace grafx_test;

class FontLoad : public VideoEnvironment {
  protected:
    void TearDown() override {
        ZORFont::unloadAll();
        VideoEnvironment::TearDown();
    }
    // A font file in the archive, loaded by name.
    int Load(const std::string& bytes) {
        WriteImage({{"t.fnt", bytes}});
        return ZORFont::load("t.fnt", "/CDDATA/SYSTEM");
    }
};

TEST_F(FontLoad, RecordAndGlyphsFromTheFile) {
    ASSERT_EQ(Load(FontFile({{2, 3, "abcdef"}, {1, 1, "z"}}, {{'x', 2}, {'y', 1}})), 0);
    ASSERT_EQ(ZORFont::nFonts, 1);
    HClass<Fonts> font = ZORFont::fonts[0];
    Fonts* f = font.getPtr();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->glyphCount, 2u);
    EXPECT_EQ(f->charMap[int('x')], 2);
    EXPECT_EQ(f->charMap[int('y')], 1);
    EXPECT_EQ(f->charMap[int('a')], 0);
    Bitmap* g = f->glyphs[0].getPtr();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->width, 2);
    EXPECT_EQ(g->height, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g->pixels()), 6), "abcdef");
    EXPECT_TRUE(ZORMem::IsSwapable(HAny<void>(f->glyphs[1].h)));
    EXPECT_TRUE(ZORMem::IsSwapable(HAny<void>(font.h)));
    EXPECT_TRUE(ZORMem::IsSwapable(HAny<void>(ZORFont::fonts.h)));
    EXPECT_FALSE(f->glyphs[2].isValid());
    // Loading does not make it current.
    EXPECT_FALSE(ZORFont::currentFont.isValid());
}

TEST_F(FontLoad, FreeSlotsAreFoundAndAdded) {
    EXPECT_EQ(ZORFont::findFree(), 0);
    EXPECT_EQ(ZORFont::nFonts, 1);
    EXPECT_EQ(ZORFont::findFree(), 0); // not reserved
    ASSERT_EQ(Load(StandardFont()), 0);
    ASSERT_EQ(Load(StandardFont()), 1);
    ASSERT_EQ(Load(StandardFont()), 2);
    EXPECT_EQ(ZORFont::nFonts, 3);
    // A slot whose handle designates nothing is free and reused first.
    HClass<Fonts> middle = ZORFont::fonts[1];
    Fonts* f = middle.getPtr();
    for (unsigned k = 0; k < f->glyphCount; ++k)
        HAny<void>(f->glyphs[k].h).release();
    ZORMemHandles::FreePtr(middle.h);
    EXPECT_EQ(ZORFont::findFree(), 1);
    EXPECT_EQ(Load(StandardFont()), 1);
    EXPECT_EQ(ZORFont::nFonts, 3);
}

TEST_F(FontLoad, NoFileNoFont) {
    EXPECT_EQ(ZORFont::load("missing.fnt", "/CDDATA/SYSTEM"), -1);
    EXPECT_EQ(ZORFont::load(HClass<ZORFile>()), -1);
}

TEST_F(FontLoad, StartUpMakesSlotZeroCurrent) {
    StartVideo();
    EXPECT_EQ(ZORFont::nFonts, 1);
    EXPECT_EQ(ZORFont::currentFont, ZORFont::fonts[0]);
    EXPECT_EQ(ZORFont::currentFont->glyphs[1]->width, 4);
}

// The report's fatal stop waits five seconds on the platform clock: let it pass quickly.
uint64_t FastClock() {
    static uint64_t now = 0;
    return now += 100000000ull;
}

TEST_F(FontLoad, BrokenGlyphIsReported) {
    // Two glyphs announced, the file ends inside the second one's header.
    std::string bytes = FontFile({{1, 1, "a"}}, {{'a', 1}});
    bytes[0] = 2;
    bytes += "\x01\x00";
    EXPECT_EXIT(
        {
            zor_platform::SetClock(FastClock);
            dup2(2, 1);
            Load(bytes);
        },
        ::testing::ExitedWithCode(1),
        "ERROR: data is corrupt\nunable to load font entry 1\\.\n\nFile: font, Line: 249");
}

} // namespace
