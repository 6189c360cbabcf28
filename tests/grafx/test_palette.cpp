// Palettes, shade tables and effects on the headless driver: the gamma offset, slot
// checks, short files, the DRK and LHT names, fades on a replaced clock, the shake, and
// the shaded bar and image under a clip region.
#include <cstring>
#include <vector>

#include "video_fixture.h"

namespace {

using namespace grafx_test;

// Restores the two settings these tests change outside the fixture, the platform clock and the
// gamma correction, so neither leaks into a later test. Tests compare either the bytes that
// reached the headless driver or ShownPalette(); the two can differ, as after a fade out.
class Palette : public VideoTest {
  protected:
    void TearDown() override {
        zor_platform::SetClock(nullptr);
        ZORVideo::SetGammaCorrection(1.0f);
        VideoTest::TearDown();
    }
    // The driver's palette after sending slot `slot`.
    std::vector<uint8_t> Sent(unsigned slot) {
        // Sending replaces what the driver holds, so anything to be checked about its earlier
        // palette must be read before this call. The result is a copy and survives later sends.
        ZORVideo::setPalette(slot);
        return std::vector<uint8_t>(headless_->palette, headless_->palette + 768);
    }
};

TEST_F(Palette, GammaOffsetClampsAndTruncates) {
    // The expected values fit byte / 4 plus 32 * (gamma - 1), held to 0 .. 63 and truncated: 130
    // at 1.1 gives 32.5 + 3.2 = 35.7, stored as 35; 4 at 0.9 gives 1 - 3.2, stored as 0; 255 at
    // 1.5 gives 79.75, stored as 63.
    const struct {
        unsigned char byte;
        float gamma;
        uint8_t stored;
    } cases[] = {{255, 1.0f, 63}, {255, 1.5f, 63}, {0, 0.5f, 0},    {130, 1.1f, 35},
                 {130, 1.0f, 32}, {4, 0.9f, 0},    {128, 1.25f, 40}};
    for (auto& c : cases) {
        WriteImage({{"g.pal", std::string(768, char(c.byte))}});
        // Must come before the load: the offset is worked into the bytes as the file is read, not
        // when the slot is sent.
        ZORVideo::SetGammaCorrection(c.gamma);
        ASSERT_EQ(ZORVideo::loadPalette("g.pal", 3), -1);
        EXPECT_EQ(Sent(3), std::vector<uint8_t>(768, c.stored))
            << int(c.byte) << " at gamma " << c.gamma;
    }
}

TEST_F(Palette, GammaFromTheConfiguration) {
    WriteIni("GammaCorr=1.25\n");
    WriteImage({{"g.pal", std::string(768, char(128))}});
    // Picks up GammaCorr from the file just written, so the order matters. 128 / 4 = 32, and 1.25
    // adds 8, which makes the 40 below.
    ZORVideo::initStat();
    ASSERT_EQ(ZORVideo::loadPalette("g.pal", 2), -1);
    EXPECT_EQ(Sent(2), std::vector<uint8_t>(768, 40));
}

TEST_F(Palette, SetGammaCorrectionReloadsSlotZeroOnly) {
    WriteImage({{"a.pal", std::string(768, char(100))}, {"b.pal", std::string(768, char(200))}});
    ASSERT_EQ(ZORVideo::loadPalette("a.pal", 0), -1);
    ASSERT_EQ(ZORVideo::loadPalette("b.pal", 3), -1); // the name of slot 0 stays a.pal
    // Slot 0 is read again from a.pal: 100 / 4 = 25, plus 8. Multiplying by the gamma instead
    // would give 31, so this value also shows that the correction is an offset.
    ZORVideo::SetGammaCorrection(1.25f);
    EXPECT_EQ(ShownPalette(), std::vector<uint8_t>(768, 25 + 8));
    EXPECT_EQ(Sent(3), std::vector<uint8_t>(768, 50)); // loaded before the change
}

TEST_F(Palette, SlotSixteenIsRefusedWithoutOpeningAFile) {
    zor_test::WriteFile(path("disk.pal"), std::string(768, '\x10'));
    // An unchanged count shows that the slot number is checked before any memory is allocated.
    // Slot 15, accepted below, is the last valid one.
    const int allocations = ZORMem::MallocCount;
    EXPECT_EQ(ZORVideo::loadPalette("disk.pal", 16), 0);
    EXPECT_EQ(ZORMem::MallocCount, allocations);
    // The same name in a valid slot opens it from disk.
    EXPECT_EQ(ZORVideo::loadPalette("disk.pal", 15), -1);
    EXPECT_EQ(Sent(15), std::vector<uint8_t>(768, 4));
}

TEST_F(Palette, ShortFilesFailLongOnesAreCut) {
    // One byte under 768 is a failure from the archive and from disk alike, while bytes after the
    // 768th are ignored. loadPalette answers -1 for success and 0 for failure.
    WriteImage({{"short.pal", std::string(767, '\x40')}, {"long.pal", std::string(900, '\x40')}});
    zor_test::WriteFile(path("diskshort.pal"), std::string(767, '\x40'));
    EXPECT_EQ(ZORVideo::loadPalette("short.pal", 1), 0);
    EXPECT_EQ(ZORVideo::loadPalette("diskshort.pal", 1), 0);
    EXPECT_EQ(ZORVideo::loadPalette("missing.pal", 1), 0);
    EXPECT_EQ(ZORVideo::loadPalette("long.pal", 1), -1);
    EXPECT_EQ(Sent(1), std::vector<uint8_t>(768, 16));
}

TEST_F(Palette, ShadeFileNamesForFoldersAndBareNames) {
    // On disk only: the archive has no such files.
    ASSERT_TRUE(zor_platform::MakeDir(path("data").c_str()));
    ASSERT_TRUE(zor_platform::MakeDir(path("data/pal.old").c_str()));
    zor_test::WriteFile(path("data/pal.old/sky.DRK"), std::string(16384, '\x11'));
    zor_test::WriteFile(path("data/pal.old/sky.LHT"), std::string(16384, '\x22'));
    // The backslashes must lead into the folders on disk, and only the dot after the last
    // separator starts an extension: cutting at the first dot would lose "pal.old\sky". Index
    // 16383 is the last byte of a 256 x 64 table.
    EXPECT_EQ(ZORVideo::loadPaletteShades("data\\pal.old\\sky.pal"), -1);
    EXPECT_EQ(ZORVideo::shadeDark[100], 0x11);
    EXPECT_EQ(ZORVideo::shadeLight[16383], 0x22);

    zor_test::WriteFile(path("sky.DRK"), std::string(16384, '\x33'));
    zor_test::WriteFile(path("sky.LHT"), std::string(16384, '\x44') + "extra");
    // With no extension to replace, .DRK and .LHT are appended to the bare name. The extra bytes
    // of the light file are ignored.
    EXPECT_EQ(ZORVideo::loadPaletteShades("sky"), -1);
    EXPECT_EQ(ZORVideo::shadeDark[0], 0x33);
    EXPECT_EQ(ZORVideo::shadeLight[0], 0x44);
}

TEST_F(Palette, ShortLightFileLeavesTheNewDarkTable) {
    WriteImage({{"x.DRK", std::string(16384, '\x55')}, {"x.LHT", std::string(16383, '\x66')}});
    // The dark table is loaded first and is not rolled back when the light one turns out a byte
    // short, so a caller that gets 0 may be left with a mismatched pair.
    EXPECT_EQ(ZORVideo::loadPaletteShades("x.pal"), 0);
    EXPECT_EQ(ZORVideo::shadeDark[5], 0x55);
    WriteImage({{"y.DRK", std::string(100, '\x77')}});
    EXPECT_EQ(ZORVideo::loadPaletteShades("y.pal"), 0);
}

// A clock that advances 10 ms per reading.
uint64_t now = 0;
// Clock readings are in nanoseconds. Since time moves only when it is read, a fade that waits on
// the clock finishes without real waiting. The counter is shared with OneNs and not reset between
// tests, so only differences between readings mean anything.
uint64_t TenMs() {
    return now += 10000000ull;
}
uint64_t OneNs() {
    return now += 1;
}

struct FadeLog {
    std::vector<int> elapsed;
    std::vector<int> redOf255; // the driver's red of colour 255 when the callback runs
};
FadeLog fadeLog;
// The callback receives nothing but the milliseconds, so it reaches the driver and the log through
// globals. Both must be set before a fade is started with it.
HeadlessState* fadeDriver = nullptr;
int Callback(int ms) {
    fadeLog.elapsed.push_back(ms);
    fadeLog.redOf255.push_back(fadeDriver->palette[765]);
    return 0;
}

// Needs at least 768 bytes in the vector. The block is not freed by leaving scope in these tests;
// each one calls release() on the handle.
HSimple<unsigned char> MakePalette(const std::vector<uint8_t>& bytes) {
    HSimple<unsigned char> p;
    ZORMemHandles::MallocPtr(p.h, 768);
    std::memcpy(p.getPtr(), bytes.data(), 768);
    return p;
}

TEST_F(Palette, FadeOutStepsTimedOnTheClock) {
    zor_platform::SetClock(TenMs);
    fadeLog = FadeLog();
    fadeDriver = headless_.get();
    const std::vector<uint8_t> before = ShownPalette();
    HSimple<unsigned char> p = MakePalette(PaletteShown());
    const uint32_t calls = headless_->paletteCalls;
    const uint32_t bars = headless_->lowerBarDisables;
    // 6400 ms over 64 steps is 100 ms a step, the least each callback may report. There are only
    // 63 callbacks because they run between the steps.
    ZORVideo::FadeOut(6400, p, Callback);
    EXPECT_EQ(headless_->paletteCalls, calls + 64);
    EXPECT_EQ(headless_->lowerBarDisables, bars + 1);
    ASSERT_EQ(fadeLog.elapsed.size(), 63u);
    for (int e : fadeLog.elapsed)
        EXPECT_GE(e, 100);
    // Step k sends colour 255's red (63) less k; the callback sees the step before.
    for (size_t k = 1; k < 63; ++k)
        EXPECT_EQ(fadeLog.redOf255[k], 63 - int(k - 1)) << k;
    EXPECT_EQ(std::vector<uint8_t>(headless_->palette, headless_->palette + 768),
              std::vector<uint8_t>(768, 0));
    // The fade goes straight to the driver: it ends black there while the palette ZORVideo regards
    // as shown stays as it was.
    EXPECT_EQ(ShownPalette(), before);
    p.release();
}

TEST_F(Palette, FadeInEndsOnThePaletteItself) {
    zor_platform::SetClock(OneNs);
    fadeLog = FadeLog();
    fadeDriver = headless_.get();
    std::vector<uint8_t> target(768, 40);
    HSimple<unsigned char> p = MakePalette(target);
    const uint32_t calls = headless_->paletteCalls;
    const uint32_t shown = headless_->refreshes;
    // With a duration of 0 the clock hardly has to move, yet no step is skipped. Callback k sees
    // level 64 - k, so k = 62 sees level 2 and a red of 38. Unlike a fade out, this one makes its
    // palette the shown one.
    ZORVideo::FadeIn(0, p, Callback);
    EXPECT_EQ(headless_->paletteCalls, calls + 65); // black, 63 steps, the palette
    EXPECT_EQ(headless_->refreshes, shown + 1);
    ASSERT_EQ(fadeLog.elapsed.size(), 63u);
    // Level 63 first (black), then 62 ... 1: 40 - L once L < 40.
    EXPECT_EQ(fadeLog.redOf255[1], 0);
    EXPECT_EQ(fadeLog.redOf255[62], 40 - 2);
    EXPECT_EQ(ShownPalette(), target);
    EXPECT_EQ(headless_->palette[765], 40);
    p.release();
}

TEST_F(Palette, FadesWithoutAPaletteDoNothing) {
    const uint32_t calls = headless_->paletteCalls;
    ZORVideo::FadeOut(0, HSimple<unsigned char>(), nullptr);
    ZORVideo::FadeIn(0, HSimple<unsigned char>(), nullptr);
    EXPECT_EQ(headless_->paletteCalls, calls);
}

TEST_F(Palette, ShakeReachesTheDriver) {
    ZORVideo::Shake(7);
    EXPECT_EQ(headless_->shakeAmount, 7);
}

TEST_F(Palette, ShadedBarUnderAClipRegion) {
    // The region covers columns 10 .. 49 and rows 5 .. 39, and its origin is moved by (2, 3), so
    // the bar's corner lands at (12, 8). Shade 3 reads entry 2 of the dark row, which here holds
    // colour + 2 + 1.
    pushClipRgn(ZORBitmap::Screen, ZORClipRgn{10, 5, 50, 40, 2, 3, 0});
    ZORVideo::putShadedBar(0, 0, 100, 100, 3);
    popClipRgn(ZORBitmap::Screen);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 70; ++x) {
            const bool inside = x >= 12 && x < 50 && y >= 8 && y < 40;
            ASSERT_EQ(Pixel(x, y), inside ? 1 + 2 + 1 : 1) << x << "," << y;
        }
}

TEST_F(Palette, ShadeZeroAndLightening) {
    videoMemory[0] = 5;
    // Shade 0 is not a no-op for a bar. Shades of 0 and below index the light row by -shade, and
    // those above 0 the dark row by shade - 1, so -63 and 64 both reach entry 63.
    ZORVideo::putShadedBar(0, 0, 2, 1, 0);
    EXPECT_EQ(Pixel(0, 0), 5 + 128); // byte 0 of the lightening row
    EXPECT_EQ(Pixel(1, 0), 1 + 128);
    ZORVideo::putShadedBar(0, 1, 1, 1, -63);
    EXPECT_EQ(Pixel(0, 1), (1 + 128 + 63) & 255);
    ZORVideo::putShadedBar(0, 2, 1, 1, 64);
    EXPECT_EQ(Pixel(0, 2), 1 + 63 + 1);
}

TEST_F(Palette, ShadesBeyondTheTablesTakeTheirEndEntries) {
    // Tables of exactly their size off the plain heap, so a read past one shows under the
    // address checker; every entry distinct from its neighbours.
    std::vector<uint8_t> dark(16384), light(16384);
    for (size_t i = 0; i < dark.size(); ++i) {
        dark[i] = uint8_t(i * 7 + 1);
        light[i] = uint8_t(i * 11 + 3);
    }
    uint8_t* const savedDark = ZORVideo::shadeDark;
    uint8_t* const savedLight = ZORVideo::shadeLight;
    ZORVideo::shadeDark = dark.data();
    ZORVideo::shadeLight = light.data();
    // Entries past 63 are held at 63. Colour 255 matters most, as 255 * 64 + 63 = 16383 is the
    // last byte of the table; for a lower colour an overrun would read the next colour's row
    // instead.
    const struct {
        uint8_t colour;
        signed char shade;
        uint8_t expected;
    } cases[] = {
        {255, 127, dark[255 * 64 + 63]},  {255, 65, dark[255 * 64 + 63]},
        {255, 64, dark[255 * 64 + 63]},   {255, 1, dark[255 * 64]},
        {254, 100, dark[254 * 64 + 63]},  {255, -128, light[255 * 64 + 63]},
        {255, -64, light[255 * 64 + 63]}, {255, -63, light[255 * 64 + 63]},
        {255, 0, light[255 * 64]},        {200, -90, light[200 * 64 + 63]},
        {3, 10, dark[3 * 64 + 9]},        {3, -10, light[3 * 64 + 10]},
    };
    HClass<ZORBitmap> one = ZORBitmap::Create(1, 1, HClass<ZORBitmap>());
    for (auto& c : cases) {
        EXPECT_EQ(shadeColor(c.colour, c.shade), c.expected)
            << int(c.colour) << " " << int(c.shade);
        // Set again before each draw, because drawing replaces the very pixel that the next lookup
        // starts from.
        videoMemory[0] = c.colour;
        ZORVideo::putShadedBar(0, 0, 1, 1, c.shade);
        EXPECT_EQ(Pixel(0, 0), c.expected) << "bar " << int(c.colour) << " " << int(c.shade);
        videoMemory[0] = c.colour;
        one->pixels()[0] = uint8_t(c.shade);
        ZORVideo::putShadedImage(0, 0, one);
        // Shade 0 in an image leaves the pixel.
        const uint8_t image = c.shade != 0 ? c.expected : c.colour;
        EXPECT_EQ(Pixel(0, 0), image) << "image " << int(c.colour) << " " << int(c.shade);
    }
    HAny<void>(one.h).release();
    // The vectors die with this test, so the pointers must be put back first. The checks above are
    // EXPECT and not ASSERT, since an early return would leave the tables dangling.
    ZORVideo::shadeDark = savedDark;
    ZORVideo::shadeLight = savedLight;
}

TEST_F(Palette, EmptyOrOutsideBarsDrawNothing) {
    const std::string before = Frame();
    // In turn: no width, no height, negative width, right of the frame, columns -20 .. -11, and
    // below the last row.
    ZORVideo::putShadedBar(5, 5, 0, 10, 3);
    ZORVideo::putShadedBar(5, 5, 10, 0, 3);
    ZORVideo::putShadedBar(5, 5, -4, 10, 3);
    ZORVideo::putShadedBar(400, 5, 10, 10, 3);
    ZORVideo::putShadedBar(-20, 5, 10, 10, 3);
    ZORVideo::putShadedBar(5, 200, 10, 10, 3);
    EXPECT_EQ(Frame(), before);
}

TEST_F(Palette, ShadedImageUsesSignedShadesAndTheHotSpot) {
    HClass<ZORBitmap> b = ZORBitmap::Create(3, 2, HClass<ZORBitmap>());
    // The hot spot is subtracted from the position given, so drawing at (1, 1) starts at (0, 0).
    b->hotX = 1;
    b->hotY = 1;
    const signed char shades[6] = {0, 2, -1, 1, 0, 0};
    std::memcpy(b->pixels(), shades, 6);
    ZORVideo::putShadedImage(1, 1, b); // top-left at (0, 0)
    EXPECT_EQ(Pixel(0, 0), 1);
    EXPECT_EQ(Pixel(1, 0), 1 + 2);   // dark, 2 steps
    EXPECT_EQ(Pixel(2, 0), 1 + 129); // light, 1 step
    EXPECT_EQ(Pixel(0, 1), 1 + 1);
    EXPECT_EQ(Pixel(1, 1), 1);
    // Clipped at the left edge: only the columns inside are touched.
    ZORVideo::putShadedImage(0, 5, b); // top-left at (-1, 4)
    EXPECT_EQ(Pixel(0, 4), 1 + 2);
    EXPECT_EQ(Pixel(1, 4), 1 + 129);
    // The shade of 1 in this row sits in the column cut off at the left, so what remains is zeros
    // and the background stays.
    EXPECT_EQ(Pixel(0, 5), 1);
    // All zero: nothing changes.
    std::memset(b->pixels(), 0, 6);
    const std::string before = Frame();
    ZORVideo::putShadedImage(50, 50, b);
    EXPECT_EQ(Frame(), before);
    HAny<void>(b.h).release();
}

} // namespace
