// The golden screen: the default palette and font made by the asset tools, two more fonts
// (the hand-made BDF font and an anti-aliased serif), a sprite, the same sprite zoomed up and down,
// a BMP picture and formatted text, drawn on the headless driver. The frame bytes and the palette
// shown must hash to the value kept in golden/screen.hash; the driver's PNG of the frame is kept
// beside it (golden/screen.png) for looking at.
//
// To regenerate both on purpose after an intended change of the drawing or the data:
//   ZOR_UPDATE_GOLDEN=1 build/default/bin/grafx_test_golden
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "bitmap_files.h"
#include "golden_frame.h"

namespace {

using namespace grafx_test;
using zor_test::ReadFile;

class Golden : public VideoEnvironment {
  protected:
    void SetUp() override {
        VideoEnvironment::SetUp();
        const std::string data = std::string(ZOR_DATA_DIR) + "/";
        WriteImage({{"standard.pal", ReadFile(data + "standard.pal")},
                    {"standard.DRK", ReadFile(data + "standard.DRK")},
                    {"standard.LHT", ReadFile(data + "standard.LHT")},
                    {"standard.fnt", ReadFile(data + "standard.fnt")},
                    {"tiny.fnt", ReadFile(data + "test/tiny.fnt")},
                    {"serif.fnt", ReadFile(data + "test/serif.fnt")},
                    {"sprite.pic", ReadFile(data + "test/sprite.pic")},
                    {"gradient.bmp", ReadFile(data + "test/gradient.bmp")}});
        std::filesystem::create_directory(path("png"));
        setenv("ZOR_PNG_FOLDER", path("png").c_str(), 1);
        StartVideo();
    }
    void TearDown() override {
        unsetenv("ZOR_PNG_FOLDER");
        VideoEnvironment::TearDown();
    }
};

TEST_F(Golden, ScreenWithTextBitmapsAndZoom) {
    const int tiny = ZORFont::load("tiny.fnt", "/CDDATA/SYSTEM");
    ASSERT_EQ(tiny, 1);
    const int serif = ZORFont::load("serif.fnt", "/CDDATA/SYSTEM");
    ASSERT_EQ(serif, 2);
    HClass<ZORBitmap> sprite = ZORBitmap::Load("sprite.pic", "/CDDATA/SYSTEM", 0);
    HClass<ZORBitmap> picture = ZORBitmap::Load("gradient.bmp", "/CDDATA/SYSTEM", 0);
    ASSERT_NE(sprite.getPtr(), nullptr);
    ASSERT_NE(picture.getPtr(), nullptr);

    ZORFont::put(4, 4, "The quick brown fox jumps over the lazy dog.", 2);
    ZORFont::put(4, 18,
                 "Zw\xF6lf Boxk\xE4mpfer jagen Viktor quer \xFC"
                 "ber den Sylter Deich",
                 52);
    ZORFont::putFormatEx(160, 40, "Centred, with a shadow", 0x21, 120, 10, -1);
    ZORFont::putFormatEx(316, 56, "ABC CAB", 0x02, 86, 1, tiny);
    // Anti-aliased glyphs: values 1 to 4 in the yellow ramp's first four entries.
    ZORFont::putFormatEx(160, 180, "Serif, four ink levels", 0x09, 52, 1, serif);
    putImage(40, 100, HClass<Bitmap>(sprite.h), 0);                // hot spot at its centre
    sprite->zoom(ZORVector2{130, 110}, 0x8000, ZORBitmap::Screen); // twice the size
    sprite->createLineIndexes();
    sprite->zoom(ZORVector2{240, 90}, 0x18000, ZORBitmap::Screen); // two thirds
    putImage(260, 150, HClass<Bitmap>(picture.h), 2);
    refresh();

    const std::string frame = Frame();
    const std::vector<uint8_t> pal = ShownPalette();
    const std::string png = path("png/frame_000001.png");
    CompareWithGolden("screen", frame, pal, png);
    // The PNG the driver wrote shows the same frame: ImageMagick's index of every pixel.
    const std::string gray = path("indices.gray");
    ASSERT_EQ(std::system(("convert " + png + " -depth 8 rgb:" + gray).c_str()), 0);
    const std::string rgb = ReadFile(gray);
    ASSERT_EQ(rgb.size(), frame.size() * 3);
    for (size_t i = 0; i < frame.size(); i += 97) {
        const uint8_t c = uint8_t(frame[i]);
        ASSERT_EQ(uint8_t(rgb[3 * i]) >> 2, pal[c * 3u]) << i;
        ASSERT_EQ(uint8_t(rgb[3 * i + 2]) >> 2, pal[c * 3u + 2]) << i;
    }
    FreeBitmap(sprite);
    FreeBitmap(picture);
}

} // namespace
