// The zoom, scale, rotation and fill blitters on the headless driver: the edge cases one by
// one, tables of positions, steps and clip regions against the plain models (frame and
// statistics), the arguments that draw nothing, and the vector kernels against the plain
// loops.
#include "blit_fixture.h"

namespace {

using namespace blit_test;
using blit_ref::Op;

// Each test draws into the frame and checks the result against hand-worked pixels, putImage,
// another blitter call or a reference model. The usual path is Pattern() to lay a background,
// Model() to take a Canvas of it, a blit_ref call on that Canvas, then the real call, with the
// whole frame and the counters since a snapshot compared. Model() has to run before the real call,
// or the reference would start from the finished drawing. The tests share global state with the
// blitters: the clip region, the span table, zoomFactor and the vector switch, so each test sets
// what it needs before drawing.
class Blit : public BlitTest {};

// --- zoom -------------------------------------------------------------------------------

TEST_F(Blit, ZoomOneToOneEqualsPutImage) {
    // putImage gives the reference frame, and three zoom and scale members have to reproduce it. A
    // step of 0x10000 is 1.0 in 16.16 fixed point, and a scale shift of 16 means the same step, 1
    // << 16.
    HClass<Bitmap> b = Make(13, 9, 4, 3, Sprite);
    const std::string before = Frame();
    putImage(50, 40, b, 0);
    const std::string expected = Frame();
    // The background is put back before each call. Without this a member that draws nothing would
    // still pass on the pixels left by the one before it.
    std::copy(before.begin(), before.end(), videoMemory);
    const ZORVideoStatistics s0 = Stats();
    bmpZoomImage(50, 40, b, 0x10000);
    EXPECT_EQ(Frame(), expected);
    std::copy(before.begin(), before.end(), videoMemory);
    bmpZoomImageScale(50, 40, b, 16);
    EXPECT_EQ(Frame(), expected);
    std::copy(before.begin(), before.end(), videoMemory);
    bmpZoomImageScaleMap(50, 40, b, 16);
    EXPECT_EQ(Frame(), expected);
    EXPECT_EQ(CountsText(Since(s0)), CountsText({})); // the shortcut counts nothing
}

// A step of 0x20000 moves two source pixels per frame pixel. The hot spot 32 shrinks to 16, so the
// picture starts at 100 - 16 = 84 and 80 - 16 = 64 and covers 32 x 32 pixels. Source values run
// from 1 to 200, so on a frame filled with 0 each drawn pixel counts as changed and the exact
// rectangle can be checked.
TEST_F(Blit, HalfSizeKeepsTheHotSpot) {
    Img m;
    HClass<Bitmap> b = Make(
        64, 64, 32, 32, [](int c, int r) { return uint8_t(1 + (c + r * 3) % 200); }, &m);
    Fill(0);
    const std::string before = Frame();
    bmpZoomImage(100, 80, b, 0x20000);
    EXPECT_EQ(Changed(before), Rect(84, 64, 116, 96)); // x - 16 ... x + 15
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(At(84 + i, 64 + j), m.at(2 * i, 2 * j)) << i << "," << j;
}

// The 24 source values 10 + c + 10 * r place each pixel by column and row, and the hot spot is (0,
// 0), so source pixel (0, 0) lands on the given point in each member. The rest extends to the
// left, upwards, or both.
TEST_F(Blit, MirroredMembersStartAtTheFarEnd) {
    Img m;
    HClass<Bitmap> b = Make(
        6, 4, 0, 0, [](int c, int r) { return uint8_t(10 + c + 10 * r); }, &m);
    // Left-right: the source's left column on column x, the rest to the left of it.
    bmpZoomInvImage(100, 50, b, 0x10000);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(At(100 - c, 50 + r), m.at(c, r));
    // Upside down: the bottom source row drawn first (at the top), the hot spot's row at y.
    bmpZoomFlipImage(200, 50, b, 0x10000);
    // Source row 0 is on row 50 and row 3 on row 47: the flip turns about the hot spot and does
    // not start at y.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(At(200 + c, 50 - r), m.at(c, r));
    bmpZoomInvFlipImage(250, 100, b, 0x10000);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(At(250 - c, 100 - r), m.at(c, r));
}

struct Place {
    int x, y;
};
// One place lies inside the 320 x 200 frame, the others cross an edge or start beyond one.
// Starting beyond does not mean invisible: at x = 330 with hot spot 4 and step 0x5432, about a
// third, the left edge is near 330 - 12 = 318 and two columns can still show.
const Place kPlaces[] = {{60, 50},   {-3, 20},   {1, -4},  {315, 190},
                         {200, 197}, {-40, 100}, {330, 10}};
// Source pixels per frame pixel in 16.16, so small values enlarge: 0x8000 doubles the size,
// 0x20000 halves it. 0x5432 (about 0.33) and 0x31000 (3.0625) do not divide evenly, so the
// repeated addition of the step has to keep its fraction correctly over the row.
const unsigned kZooms[] = {0x8000, 0x10000, 0x18000, 0x20000, 0x5432, 0x31000};

// Runs the four mirrored variants over all zooms and places, first on the whole frame and then
// with a clip region. The region pass comes last, so nothing has to be undone between the two.
TEST_F(Blit, ZoomMembersMatchTheModel) {
    Img m;
    HClass<Bitmap> b = Make(13, 9, 4, 3, Sprite, &m);
    for (int region = 0; region < 2; ++region) {
        if (region == 1) Region(20, 15, 290, 180, -7, 5);
        for (int member = 0; member < 4; ++member)
            for (unsigned z : kZooms)
                for (const Place& p : kPlaces) {
                    Pattern();
                    Canvas cv = Model();
                    // The member number is a pair of bits: bit 0 turns upside down, bit 1 mirrors
                    // left to right. The order of the switch cases below depends on this; 3 is
                    // both together.
                    const bool flip = member & 1, inv = member & 2;
                    // The plain member at 1:1 takes the putImage path and leaves the counters
                    // alone, while the model counts as usual. The frame is still compared for that
                    // case, the counters are not.
                    const bool shortcut = member == 0 && z == 0x10000;
                    blit_ref::Zoom(cv, m, p.x, p.y, z, flip, inv);
                    const ZORVideoStatistics s0 = Stats();
                    switch (member) {
                    case 0:
                        bmpZoomImage(p.x, p.y, b, z);
                        break;
                    case 1:
                        bmpZoomFlipImage(p.x, p.y, b, z);
                        break;
                    case 2:
                        bmpZoomInvImage(p.x, p.y, b, z);
                        break;
                    default:
                        bmpZoomInvFlipImage(p.x, p.y, b, z);
                    }
                    const std::string where = "member " + std::to_string(member) + " zoom " +
                                              std::to_string(z) + " at " + std::to_string(p.x) +
                                              "," + std::to_string(p.y) + " region " +
                                              std::to_string(region);
                    ASSERT_EQ(Frame(), cv.frame) << where;
                    if (!shortcut) {
                        ASSERT_EQ(CountsText(Since(s0)), CountsText(cv.n)) << where;
                    }
                }
    }
}

// Sprites wide enough for the planned rows (blocks of 16 and 32 pixels, rows longer than
// one block, the last rows read near the pixels' end, a row too long for the padded copy),
// drawn by the vector kernels and by the plain loops: both as the model draws them.
TEST_F(Blit, ZoomVectorRowsDrawWhatThePlainLoopsDraw) {
    struct Case {
        int w, h, hx, hy;
    };
    const Case cases[] = {{37, 29, 18, 14}, {64, 64, 0, 0}, {150, 7, 75, 3}, {1500, 3, 1400, 1}};
    // 0x10000 is left out on purpose of the count check below, which has no exception for the 1:1
    // shortcut. 0xFFFF stands just beside it: the source position falls behind by 1/65536 per
    // pixel, so it must go through the real zoom loop.
    const unsigned zooms[] = {0x3000, 0x8000, 0xC000, 0xFFFF, 0x18000, 0x20000, 0x24000};
    const Place places[] = {{160, 100}, {5, 3}, {300, 190}, {-20, 50}, {100, -9}};
    for (const Case& c : cases) {
        Img m;
        HClass<Bitmap> b = Make(c.w, c.h, c.hx, c.hy, Sprite, &m);
        for (int member = 0; member < 4; ++member)
            for (unsigned z : zooms)
                for (const Place& p : places) {
                    const bool flip = member & 1, inv = member & 2;
                    Pattern();
                    Canvas cv = Model();
                    blit_ref::Zoom(cv, m, p.x, p.y, z, flip, inv);
                    for (int vec = 0; vec < 2; ++vec) {
                        // 0 selects the plain loops and -1 the vector kernels. The switch is
                        // global; as the vector pass runs second, a completed loop leaves it at
                        // -1. The background is laid again for each pass, since the one model
                        // frame serves both.
                        bmpBlitUseVector(vec ? -1 : 0);
                        Pattern();
                        const ZORVideoStatistics s0 = Stats();
                        if (member == 0) bmpZoomImage(p.x, p.y, b, z);
                        if (member == 1) bmpZoomFlipImage(p.x, p.y, b, z);
                        if (member == 2) bmpZoomInvImage(p.x, p.y, b, z);
                        if (member == 3) bmpZoomInvFlipImage(p.x, p.y, b, z);
                        const std::string where =
                            std::to_string(c.w) + " wide, member " + std::to_string(member) +
                            " zoom " + std::to_string(z) + " at " + std::to_string(p.x) + "," +
                            std::to_string(p.y) + " vector " + std::to_string(vec);
                        ASSERT_EQ(Frame(), cv.frame) << where;
                        ASSERT_EQ(CountsText(Since(s0)), CountsText(cv.n)) << where;
                    }
                }
    }
}

// Compares the shaded zoom, with and without a shift argument, to the model. The shade tables are
// handed to the model from ZORVideo, so both sides look up the same bytes.
TEST_F(Blit, ShadedZoomMatchesTheModel) {
    Img m;
    // Bytes over the whole range: signed shades from -128 to 127.
    HClass<Bitmap> b = Make(
        17, 11, 8, 5, [](int c, int r) { return uint8_t((c * 37 + r * 91) & 255); }, &m);
    Op op;
    op.dark = ZORVideo::shadeDark;
    op.light = ZORVideo::shadeLight;
    // k takes the values 0, 1, 2, 3 and 10. Here 0 stands for the overload without a shift
    // argument and not for a shift of 0, which draws nothing.
    for (int k = 0; k <= 10; k += (k < 3 ? 1 : 7))
        for (unsigned z : kZooms)
            for (const Place& p : kPlaces) {
                Pattern();
                Canvas cv = Model();
                op.kind = k == 0 ? 1 : 2;
                op.k = k;
                blit_ref::Zoom(cv, m, p.x, p.y, z, false, false, op);
                const ZORVideoStatistics s0 = Stats();
                if (k == 0)
                    ZORVideo::bmpZoomShadedImage(p.x, p.y, b, z);
                else
                    ZORVideo::bmpZoomShadedImage(p.x, p.y, b, z, unsigned(k));
                ASSERT_EQ(Frame(), cv.frame) << k << " " << z << " " << p.x << "," << p.y;
                ASSERT_EQ(CountsText(Since(s0)), CountsText(cv.n));
            }
}

// The frame's pixel chooses the table row and the source byte the entry. On background 10, +3
// takes dark entry 2 and gives 10 + 2 + 1 = 13; -2 takes light entry 2 and gives 10 + 128 + 2 =
// 140; -128 is held at entry 63 and gives 201. The dark index is one less than the amount, the
// light index is the amount itself.
TEST_F(Blit, ShadedZoomWithShiftOneShadesByTheByteAsSigned) {
    // Dark row c, byte k is c + k + 1 and light row c, byte k is c + 128 + k (mod 256).
    HClass<Bitmap> b = Make(4, 1, 0, 0, [](int c, int) {
        return uint8_t(c == 0 ? 0 : c == 1 ? 3 : c == 2 ? 0xFE : 0x80);
    });
    Fill(10);
    ZORVideo::bmpZoomShadedImage(5, 5, b, 0x10000, 1);
    EXPECT_EQ(At(5, 5), 10);            // 0: left
    EXPECT_EQ(At(6, 5), 10 + 3);        // +3: darkened by 3
    EXPECT_EQ(At(7, 5), 10 + 128 + 2);  // -2: lightened by 2
    EXPECT_EQ(At(8, 5), 10 + 128 + 63); // -128: the lightest there is
    // k = 3: v >> 2; a byte whose shifted value is 0 still lightens by 0.
    Fill(10);
    // With a shift of 3 the byte is shifted as an unsigned value, so the sign is lost: 0xFE
    // becomes 63 and darkens instead of lightening. 3 >> 2 is 0, which takes light entry 0 and
    // still changes the pixel, to 138; only a source byte of 0 leaves the frame as it is.
    ZORVideo::bmpZoomShadedImage(5, 5, b, 0x10000, 3);
    EXPECT_EQ(At(6, 5), 10 + 128);
    EXPECT_EQ(At(7, 5), uint8_t(10 + 63)); // 0xFE >> 2 = 63: darkened by 63
}

// --- scale ------------------------------------------------------------------------------

TEST_F(Blit, QuarterTurnOfTwoPixels) {
    // The pixel to the right of the hot spot moves below it, which fixes the direction as
    // clockwise. The count of changed pixels shows that nothing else was touched.
    HClass<Bitmap> b = Make(2, 1, 0, 0, [](int c, int) { return uint8_t(c ? 0xBB : 0xAA); });
    const std::string before = Frame();
    bmpZoomImageScaleRot90(70, 30, b, 16);
    EXPECT_EQ(At(70, 30), 0xAA);
    EXPECT_EQ(At(70, 31), 0xBB);
    EXPECT_EQ(Changed(before).size(), 2u);
}

// The scale members take a shift instead of a step: 17 means 1 << 17 = 0x20000, so the expected
// rectangle and samples are those of the half-size zoom.
TEST_F(Blit, ScaleHalvesAtSeventeen) {
    Img m;
    HClass<Bitmap> b = Make(
        64, 64, 32, 32, [](int c, int r) { return uint8_t(1 + (c * 5 + r) % 250); }, &m);
    Fill(0);
    const std::string before = Frame();
    bmpZoomImageScale(100, 80, b, 17);
    EXPECT_EQ(Changed(before), Rect(84, 64, 116, 96));
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(At(84 + i, 64 + j), m.at(2 * i, 2 * j));
}

// Covers the hot-spot, map and shade-scale families in all four turns. Width 8 is a power of two,
// so row starts can be formed by a shift; width 7 needs a multiplication, and the counters differ
// between the two.
TEST_F(Blit, ScaleMembersMatchTheModel) {
    const std::pair<int, int> sizes[] = {{8, 5}, {7, 5}};
    for (auto [w, h] : sizes) {
        Img m;
        HClass<Bitmap> b = Make(w, h, 3, 2, Sprite, &m);
        for (int region = 0; region < 2; ++region) {
            if (region == 1) Region(10, 20, 300, 170, 4, -6);
            // The shifts give steps of 1/4, 1/2, 1, 2 and 4 source pixels, from four times
            // enlarged to a quarter of the size.
            for (int s : {14, 15, 16, 17, 18})
                for (int turn = 0; turn < 4; ++turn)
                    for (int kind = 0; kind < 3; ++kind) // 0 hot spot, 1 map, 2 shade-scale
                        for (const Place& p : kPlaces) {
                            Pattern();
                            Canvas cv = Model();
                            Op op;
                            op.dark = ZORVideo::shadeDark;
                            op.light = ZORVideo::shadeLight;
                            // The shades are -5, 2, 9 and 16 for turns 0 to 3, so the lightening
                            // and the darkening tables are both used.
                            if (kind == 2) op.kind = 3, op.shade = -5 + turn * 7;
                            // The 1:1 shortcut belongs to the unturned hot-spot and map members.
                            // Shade-scale has none, because even at 1:1 its pixels go through a
                            // table, so its counters are compared at a shift of 16 too.
                            const bool shortcut = kind < 2 && turn == 0 && s == 16;
                            blit_ref::Scale(cv, m, p.x, p.y, s, turn, kind == 1, kind == 2, op);
                            const ZORVideoStatistics s0 = Stats();
                            const unsigned char sh = (unsigned char)s;
                            const signed char shade = (signed char)op.shade;
                            if (kind == 0) {
                                // The table is indexed by the turn, so its order must stay 0, 90,
                                // 180 and 270 degrees, the same numbering the model receives.
                                void (*f[])(int, int, HClass<Bitmap>, unsigned char) = {
                                    bmpZoomImageScale, bmpZoomImageScaleRot90,
                                    bmpZoomImageScaleRot180, bmpZoomImageScaleRot270};
                                f[turn](p.x, p.y, b, sh);
                            } else if (kind == 1) {
                                void (*f[])(int, int, HClass<Bitmap>, unsigned char) = {
                                    bmpZoomImageScaleMap, bmpZoomImageScaleMapRot90,
                                    bmpZoomImageScaleMapRot180, bmpZoomImageScaleMapRot270};
                                f[turn](p.x, p.y, b, sh);
                            } else {
                                void (*f[])(int, int, HClass<Bitmap>, unsigned char,
                                            signed char) = {ZORVideo::bmpZoomImageShadeScale,
                                                            ZORVideo::bmpZoomImageShadeScaleRot90,
                                                            ZORVideo::bmpZoomImageShadeScaleRot180,
                                                            ZORVideo::bmpZoomImageShadeScaleRot270};
                                f[turn](p.x, p.y, b, sh, shade);
                            }
                            const std::string where =
                                std::to_string(w) + " wide, s " + std::to_string(s) + " turn " +
                                std::to_string(turn) + " kind " + std::to_string(kind) + " at " +
                                std::to_string(p.x) + "," + std::to_string(p.y) + " region " +
                                std::to_string(region);
                            ASSERT_EQ(Frame(), cv.frame) << where;
                            if (!shortcut) {
                                ASSERT_EQ(CountsText(Since(s0)), CountsText(cv.n)) << where;
                            }
                        }
            // The second size starts again with the unclipped pass, so the region has to be taken
            // back here, together with box_. Otherwise width 7 would run its first pass with the
            // old region still in force.
            if (region == 1) Unclip();
            box_ = Box{0, 0, W, H, 0, 0};
        }
    }
}

TEST_F(Blit, TurnsShowTheTopRowWhereExpected) {
    // A 3 x 2 image: top row 1 2 3, bottom row 4 5 6; hot spot (0, 0), 1:1.
    HClass<Bitmap> b = Make(3, 2, 0, 0, [](int c, int r) { return uint8_t(1 + c + 3 * r); });
    // Reads a rectangle of the frame row by row as digits, so "415263" for a box 2 wide means the
    // rows 41, 52 and 63.
    auto Box3 = [&](int x, int y, int w, int h) {
        std::string s;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                s += char('0' + At(x + c, y + r));
        return s;
    };
    Fill(0);
    bmpZoomImageScaleMapRot90(10, 10, b, 16); // clockwise: the top row is the right column
    EXPECT_EQ(Box3(10, 10, 2, 3), "415263");
    bmpZoomImageScaleMapRot180(20, 10, b, 16);
    EXPECT_EQ(Box3(20, 10, 3, 2), "654321");
    bmpZoomImageScaleMapRot270(30, 10, b, 16); // counter-clockwise: the top row on the left
    EXPECT_EQ(Box3(30, 10, 2, 3), "362514");
    // The map members put the corner of the turned box on the given point, whereas these keep the
    // hot-spot pixel there. That pixel has the value 1: it is found at (50, 10), (60, 20) and (70,
    // 20), which is the top right, bottom right and bottom left of the three boxes.
    bmpZoomImageScaleRot90(50, 10, b, 16); // about the hot spot: extends left and down
    EXPECT_EQ(Box3(49, 10, 2, 3), "415263");
    bmpZoomImageScaleRot180(60, 20, b, 16); // extends left and up
    EXPECT_EQ(Box3(58, 19, 3, 2), "654321");
    bmpZoomImageScaleRot270(70, 20, b, 16); // extends right and up
    EXPECT_EQ(Box3(70, 18, 2, 3), "362514");
}

TEST_F(Blit, ShadeScaleWithShadeZeroUsesByteZeroOfTheLighteningRow) {
    Img m;
    HClass<Bitmap> b = Make(5, 3, 0, 0, Sprite, &m);
    const std::string before = Frame();
    ZORVideo::bmpZoomImageShadeScale(40, 40, b, 16, 0); // no 1:1 shortcut
    // The source pixel chooses the table row here and the shade the entry, the reverse of the
    // shaded zoom. Shade 0 therefore takes light entry 0: a source pixel 5 is drawn as 5 + 128 =
    // 133, and source pixels of 0 keep the background.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            ASSERT_EQ(At(40 + c, 40 + r), m.at(c, r) ? uint8_t(m.at(c, r) + 128)
                                                     : uint8_t(before[(40 + r) * W + 40 + c]));
}

// Loads a 320 pixel wide BMP through the real reader and zooms it. The values repeat every 251
// pixels, which does not divide 320, so neighbouring rows differ and a wrong row stride shows up
// in the frame.
TEST_F(Blit, WideBmpWithAPaletteZoomsWithItsRowStride) {
    grafx_test::BmpLayout layout;
    layout.width = 320;
    layout.height = 3;
    for (int i = 0; i < 320 * 3; ++i)
        layout.rows += char(1 + (i * 11) % 251);
    zor_test::WriteFile(path("wide.bmp"), grafx_test::BmpFile(layout));
    HClass<ZORBitmap> bmp = ZORBitmap::Load(path("wide.bmp").c_str(), "", 0);
    ASSERT_NE(bmp.getPtr(), nullptr);
    made_.push_back(HClass<Bitmap>(bmp.h));
    EXPECT_EQ(bmp->attachmentKind(), Bitmap::OwnPalette);
    // 320 is not a power of two, so no shift can form its row starts and they have to be
    // multiplied.
    EXPECT_EQ(bmp->getWidthShift(), 0);
    const Img m = ImgOf(HClass<Bitmap>(bmp.h));
    // Checks the picture itself before the zoom relies on it: pixel 2 * 320 + 5 = 645 gives 645 *
    // 11 = 7095, which is 67 modulo 251, so the value is 68.
    EXPECT_EQ(m.at(5, 2), uint8_t(1 + ((2 * 320 + 5) * 11) % 251));
    for (unsigned z : {0x8000u, 0x20000u, 0x18000u}) {
        Pattern();
        Canvas cv = Model();
        blit_ref::Zoom(cv, m, 0, 10, z, false, false);
        bmpZoomImage(0, 10, HClass<Bitmap>(bmp.h), z);
        ASSERT_EQ(Frame(), cv.frame) << z;
    }
}

// --- rotation ---------------------------------------------------------------------------

TEST_F(Blit, RotationByNothingReproducesTheImage) {
    // Angle 0 at scale 0x10000 has to match putImage pixel for pixel, with a hot spot away from
    // the corner so that an error in the offset would show.
    HClass<Bitmap> b = Make(21, 14, 6, 9, Sprite);
    const std::string before = Frame();
    putImage(120, 90, b, 0);
    const std::string expected = Frame();
    std::copy(before.begin(), before.end(), videoMemory);
    bmpRotImage(120, 90, b, 0, 0x10000);
    EXPECT_EQ(Frame(), expected);
}

// 0x8000 is half of the full turn 0x10000. The 48 source values are distinct and not 0, so the
// pixel checks fix each position, and the set of changed pixels shows that the larger scanned box
// adds nothing.
TEST_F(Blit, HalfTurnIsUpsideDownAndMirrored) {
    Img m;
    HClass<Bitmap> b = Make(
        8, 6, 0, 0, [](int c, int r) { return uint8_t(1 + c + 8 * r); }, &m);
    Fill(0);
    const std::string before = Frame();
    bmpRotImage(100, 100, b, 0x8000, 0x10000);
    // Turned about the hot spot: frame (x - k, y - l) shows source (k, l), the whole image.
    // The scanned box is one column and one row larger (columns x - 8 ... x, rows y - 6 ...
    // y); its far column and row sample just outside the image and stay.
    std::set<std::pair<int64_t, int64_t>> expected;
    for (int l = 0; l < 6; ++l)
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(At(100 - k, 100 - l), m.at(k, l)) << k << "," << l;
            expected.insert({100 - k, 100 - l});
        }
    EXPECT_EQ(Changed(before), expected);
}

// Works out the rotated box independently, lets the polygon clipper turn it into spans, and has
// the model draw those. This checks the corner rounding, the spans left behind, the pixels and the
// counters together.
TEST_F(Blit, RotationMatchesTheModel) {
    for (int w : {16, 11}) {
        Img m;
        HClass<Bitmap> b = Make(w, 9, 5, 4, Sprite, &m);
        for (int region = 0; region < 2; ++region) {
            if (region == 1) Region(30, 20, 280, 160, 3, -2);
            // Angles are fractions of 0x10000: 0x4000 is a quarter turn and 0xBFFF lies one step
            // short of three quarters. Of the scales, 0x8000 enlarges, 0x1A000 shrinks, and the
            // negative one checks that the sign survives the division.
            for (int angle : {0, 0x1234, 0x4000, 0x6100, 0x8000, 0xBFFF, 0xE00A})
                for (int scale : {0x10000, 0x8000, 0x1A000, 0x3000, -0x10000})
                    for (const Place& p : kPlaces) {
                        Pattern();
                        Canvas cv = Model();
                        // The corners as the rotation forms them, clipped by the scanner.
                        const int64_t c = iCos(angle), s = iSin(angle);
                        // The corners relative to the hot spot (5, 4) of an image w x 9: left -5,
                        // right w - 5, top -4, bottom 9 - 4 = 5. They have to match the arguments
                        // of Make above.
                        const int64_t px[4] = {-5, w - 5, w - 5, -5}, qy[4] = {-4, -4, 5, 5};
                        PolyOf<4> box;
                        for (int i = 0; i < 4; ++i) {
                            // The quotient is in half pixels. Adding 1 and shifting right by one
                            // below rounds it: 7 (3.5 pixels) becomes 4 and -7 becomes -3. The
                            // division truncates towards zero and each product is shifted before
                            // the sum, so rearranging the formula can move a corner by a pixel.
                            const int64_t X = (blit_ref::W32((px[i] * c) >> 3) +
                                               blit_ref::W32((qy[i] * s) >> 3)) /
                                                  scale +
                                              1;
                            const int64_t Y = (blit_ref::W32((qy[i] * c) >> 3) -
                                               blit_ref::W32((px[i] * s) >> 3)) /
                                                  scale +
                                              1;
                            box.v[i] = Point{int32_t(p.x + (X >> 1)), int32_t(p.y + (Y >> 1))};
                        }
                        clipPolyClockwise(box.poly());
                        // The spans and polyMinY are copied at once, because bmpRotImage fills the
                        // same global table again. Its result is compared with this copy further
                        // down.
                        const auto spans = SpansLeft();
                        const int minY = polyMinY;
                        // RotSpans starts from finished spans, so the call itself is counted here.
                        // It counts even when clipping leaves no span.
                        ++cv.n.rotateCalls;
                        blit_ref::RotSpans(cv, m, p.x, p.y, angle, scale, minY, spans);
                        const ZORVideoStatistics s0 = Stats();
                        bmpRotImage(p.x, p.y, b, unsigned(angle), scale);
                        const std::string where = std::to_string(w) + " wide, angle " +
                                                  std::to_string(angle) + " scale " +
                                                  std::to_string(scale) + " at " +
                                                  std::to_string(p.x) + "," + std::to_string(p.y);
                        ASSERT_EQ(SpansLeft(), spans) << where;
                        ASSERT_EQ(Frame(), cv.frame) << where;
                        if (spans.empty()) cv.n.rotateSteps = 2; // set-up only
                        ASSERT_EQ(CountsText(Since(s0)), CountsText(cv.n)) << where;
                    }
            if (region == 1) Unclip();
            box_ = Box{0, 0, W, H, 0, 0};
        }
    }
}

// --- fillers ----------------------------------------------------------------------------

// Column spans of a wall: columns 10 .. 10 + n - 1 with rows [first, second).
std::vector<std::pair<int, int>> WallSpans(int n, int top, int bottom) {
    // The top sinks one row every 4 columns and the bottom rises one every 3, so column lengths
    // vary. For (120, 30, 170) the first column covers rows 30 to 169 and the last, i = 119,
    // starts at 30 + 29 = 59 and ends before 170 - 39 = 131.
    std::vector<std::pair<int, int>> s;
    for (int i = 0; i < n; ++i)
        s.push_back({top + i / 4, bottom - i / 3});
    return s;
}

// Draws textured wall columns at several angles and compares them with the model. The texture has
// zero pixels scattered through it, and the row counts lie at, below and above its height of 128.
TEST_F(Blit, SideFillMatchesTheModel) {
    Img t;
    HClass<Bitmap> tex = Make(
        64, 128, 10, 20,
        [](int c, int r) { return uint8_t((c ^ r) % 9 == 0 ? 0 : 1 + (c * 3 + r) % 240); }, &t);
    int32_t v[3] = {-900, 40, 1300};
    for (int angle : {0x0800, 0x2000, 0x3A00, 0xC400})
        for (int z : {8, 9, 7})
            for (unsigned rows : {128u, 100u, 300u}) {
                Pattern();
                // zoomFactor is a global that the filler reads, while the model gets it as an
                // argument; both must be given the same z. The span table is loaded afresh for
                // each pass as well.
                zoomFactor = (unsigned char)z;
                const auto spans = WallSpans(120, 30, 170);
                Spans(10, spans);
                Canvas cv = Model();
                blit_ref::SideFill(cv, t, 160, 100, v, angle, rows, z, 10, spans);
                const ZORVideoStatistics s0 = Stats();
                bmpSideFill(160, 100, v, tex, unsigned(angle), rows);
                ASSERT_EQ(Frame(), cv.frame) << angle << " " << z << " " << rows;
                ASSERT_EQ(CountsText(Since(s0)), CountsText(cv.n));
            }
}

// Draws one wall at the first screen width, restarts the video at 640 and draws it again. The same
// texture bitmap serves both drawings.
TEST_F(Blit, SideFillDrawsTheSameTexelsWhateverTheScreenWidth) {
    Img t;
    HClass<Bitmap> tex = Make(
        64, 128, 0, 0, [](int c, int r) { return uint8_t(1 + (c * 5 + r * 3) % 250); }, &t);
    int32_t v[3] = {-700, 30, 900};
    auto Draw = [&] {
        Fill(0);
        Spans(20, WallSpans(100, 10, 190));
        bmpSideFill(160, 100, v, tex, 0x2400, 128);
        std::string cols;
        // Takes the first 320 bytes of each row and steps by scrWidth, so the strings from both
        // screen widths have the same layout and can be compared directly.
        for (int y = 0; y < 200; ++y)
            cols += std::string(reinterpret_cast<const char*>(videoMemory) + y * scrWidth, 320);
        return cols;
    };
    const std::string narrow = Draw();
    // Two empty pictures would also be equal, so this makes sure that the wall was drawn at all.
    EXPECT_NE(narrow, std::string(narrow.size(), '\0'));
    ZORVideo::deinit();
    WriteIni("VideoWidth=640\n");
    StartVideo();
    ASSERT_EQ(scrWidth, 640);
    // The copies of the screen size held by the fixture are renewed after the restart; otherwise
    // they would still describe the narrow frame.
    W = scrWidth;
    H = scrHeight;
    EXPECT_EQ(Draw(), narrow);
}

// Row 100 is at distance 0 from the centre row, where the projection would divide by zero. Its
// span covers the full width, so the row stays untouched because it is skipped and not because it
// had nothing to draw. Row 101, with columns 149 to 171, has to change.
TEST_F(Blit, FloorFillSkipsTheHorizonRow) {
    Img t;
    HClass<Bitmap> tex = Make(
        64, 64, 0, 0, [](int c, int r) { return uint8_t((c * 3 + r * 7) & 255); }, &t);
    int32_t v[3] = {5000, 300, -2000};
    std::vector<std::pair<int, int>> spans;
    for (int r = 100; r < 200; ++r)
        spans.push_back({r == 100 ? 0 : 150 - (r - 100), r == 100 ? 319 : 170 + (r - 100)});
    Spans(100, spans);
    Canvas cv = Model();
    blit_ref::FloorFill(cv, t, 160, 100, v, 0x1300, 8, 100, spans);
    const std::string before = Frame();
    const ZORVideoStatistics s0 = Stats();
    bmpFloorFill(160, 100, v, tex, 0x1300);
    EXPECT_EQ(Frame(), cv.frame);
    EXPECT_EQ(Frame().substr(100 * 320, 320), before.substr(100 * 320, 320)); // horizon untouched
    EXPECT_NE(Frame().substr(101 * 320, 320), before.substr(101 * 320, 320));
    EXPECT_EQ(CountsText(Since(s0)), CountsText({})); // the floor counts nothing
}

TEST_F(Blit, FloorFillMatchesTheModel) {
    Img t;
    HClass<Bitmap> tex = Make(
        64, 64, 0, 0, [](int c, int r) { return uint8_t((c * 5 + r * 11) & 255); }, &t);
    // A texture wider than 64 shows its top-left 64 x 64, addressed by its own width.
    Img t2;
    HClass<Bitmap> wide = Make(
        100, 70, 0, 0, [](int c, int r) { return uint8_t(c + r * 2); }, &t2);
    int32_t v[3] = {-123456, 250, 654321};
    for (int texture = 0; texture < 2; ++texture)
        for (int angle : {0, 0x0700, 0x4000, 0x9999})
            for (int z : {8, 9, 12}) {
                Pattern();
                zoomFactor = (unsigned char)z;
                std::vector<std::pair<int, int>> spans;
                // The spans start at row 90 but the centre row is 95, so there are rows above the
                // horizon, the horizon itself and rows below. They widen from the single column
                // 160 to the full width, the right side reaching 319 at row 143.
                for (int r = 90; r < 200; ++r)
                    spans.push_back(
                        {std::max(0, 160 - 2 * (r - 90)), std::min(319, 160 + 3 * (r - 90))});
                Spans(90, spans);
                Canvas cv = Model();
                blit_ref::FloorFill(cv, texture ? t2 : t, 160, 95, v, angle, z, 90, spans);
                bmpFloorFill(160, 95, v, texture ? wide : tex, unsigned(angle));
                ASSERT_EQ(Frame(), cv.frame) << texture << " " << angle << " " << z;
            }
}

// Each step of zoomFactor doubles the projected distance, so row d at 9 must show what row d / 2
// showed at 8. The first line checks the starting value that the comparison is built on.
TEST_F(Blit, ZoomFactorNineDoublesTheProjection) {
    EXPECT_EQ(zoomFactor, 8);
    HClass<Bitmap> tex =
        Make(64, 64, 0, 0, [](int c, int r) { return uint8_t(1 + c + 64 * (r & 1)); });
    int32_t v[3] = {0, 64, 0};
    std::vector<std::pair<int, int>> spans;
    // Row spans include both ends, so {160, 160} is one pixel. Wall columns differ: their second
    // value is the first row no longer drawn.
    for (int r = 101; r < 200; ++r)
        spans.push_back({160, 160});
    // At angle 0 the centre column at distance d with zoomFactor 9 shows what distance d / 2
    // shows with zoomFactor 8.
    Spans(101, spans);
    bmpFloorFill(160, 100, v, tex, 0);
    std::string eight;
    for (int d = 1; d < 100; ++d)
        eight += char(At(160, 100 + d));
    zoomFactor = 9;
    Spans(101, spans);
    bmpFloorFill(160, 100, v, tex, 0);
    int compared = 0;
    // eight[0] holds distance 1, so distance d / 2 is at index d / 2 - 1: d = 2 reads index 0 and
    // d = 98 index 48. Odd distances have no whole half and are left out, which gives 49
    // comparisons.
    for (int d = 2; d < 100; d += 2, ++compared)
        ASSERT_EQ(At(160, 100 + d), uint8_t(eight[size_t(d / 2 - 1)])) << d;
    EXPECT_GT(compared, 40);
    // A column of one colour would pass the comparison whatever the factor did, so the first ten
    // samples must not all be equal.
    EXPECT_NE(std::string(eight.begin(), eight.begin() + 10), std::string(10, eight[0]));
}

TEST_F(Blit, FillersCutEverySpanToTheRegion) {
    Img t;
    HClass<Bitmap> tex = Make(
        64, 64, 0, 0, [](int c, int r) { return uint8_t(1 + (c + r) % 200); }, &t);
    Region(40, 30, 250, 150, 5, 5);
    int32_t v[3] = {-800, 20, 1000};
    // Spans reaching far outside the region (and the frame) on every side.
    std::vector<std::pair<int, int>> spans;
    // The wall filler reads these 300 entries as columns and the floor filler as rows, both from
    // -20 to 279. The table therefore begins before the region and ends after it on either axis,
    // and each span overshoots at both ends.
    for (int i = 0; i < 300; ++i)
        spans.push_back({-5000 + i, 9000 - i});
    const std::string before = Frame();
    Spans(-20, spans);
    Canvas cv = Model();
    cv.clipSilently = true;
    blit_ref::SideFill(cv, t, 100, 60, v, 0x2200, 64, 8, -20, spans);
    bmpSideFill(100, 60, v, tex, 0x2200, 64);
    EXPECT_EQ(Frame(), cv.frame);
    Spans(-20, spans);
    // The wall is already in the frame, so the model is taken again before the floor is drawn over
    // it.
    cv = Model();
    cv.clipSilently = true;
    blit_ref::FloorFill(cv, t, 100, 60, v, 0x2200, 8, -20, spans);
    bmpFloorFill(100, 60, v, tex, 0x2200);
    EXPECT_EQ(Frame(), cv.frame);
    // Checks the clipping without the model: pixels outside the region must equal the frame from
    // before both fills. Left and top belong to the region, right and bottom do not.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x < 40 || x >= 250 || y < 30 || y >= 150) {
                ASSERT_EQ(At(x, y), uint8_t(before[y * W + x])) << x << "," << y;
            }
    // A span table claiming more than its 768 entries: only the table is read.
    Spans(0, {{0, 5}});
    polyStopIndex = 100000;
    bmpSideFill(100, 60, v, tex, 0x2200, 64);
    bmpFloorFill(100, 60, v, tex, 0x2200);
}

// Makes all the refused calls in a row and compares the frame and the counters once at the end, so
// refused calls must not count either.
TEST_F(Blit, ArgumentsThatDrawNothing) {
    HClass<Bitmap> b = Make(16, 16, 8, 8, Sprite);
    HClass<Bitmap> small = Make(32, 32, 0, 0, Sprite);
    int32_t v[3] = {100, 100, 100};
    const std::string before = Frame();
    const ZORVideoStatistics s0 = Stats();
    bmpZoomImage(100, 100, b, 0);
    bmpZoomInvFlipImage(100, 100, b, 0);
    ZORVideo::bmpZoomShadedImage(100, 100, b, 0);
    ZORVideo::bmpZoomShadedImage(100, 100, b, 0x10000, 0); // shade shift 0
    bmpZoomImageScale(100, 100, b, 32);                    // shifts above 31
    bmpZoomImageScaleMapRot90(100, 100, b, 200);
    ZORVideo::bmpZoomImageShadeScaleRot180(100, 100, b, 40, 3);
    bmpRotImage(100, 100, b, 0x1000, 0); // scale 0
    // Gives the floor filler valid rows below the centre row 90, so that it is the 32 x 32 texture
    // that stops it and not an empty span table.
    Spans(100, {{0, 319}, {0, 319}});
    bmpFloorFill(160, 90, v, small, 0x100); // a floor texture under 64 x 64
    HClass<Bitmap> none;
    bmpZoomImage(100, 100, none, 0x8000);
    bmpRotImage(100, 100, none, 0, 0x10000);
    bmpSideFill(100, 100, v, none, 0, 10);
    // The texture is valid here, so the null position is the one reason left to draw nothing.
    bmpSideFill(100, 100, nullptr, b, 0, 10);
    EXPECT_EQ(Frame(), before);
    EXPECT_EQ(CountsText(Since(s0)), CountsText({}));
}

// --- statistics of one call of each family ------------------------------------------------

TEST_F(Blit, StatisticsOfOneCallPerFamily) {
    HClass<Bitmap> p2 = Make(64, 32, 0, 0, Sprite);  // rows formed by a shift
    HClass<Bitmap> odd = Make(48, 32, 0, 0, Sprite); // rows formed by multiplication
    // Takes the counters directly around the one call, so that bitmaps and spans prepared outside
    // it do not enter the result.
    auto Counts = [&](const std::function<void()>& f) {
        const ZORVideoStatistics s0 = Stats();
        f();
        return CountsText(Since(s0));
    };
    blit_ref::Counts n;
    // Zoom: the call after the visibility test, the top and left clips, one per row.
    n = {};
    n.zoomCalls = 1;
    // The call is clipped on the left (-4) and at the top (-5), one step each, and 16 - 5 = 11
    // rows remain, which makes 13.
    n.zoomSteps = 2 + 16 - 5; // 32 rows at half size, 5 above the frame
    EXPECT_EQ(Counts([&] { bmpZoomImage(-4, -5, p2, 0x20000); }), CountsText(n));
    n.zoomSteps = 1 + 16; // the mirrored member's right edge
    EXPECT_EQ(Counts([&] { bmpZoomInvImage(319, 0, p2, 0x20000); }), CountsText(n));
    // Scale: the call on entry, rows formed by multiplication only.
    n = {};
    n.scaleCalls = 1;
    EXPECT_EQ(Counts([&] { bmpZoomImageScale(10, 10, p2, 17); }), CountsText(n));
    n.scaleSteps = 16;
    EXPECT_EQ(Counts([&] { bmpZoomImageScale(10, 10, odd, 17); }), CountsText(n));
    // The turned picture is 24 rows high in the frame, yet the count stays 16: it follows the 32
    // source rows at half size and not the frame rows.
    EXPECT_EQ(Counts([&] { bmpZoomImageScaleMapRot90(10, 10, odd, 17); }), CountsText(n));
    // Shade-scale: every drawn row.
    EXPECT_EQ(Counts([&] { ZORVideo::bmpZoomImageShadeScaleRot180(100, 100, p2, 17, 2); }),
              CountsText(n));
    // Rotation: 2 at set-up, 2 per span row, 1 per pixel formed by multiplication.
    n = {};
    n.rotateCalls = 1;
    // The scanner's rows include the box's bottom edge: 33 span rows.
    n.rotateSteps = 2 + 2 * 33;
    EXPECT_EQ(Counts([&] { bmpRotImage(100, 100, p2, 0, 0x10000); }), CountsText(n));
    // 2 + 66 + 1536 = 1604. The box's extra row and column fall outside the image and add no
    // multiplications, hence 48 * 32 and not 49 * 33.
    n.rotateSteps = 2 + 2 * 33 + 48 * 32;
    EXPECT_EQ(Counts([&] { bmpRotImage(100, 100, odd, 0, 0x10000); }), CountsText(n));
    // Side fill: 2 at set-up, 3 per column with a non-zero denominator.
    HClass<Bitmap> tex = Make(64, 64, 0, 0, Sprite);
    int32_t v[3] = {-500, 10, 800};
    Spans(50, WallSpans(30, 40, 120));
    n = {};
    n.sideFillSteps = 2 + 3 * 30;
    EXPECT_EQ(Counts([&] { bmpSideFill(160, 100, v, tex, 0x2000, 64); }), CountsText(n));
}

// --- aggregate --------------------------------------------------------------------------

TEST_F(Blit, AggregateScaleZoomsOneBandOfTheStrip) {
    // Three frames of 16 x 8 stacked; frame 1 zoomed to half size.
    HClass<Bitmap> strip = Make(16, 24, 8, 4, [](int c, int r) { return uint8_t(1 + c + 16 * r); });
    Img band;
    // Uses the strip's formula moved down by 8 rows, so this bitmap holds the same bytes as frame
    // 1 and can stand as the reference.
    HClass<Bitmap> one = Make(
        16, 8, 8, 4, [](int c, int r) { return uint8_t(1 + c + 16 * (r + 8)); }, &band);
    for (int zoom : {0x20000, 0x10000, 0x6000}) {
        Pattern();
        bmpZoomImage(77, 66, one, unsigned(zoom));
        const std::string expected = Frame();
        Pattern();
        // The frame is chosen by its pixel offset in the strip: 16 * 8 = 128 skips the first frame
        // of 8 rows. The hot spot comes from the strip and is the same for each frame.
        ZORBitmap::PutAggregateScale(77, 66, 16 * 8, 8, strip, zoom);
        EXPECT_EQ(Frame(), expected) << zoom;
    }
    // Rows past the strip's end are not read.
    Pattern();
    bmpZoomImage(77, 66,
                 Make(16, 8, 8, 4, [](int c, int r) { return uint8_t(1 + c + 16 * (r + 16)); }),
                 0x8000);
    const std::string expected = Frame();
    Pattern();
    // Offset 16 * 16 = 256 is row 16 of 24. Of the 20 rows asked for, 8 exist, so the result has
    // to equal the third frame alone.
    ZORBitmap::PutAggregateScale(77, 66, 16 * 16, 20, strip, 0x8000);
    EXPECT_EQ(Frame(), expected);
}

// --- the vector kernels -------------------------------------------------------------------

TEST_F(Blit, VectorKernelsDrawWhatThePlainLoopsDraw) {
    // Draws the same sequence with the plain loops and with the vector kernels and compares the
    // two frames and counters. There is no model here: an error common to both would pass, and the
    // model tests above cover that.
    HClass<Bitmap> sprite = Make(37, 29, 18, 14, Sprite);
    HClass<Bitmap> pow2 = Make(32, 29, 18, 14, Sprite);
    // Small sources of every table size up to 1024 pixels, rows multiplied.
    HClass<Bitmap> small[] = {Make(5, 3, 2, 1, Sprite), Make(21, 13, 10, 6, Sprite),
                              Make(31, 33, 15, 16, Sprite)};
    HClass<Bitmap> tex = Make(64, 64, 0, 0, [](int c, int r) { return uint8_t(c * 4 + r); });
    HClass<Bitmap> wall128 = Make(32, 128, 3, 9, Sprite);
    int32_t v[3] = {-321, 77, 4567};
    std::vector<std::pair<int, int>> spans;
    // Row 60 covers columns 100 to 200 and row 199 the full width; row 63, a multiple of 7, covers
    // 150 to 153. Short and long rows alternate, so a kernel's block loop and its remainder are
    // both reached.
    for (int r = 60; r < 200; ++r) // long rows, and every seventh row 1 to 20 pixels
        spans.push_back(
            r % 7 ? std::make_pair(std::max(0, 100 - (r - 60)), std::min(319, 200 + (r - 60)))
                  : std::make_pair(150, 150 + r % 20));
    // The step 0x0F37 gives 17 angles, and after 0 none of them is a multiple of a quarter turn.
    // The scales and the wall's row count change with the angle as well.
    for (int angle = 0; angle < 0x10000; angle += 0x0F37) {
        std::string frames[2], counts[2];
        for (int vec = 0; vec < 2; ++vec) {
            bmpBlitUseVector(vec ? -1 : 0);
            Pattern();
            const ZORVideoStatistics s0 = Stats();
            bmpRotImage(150, 100, sprite, unsigned(angle), 0x9000 + angle / 4);
            bmpRotImage(40, 50, pow2, unsigned(angle), 0x5000);
            for (int k = 0; k < 3; ++k)
                bmpRotImage(60 + 90 * k, 150, small[k], unsigned(angle), 0x2000 + 0x5000 * k);
            Spans(60, spans);
            bmpFloorFill(160, 55, v, tex, unsigned(angle));
            // Wall columns with spans of every length, some columns outside the frame.
            std::vector<std::pair<int, int>> wall;
            // Columns run from -10 to 329, beyond both sides of the frame. Tops lie between -20
            // and 129 and lengths between 20 and 109; the first column, rows -20 to -1, is wholly
            // above the frame.
            for (int i = 0; i < 340; ++i)
                wall.push_back({(i * 37) % 150 - 20, (i * 37) % 150 + (i * 13) % 90});
            Spans(-10, wall);
            bmpSideFill(150, 90, v, wall128, unsigned(angle), 100 + angle % 50);
            // Steps so large that texture positions wrap within a column.
            int32_t far[3] = {0x1234567, -0x2345678, 0x3456789};
            bmpSideFill(150, 90, far, wall128, unsigned(angle), 0x7FFFFFFF);
            frames[vec] = Frame();
            counts[vec] = CountsText(Since(s0));
        }
        ASSERT_EQ(frames[0], frames[1]) << angle;
        // The kernels have to report the same steps as the plain loops, even though they handle
        // several pixels at a time.
        ASSERT_EQ(counts[0], counts[1]) << angle;
    }
}

} // namespace
