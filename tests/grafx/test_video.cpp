// Video start-up, change and shut-down on the headless driver: the default names, the
// frame after init, lineOff, maxVideoMemory, the Screen bitmap and its clip region,
// modes that shrink or grow the frame, change with unchanged items, and the statistics.
#include <cstring>

#include "video_fixture.h"

namespace {

using namespace grafx_test;

// Two set-ups feed these tests. A Video test finds video already started at 320 x 200, while a
// VideoStart test has only the folder, tyr.ini and the archive and makes the start itself, so its
// WriteIni and WriteImage calls must come before the init or change that reads them. Starts and
// changes return -1 for success and 0 for failure. The tests read the engine's globals (frame, row
// table, Screen, fonts), which the fixture's TearDown shuts down again, checking that the heap is
// whole and as free as before.
class Video : public VideoTest {};
class VideoStart : public VideoEnvironment {};

TEST_F(Video, FrameIsColourOneAndRowTableCoversIt) {
    ASSERT_EQ(scrWidth, 320);
    ASSERT_EQ(scrHeight, 200);
    EXPECT_EQ(ZORVideo::graphOn, -1);
    EXPECT_EQ(Frame(), std::string(320 * 200, '\1'));
    ASSERT_NE(ZORVideo::lineOff, nullptr);
    // The table has one entry more than the frame has rows: entry 200 is 200 * 320 = 64000, the
    // offset just past the last pixel. The block may be larger than asked for, hence >=.
    EXPECT_EQ(ZORMem::GetPtrSize(ZORVideo::lineOff) >= (200 + 1) * 4u, true);
    for (int i = 0; i <= 200; ++i)
        ASSERT_EQ(ZORVideo::lineOff[i], i * 320) << i;
    // An inclusive end: the address of the last pixel, at offset 63999.
    EXPECT_EQ(ZORVideo::maxVideoMemory, videoMemory + 320 * 200 - 1);
    // The driver showed it once, in the start-up palette.
    EXPECT_EQ(headless_->refreshes, 1u);
    // The file's 8-bit components reach the driver shifted right by two, so 255 arrives as 63. The
    // driver's own record and getPalette must both agree with that.
    EXPECT_EQ(std::vector<uint8_t>(headless_->palette, headless_->palette + 768), PaletteShown());
    EXPECT_EQ(ShownPalette(), PaletteShown());
}

TEST_F(Video, ScreenBitmapIsTheFrameWithAFullRegion) {
    ZORBitmap* s = ZORBitmap::Screen.getPtr();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pixels(), videoMemory);
    EXPECT_EQ(s->width, 320);
    EXPECT_EQ(s->height, 200);
    EXPECT_EQ(s->hotX, 0);
    // A shift exists only for widths that are powers of two; 320 is not one, so it is 0.
    EXPECT_EQ(s->getWidthShift(), 0);
    ASSERT_EQ(s->attachmentKind(), Bitmap::ClipStack);
    ZORClipRgn* r = s->clipRgn();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->left, 0);
    EXPECT_EQ(r->top, 0);
    EXPECT_EQ(r->right, 320);
    EXPECT_EQ(r->bottom, 200);
    EXPECT_EQ(r->originX, 0);
    EXPECT_EQ(r->originY, 0);
    // 0xFFFF in place of a handle ends the chain of regions.
    EXPECT_EQ(r->previous, 0xFFFFu);
    // Only the region: popping it leaves no attachment.
    popClipRgn(ZORBitmap::Screen);
    EXPECT_EQ(ZORBitmap::Screen->attachmentKind(), Bitmap::NoAttachment);
}

TEST_F(VideoStart, EmptyConfigurationUsesTheDefaultNames) {
    // The driver found under its device file name MCGAKT7W.DRV in the current folder.
    ASSERT_NO_FATAL_FAILURE(WriteIni(""));
    std::string counting = zor_test::ReadFile(std::string(ZOR_TEST_DRIVERS) + "/COUNKT7W.DRV");
    ASSERT_FALSE(counting.empty());
    zor_test::WriteFile(path("MCGAKT7W.DRV"), counting);
    // The driver reports its loads through this environment variable, which outlives a test, so a
    // value left in the process must go before the count.
    unsetenv("ZOR_TESTDRV_LOADS_COUN");
    ASSERT_EQ(ZORVideo::init(nullptr, nullptr, nullptr), -1);
    EXPECT_STREQ(std::getenv("ZOR_TESTDRV_LOADS_COUN"), "1");
    // tyr.ini names no size here and the headless driver would give 320, so a width of 64 shows
    // that the copied driver was the one started.
    EXPECT_EQ(scrWidth, 64);
    EXPECT_EQ(ShownPalette(), PaletteShown());                  // standard.pal
    EXPECT_EQ(ZORFont::currentFont, ZORFont::fonts[0]);         // standard.fnt
    EXPECT_EQ(ZORVideo::shadeDark[0], uint8_t(DarkTable()[0])); // standard.DRK
    // This byte is 128, which a signed char holds as -128; the cast makes it comparable with the
    // unsigned table.
    EXPECT_EQ(ZORVideo::shadeLight[0], uint8_t(LightTable()[0]));
}

TEST_F(VideoStart, ConfiguredNamesAreUsed) {
    WriteIni("graphics=head.drv\npalette=other.pal\nfont=other.fnt\n");
    std::string pal(768, '\x40');
    WriteImage({{"other.pal", pal},
                {"other.DRK", DarkTable()},
                {"other.LHT", LightTable()},
                {"other.fnt", StandardFont()}});
    ASSERT_EQ(ZORVideo::init(nullptr, nullptr, nullptr), -1);
    // Each component 0x40 arrives as 0x40 >> 2 = 0x10. The standard palette is still in the
    // archive, but its entries differ from one another, so it could not pass.
    EXPECT_EQ(ShownPalette(), std::vector<uint8_t>(768, 0x10));
}

TEST_F(VideoStart, ConfiguredPaletteNeedsItsShadesAGivenOneDoesNot) {
    // The empty text leaves standard.LHT out of the archive. given.pal has no shade files of its
    // own name either, yet the second start succeeds because its palette is passed as an argument.
    WriteImage({{"standard.LHT", ""}, {"given.pal", PaletteFile()}});
    EXPECT_EQ(ZORVideo::init("head.drv", nullptr, nullptr), 0);
    EXPECT_EQ(ZORVideo::graphOn, 0);
    EXPECT_EQ(ZORVideo::init("head.drv", "given.pal", nullptr), -1);
}

TEST_F(VideoStart, MissingFontFailsTheStart) {
    WriteImage({{"standard.fnt", ""}});
    EXPECT_EQ(ZORVideo::init("head.drv", nullptr, nullptr), 0);
    EXPECT_EQ(ZORVideo::graphOn, 0);
}

TEST_F(VideoStart, FontFailureIsExplainedOnTheDebugChannelOnly) {
    struct Case {
        const char* data; // "" = not in the archive
        const char* why;
    };
    // "junk" is only four bytes, as long as the glyph count alone, with no room for the 256-byte
    // character map that follows it in a font file.
    for (const Case& c :
         {Case{"", "ZORVideo: font standard.fnt not found in /CDDATA/SYSTEM of the "
                   "archive\n"},
          Case{"junk", "ZORVideo: font standard.fnt in /CDDATA/SYSTEM of the archive "
                       "is not a font\n"}}) {
        // An ASSERT inside WriteImage ends only that helper; the wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(WriteImage({{"standard.fnt", c.data}}));
        zor_test::DebugCapture debug;
        auto console =
            zor_test::CaptureConsole([] { return ZORVideo::init("head.drv", nullptr, nullptr); });
        EXPECT_EQ(console.result, 0);
        EXPECT_EQ(console.out + console.err, "");
        EXPECT_EQ(debug.text(), c.why);
        // A failed start keeps what it made before failing. TearDown clears that once per test, so
        // the fonts are unloaded here between the two cases.
        ZORFont::unloadAll();
    }
}

TEST_F(VideoStart, FrameSizeComesFromTheDriverSettings) {
    WriteIni("VideoWidth=64\nVideoHeight=48\n");
    StartVideo();
    EXPECT_EQ(scrWidth, 64);
    EXPECT_EQ(scrHeight, 48);
    EXPECT_EQ(ZORBitmap::Screen->getWidthShift(), 6);
    EXPECT_EQ(ZORVideo::lineOff[48], 64 * 48);
}

TEST_F(VideoStart, SmallerModeKeepsTheFrameLargerMovesIt) {
    WriteIni("VideoWidth=320\nVideoHeight=200\n");
    StartVideo();
    uint8_t* first = videoMemory;
    WriteIni("VideoWidth=160\nVideoHeight=100\n");
    // The pointer value -1 means "leave this item as it is". Naming the driver makes change take
    // up the new size in tyr.ini.
    ASSERT_EQ(ZORVideo::change("head.drv", reinterpret_cast<const char*>(-1),
                               reinterpret_cast<const char*>(-1)),
              -1);
    EXPECT_EQ(videoMemory, first);
    EXPECT_EQ(scrWidth, 160);
    EXPECT_EQ(ZORBitmap::Screen->width, 160);
    EXPECT_EQ(ZORBitmap::Screen->clipRgn()->right, 160);
    EXPECT_EQ(ZORVideo::lineOff[100], 160 * 100);
    EXPECT_EQ(ZORVideo::maxVideoMemory, videoMemory + 160 * 100 - 1);
    // Back to the first size: the block still holds it.
    WriteIni("VideoWidth=200\nVideoHeight=160\n");
    ASSERT_EQ(ZORVideo::change("head.drv", reinterpret_cast<const char*>(-1),
                               reinterpret_cast<const char*>(-1)),
              -1);
    // 200 x 160 needs 32000 bytes: more than the 16000 of the mode before, but within the 64000 of
    // the first one. The block therefore keeps its full size when the mode shrinks.
    EXPECT_EQ(videoMemory, first);
    WriteIni("VideoWidth=640\nVideoHeight=480\n");
    ASSERT_EQ(ZORVideo::change("head.drv", reinterpret_cast<const char*>(-1),
                               reinterpret_cast<const char*>(-1)),
              -1);
    // 307200 bytes no longer fit, so the frame moves and a pointer saved earlier, such as first,
    // must not be used for drawing any more.
    EXPECT_NE(videoMemory, first);
    EXPECT_EQ(ZORBitmap::Screen->pixels(), videoMemory);
    EXPECT_EQ(ZORVideo::lineOff[480], 640 * 480);
    // One region on the Screen after every relink.
    ZORClipRgn* r = ZORBitmap::Screen->clipRgn();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->right, 640);
    EXPECT_EQ(r->previous, 0xFFFFu);
}

TEST_F(Video, ChangeWithNothingChangedResendsThePalette) {
    Headless h;
    const uint32_t calls = h->paletteCalls;
    std::memset(videoMemory, 7, 10);
    const unsigned short font = ZORFont::currentFont.h;
    // Cleared so that the check below can tell whether change selects the font again.
    ZORFont::currentFont = HClass<Fonts>();
    const char* same = reinterpret_cast<const char*>(-1);
    ASSERT_EQ(ZORVideo::change(same, same, same), -1);
    EXPECT_EQ(h->paletteCalls, calls + 1);
    EXPECT_EQ(ZORFont::currentFont.h, font);
    EXPECT_EQ(Pixel(0, 0), 7); // no clearing, no refresh
    EXPECT_EQ(h->refreshes, 1u);
    EXPECT_EQ(ZORFont::nFonts, 1);
}

TEST_F(Video, ChangeLoadsANewFontIntoAFurtherSlot) {
    // Null, unlike -1, loads the font again even though it is the same file, and the current font
    // stays the one in the first slot.
    ASSERT_EQ(ZORVideo::change(reinterpret_cast<const char*>(-1), nullptr, nullptr), -1);
    EXPECT_EQ(ZORFont::nFonts, 2);
    EXPECT_EQ(ZORFont::currentFont, ZORFont::fonts[0]);
}

TEST_F(Video, DeinitGoesBackToTheLoadState) {
    ZORVideo::deinit();
    EXPECT_EQ(ZORVideo::graphOn, 0);
    EXPECT_EQ(videoMemory, nullptr);
    EXPECT_EQ(ZORVideo::lineOff, nullptr);
    EXPECT_EQ(ZORVideo::shadeDark, nullptr);
    EXPECT_EQ(ZORVideo::shadeLight, nullptr);
    EXPECT_FALSE(ZORBitmap::Screen.isValid());
    EXPECT_FALSE(polyBuffer.isValid());
    EXPECT_FALSE(ZORFont::fonts.isValid());
    EXPECT_EQ(ZORFont::nFonts, 0);
    EXPECT_FALSE(ZORFont::currentFont.isValid());
    // Still readable after the shut-down because the fixture's Headless holds its own reference to
    // the driver module.
    EXPECT_EQ(headless_->videoModeOn, 0);
    EXPECT_EQ(refresh, nullptr);
    // A second deinit does nothing.
    ZORVideo::deinit();
}

TEST_F(VideoStart, GraphicsDataWithoutADriver) {
    EXPECT_EQ(initGraphicsData(), -1);
    ASSERT_NE(polyBuffer.getPtr(), nullptr);
    EXPECT_EQ(ZORMem::GetPtrSize(polyBuffer.getPtr()) >= 6144u, true);
    ASSERT_NE(gouraudBuffer.getPtr(), nullptr);
    EXPECT_EQ(videoMemory, nullptr);
    EXPECT_EQ(ZORVideo::graphOn, 0);
    deinitGraphics();
    EXPECT_FALSE(polyBuffer.isValid());
    EXPECT_FALSE(gouraudBuffer.isValid());
}

TEST_F(VideoStart, StatisticsAreZeroedAndCopiedInOrder) {
    ZORVideoStatistics s;
    // A filler other than zero, so that the zeros below can only come from getStat.
    std::memset(&s, 0xAB, sizeof s);
    ZORVideo::initStat();
    ZORVideo::getStat(&s);
    const uint32_t* c = reinterpret_cast<const uint32_t*>(&s);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c[i], 0u) << i;
    // The record's order: zoom, rotate, scale (calls, steps), reserved, side fill.
    static_assert(offsetof(ZORVideoStatistics, zoomCalls) == 0 &&
                      offsetof(ZORVideoStatistics, rotateSteps) == 12 &&
                      offsetof(ZORVideoStatistics, reserved) == 24 &&
                      offsetof(ZORVideoStatistics, sideFillSteps) == 28,
                  "statistics order");
}

TEST(WidthShift, Rule) {
    const struct {
        int width;
        // A power of two gives its exponent, so 512 gives 9, and other widths give 0. Width 1 also
        // gives 0, so a shift of 0 does not tell the two apart; width 0 gives 31.
        unsigned char shift;
    } cases[] = {{0, 31}, {1, 0}, {2, 1}, {3, 0}, {64, 6}, {320, 0}, {512, 9}, {1 << 30, 30}};
    for (auto& c : cases)
        EXPECT_EQ(widthShift(c.width), c.shift) << c.width;
}

TEST_F(Video, ClipRegionsStackOnABitmap) {
    HClass<ZORBitmap> b = ZORBitmap::Create(16, 8, HClass<ZORBitmap>());
    ASSERT_NE(b.getPtr(), nullptr);
    EXPECT_EQ(b->attachment, 0xFFFF);
    // The 0x1234 is a made-up handle: the push must replace it with the real link, here the end
    // mark.
    pushClipRgn(b, ZORClipRgn{1, 2, 3, 4, 5, 6, 0x1234});
    pushClipRgn(b, ZORClipRgn{7, 8, 9, 10, 11, 12, 0});
    ASSERT_EQ(b->attachmentKind(), Bitmap::ClipStack);
    ZORClipRgn* top = b->clipRgn();
    EXPECT_EQ(top->left, 7);
    EXPECT_EQ(top->originY, 12);
    // Regions are linked by handle, not by pointer: the top one names the one below, and popping
    // makes that same handle the bitmap's attachment again.
    const unsigned short first = uint16_t(top->previous);
    ASSERT_NE(first, 0xFFFF);
    auto* below = static_cast<ZORClipRgn*>(ZORMemHandles::GetPtr(first));
    EXPECT_EQ(below->left, 1);
    EXPECT_EQ(below->previous, 0xFFFFu); // the caller's previous is not copied
    popClipRgn(b);
    EXPECT_EQ(b->attachment, first);
    EXPECT_EQ(b->clipRgn()->right, 3);
    popClipRgn(b);
    EXPECT_EQ(b->attachment, 0xFFFF);
    EXPECT_EQ(b->attachmentKind(), Bitmap::NoAttachment);
    popClipRgn(b); // nothing left: harmless
    EXPECT_EQ(b->attachmentKind(), Bitmap::NoAttachment);
    HAny<void>(b.h).release();
}

TEST_F(Video, PushReleasesAnotherKindOfAttachment) {
    HClass<ZORBitmap> b = ZORBitmap::Create(4, 4, HClass<ZORBitmap>());
    HAny<void> table;
    ZORMemHandles::MallocPtr(table.h, 16);
    // The bitmap owns the table from here on, so the test does not free it itself.
    b->attachment = table.h;
    b->setAttachmentKind(Bitmap::LineIndex);
    const int frees = ZORMem::FreeCount;
    pushClipRgn(b, ZORClipRgn{0, 0, 4, 4, 0, 0, 0});
    EXPECT_EQ(ZORMem::FreeCount, frees + 1); // the line index went
    EXPECT_EQ(b->attachmentKind(), Bitmap::ClipStack);
    // The old handle must not become the link, since a later pop would then take a line index for
    // a region.
    EXPECT_EQ(b->clipRgn()->previous, 0xFFFFu);
    // The region goes first, while the bitmap that holds its handle still exists.
    b->releaseAttachment();
    HAny<void>(b.h).release();
}

} // namespace
