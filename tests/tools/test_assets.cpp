// The asset tools from the outside: zorpal, zorimg and zorfont run as programs on files the
// test makes, their output read back byte by byte and, where a common format is involved,
// by ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "assets.h"
#include "test_support.h"

using namespace zor_assets;
using zor_test::ReadFile;
using zor_test::TempDir;
using zor_test::WriteFile;

namespace {

// What one command line left behind. status is the exit code, or -1 when the shell did not exit
// normally, so a test that expects 0, 1 or 2 also fails in that case.
struct ToolRun {
    int status;
    std::string err;
    std::string out;
};

// Runs a command line with standard error captured to a file.
ToolRun Shell(const std::string& cmd, const TempDir& dir) {
    // Both streams go to fixed names in `dir`, so each call overwrites the files of the call
    // before. The texts are read into the result before returning, which lets a test keep an
    // earlier ToolRun while running more commands. The shell parses `cmd`, so arguments with
    // characters such as # or ( must come quoted.
    std::string errFile = dir.file("stderr.txt");
    int rc = std::system((cmd + " >" + dir.file("stdout.txt") + " 2>" + errFile).c_str());
    return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(errFile),
                   ReadFile(dir.file("stdout.txt"))};
}

std::string Tool(const char* name) {
    return std::string(ZOR_TOOL_DIR) + "/" + name;
}

// A palette with distinct colours at every index: a colour cube of 6 x 7 x 6 and greys.
Palette TestPalette() {
    // The cube takes indices 0 to 251, with index = (r * 7 + g) * 6 + b: index 37 is r 0, g 6, b
    // 1, so (0, 252, 51). Index 0 is black, which the shade and transparency tests rely on.
    Palette p{};
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b)
                p[size_t(i++)] = Rgb{uint8_t(r * 51), uint8_t(g * 42), uint8_t(b * 51)};
    // Four entries remain, 252 to 255. The bytes wrap at the end: 254 becomes (254, 255, 0) and
    // 255 becomes (255, 0, 1).
    for (; i < 256; ++i)
        p[size_t(i)] = Rgb{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)};
    return p;
}

// The RGB bytes ImageMagick decodes from an image.
std::string ImageMagickRgb(const std::string& path, const TempDir& dir) {
    std::string out = dir.file("im.rgb");
    // The output is raw, three bytes per pixel with no header, so callers can check its size as
    // width * height * 3. EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(Shell("convert '" + path + "' -depth 8 rgb:'" + out + "'", dir).status, 0);
    return ReadFile(out);
}

} // namespace

// Runs one list holding each form of entry, then compares the first six colours of the file and
// the sizes of the two shade files written beside it.
TEST(Zorpal, TextListWithRampsAndPadding) {
    TempDir dir;
    WriteFile(dir.file("p.txt"), "; comment\n#102030\n 1 2 3 ; inline\nramp #000000 #FF0000 3\n");
    ASSERT_EQ(Shell(Tool("zorpal") + " make " + dir.file("p.txt") + " -o " + dir.file("p.pal"), dir)
                  .status,
              0);
    std::string pal = ReadFile(dir.file("p.pal"));
    ASSERT_EQ(pal.size(), 768u);
    // Six colours: the hex one, the decimal one, the three of the ramp and the first of the
    // padding. The ramp's middle red is 127.5, which is expected rounded up to 128. Unused entries
    // are black.
    const std::vector<int> want = {0x10, 0x20, 0x30, 1,   2, 3, 0, 0, 0,
                                   128,  0,    0,    255, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(uint8_t(pal[i]), want[i]) << i;
    // 16384 is 256 colours times 64 shade steps, one byte each.
    EXPECT_EQ(ReadFile(dir.file("p.DRK")).size(), 16384u);
    EXPECT_EQ(ReadFile(dir.file("p.LHT")).size(), 16384u);
}

TEST(Zorpal, ErrorsNameTheLineAndExitWithOne) {
    TempDir dir;
    // Each pair is a list and a part of the message expected for it. The last two sit just past a
    // limit: 257 colours in a single ramp, and 200 + 57 = 257 over two ramps that are each
    // allowed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#10203\n", "p.txt:1: '#10203' is not a colour"},
        {"#000000\n300 0 0\n", "p.txt:2: '300' is not a component 0 to 255"},
        {"ramp #000000 #FFFFFF\n", "p.txt:1: expected: ramp"},
        {"ramp #000000 #FFFFFF 257\n", "ramp count must be 1 to 256"},
        {"ramp #000000 #FFFFFF 200\nramp #000000 #FFFFFF 57\n", "more than 256 colours"},
    };
    for (const auto& [text, message] : cases) {
        WriteFile(dir.file("p.txt"), text);
        ToolRun r =
            Shell(Tool("zorpal") + " make " + dir.file("p.txt") + " -o " + dir.file("p.pal"), dir);
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_NE(r.err.find("zorpal: error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // A wrong command line exits with 2, unlike the bad data above, which exits with 1.
    EXPECT_EQ(Shell(Tool("zorpal") + " make", dir).status, 2);
    EXPECT_EQ(Shell(Tool("zorpal") + " --help", dir).status, 0);
}

TEST(Zorpal, IndexedPngGivesItsPaletteInOrder) {
    TempDir dir;
    // Four pixels of four colours, written by ImageMagick as an indexed PNG.
    ASSERT_EQ(Shell("convert -size 1x1 xc:'#FF0000' xc:'#00FF00' xc:'#0000FF' xc:'#FFFFFF' "
                    "+append PNG8:" +
                        dir.file("c.png"),
                    dir)
                  .status,
              0);
    ASSERT_EQ(Shell(Tool("zorpal") + " make " + dir.file("c.png") + " -o " + dir.file("c.pal"), dir)
                  .status,
              0);
    Palette pal = ReadPalette(dir.file("c.pal"));
    std::vector<Rgb> png = ReadPngPalette(dir.file("c.png"));
    // Without this check an empty palette would let the loop below pass without comparing
    // anything.
    ASSERT_GE(png.size(), 4u);
    for (size_t i = 0; i < png.size(); ++i)
        EXPECT_EQ(pal[i], png[i]) << i;
}

// Works out the expected shades with its own search and formulas, then compares them with samples
// from the tables the tool wrote. A table has a row of 64 steps per colour, so step k of colour c
// is at c * 64 + k.
TEST(Zorpal, ShadeTablesAreNearestColoursOfDarkAndLightShades) {
    TempDir dir;
    Palette pal = TestPalette();
    WritePalette(dir.file("t.pal"), pal);
    ASSERT_EQ(Shell(Tool("zorpal") + " shades " + dir.file("t.pal"), dir).status, 0);
    ShadeTable dark = ReadShadeTable(dir.file("t.DRK"));
    ShadeTable light = ReadShadeTable(dir.file("t.LHT"));
    // The search starts from the colour's own index and moves only to a strictly closer one, so a
    // tie keeps `self` or else the lowest index. Index 0 is not tried, so it comes out only when
    // it is `self`. For black from colour 255 the result is 6, which is (0, 42, 0) at squared
    // distance 1764.
    auto nearest = [&](Rgb c, int self) {
        int best = self, bd = 1 << 30;
        auto dist = [&](int i) {
            int dr = pal[size_t(i)].r - c.r, dg = pal[size_t(i)].g - c.g,
                db = pal[size_t(i)].b - c.b;
            return dr * dr + dg * dg + db * db;
        };
        bd = dist(self);
        for (int i = 1; i < 256; ++i)
            if (dist(i) < bd) best = i, bd = dist(i);
        return best;
    };
    for (int c : {0, 1, 77, 200, 255}) {
        // Step 0 leaves the colour unchanged, at distance 0 from itself, and nothing can be
        // strictly closer.
        EXPECT_EQ(light[size_t(c * 64)], c) << "lightening by 0 steps keeps the colour";
        for (int k : {0, 10, 31, 62}) {
            const Rgb p = pal[size_t(c)];
            // Step 0 already darkens a little: 255 gives (255 * 63 + 32) / 64 = 251. At step 63
            // the factor is 0 and every component becomes 0.
            auto dk = [&](int v) { return uint8_t((v * (63 - k) + 32) / 64); };
            // Adds k/64 of the way to 255, rounded: 0 at step 62 gives (255 * 62 + 32) / 64 = 247,
            // so white is approached but not reached.
            auto lt = [&](int v) { return uint8_t(v + ((255 - v) * k + 32) / 64); };
            EXPECT_EQ(dark[size_t(c * 64 + k)], nearest(Rgb{dk(p.r), dk(p.g), dk(p.b)}, c));
            EXPECT_EQ(light[size_t(c * 64 + k)], nearest(Rgb{lt(p.r), lt(p.g), lt(p.b)}, c));
        }
    }
    // The last darkening step is black (index 0 is black in this palette but is only kept
    // for colour 0 itself; other rows find the next black-most colour).
    EXPECT_EQ(dark[size_t(255 * 64 + 63)], nearest(Rgb{0, 0, 0}, 255));
}

TEST(Zorpal, SwatchShowsTheGridAndBothTables) {
    TempDir dir;
    Palette pal = TestPalette();
    WritePalette(dir.file("t.pal"), pal);
    ASSERT_EQ(Shell(Tool("zorpal") + " shades " + dir.file("t.pal"), dir).status, 0);
    ASSERT_EQ(
        Shell(Tool("zorpal") + " swatch " + dir.file("t.pal") + " -o " + dir.file("s.png"), dir)
            .status,
        0);
    Image img = ReadImage(dir.file("s.png"));
    // The palette grid is 16 cells of 16 pixels across. Each table then takes a gap of 8 and 64
    // steps of 2 pixels, which makes 528 in all.
    ASSERT_EQ(img.width, 256 + 2 * (8 + 128));
    ASSERT_EQ(img.height, 256);
    // Pixels are stored row by row with four bytes each; the alpha byte is left out of the
    // comparison.
    auto at = [&](int x, int y) {
        const uint8_t* p = &img.rgba[(size_t(y) * size_t(img.width) + size_t(x)) * 4];
        return Rgb{p[0], p[1], p[2]};
    };
    // A point inside the cell in column 5 of row 2, so palette index 37.
    EXPECT_EQ(at(5 * 16 + 3, 2 * 16 + 9), pal[2 * 16 + 5]);
    ShadeTable dark = ReadShadeTable(dir.file("t.DRK"));
    // In the tables each colour has one pixel row: x is step 10 of the dark table, y is colour 99.
    EXPECT_EQ(at(256 + 8 + 2 * 10, 99), pal[dark[99 * 64 + 10]]);
    // A palette without shade files fails unless only the grid is asked for.
    WritePalette(dir.file("u.pal"), pal);
    // u.pal has the same colours as t.pal, so only the absent shade files can make this run fail.
    ToolRun r =
        Shell(Tool("zorpal") + " swatch " + dir.file("u.pal") + " -o " + dir.file("u.png"), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zorpal: error: '" + dir.file("u.DRK") + "': cannot open"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Shell(Tool("zorpal") + " swatch --no-shades " + dir.file("u.pal") + " -o " +
                        dir.file("u.png"),
                    dir)
                  .status,
              0);
}

TEST(Zorimg, BmpReadByImageMagickHasThePixelsAndThePalette) {
    TempDir dir;
    Palette pal = TestPalette();
    WritePalette(dir.file("t.pal"), pal);
    // 7 pixels wide (one padding byte per row), more than 16 colours.
    ASSERT_EQ(Shell("convert -size 7x5 gradient:'#2040FF-#FFC010' PNG24:" + dir.file("in.png"), dir)
                  .status,
              0);
    // The same input is written in both formats. The indices decoded from o.pic are checked
    // against the source first and then serve as the reference for the BMP.
    for (const char* out : {"o.bmp", "o.pic"})
        ASSERT_EQ(Shell(Tool("zorimg") + " " + dir.file("in.png") + " -p " + dir.file("t.pal") +
                            " -o " + dir.file(out),
                        dir)
                      .status,
                  0);
    std::vector<uint8_t> pic = ReadFileBytes(dir.file("o.pic"));
    size_t pos = 0;
    Bitmap b = DecodeBitmap(pic, pos);
    ASSERT_EQ(b.width, 7);
    ASSERT_EQ(b.height, 5);
    // Every pixel is the nearest palette colour of the source pixel.
    Image src = ReadImage(dir.file("in.png"));
    for (size_t i = 0; i < b.pixels.size(); ++i)
        EXPECT_EQ(b.pixels[i],
                  Nearest(pal, Rgb{src.rgba[4 * i], src.rgba[4 * i + 1], src.rgba[4 * i + 2]}));
    // ImageMagick's decoding of the BMP: the palette colours of those indices ...
    std::string rgb = ImageMagickRgb(dir.file("o.bmp"), dir);
    ASSERT_EQ(rgb.size(), 7u * 5u * 3u);
    for (size_t i = 0; i < b.pixels.size(); ++i) {
        const Rgb c = pal[b.pixels[i]];
        // The parentheses around the braces keep the macro from splitting its argument at the
        // commas.
        EXPECT_EQ(Rgb({uint8_t(rgb[3 * i]), uint8_t(rgb[3 * i + 1]), uint8_t(rgb[3 * i + 2])}), c)
            << i;
    }
    // ... and its colour map: all 256 entries.
    ToolRun id = Shell("identify -verbose " + dir.file("o.bmp"), dir);
    ASSERT_EQ(id.status, 0);
    const std::string verbose = id.out;
    EXPECT_NE(verbose.find("Colormap entries: 256"), std::string::npos);
    // The colour map section: one line per entry, "  i: (r,g,b) ...".
    const size_t map = verbose.find("Colormap:\n");
    ASSERT_NE(map, std::string::npos);
    // Skips the 10 characters of "Colormap:\n", so the first line read is entry 0.
    std::istringstream lines(verbose.substr(map + 10));
    std::regex entry(R"(^\s+(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)\).*)");
    int seen = 0;
    std::smatch m;
    // Stops at the first line that is not an entry. A map that ends early, or a line in another
    // form, therefore shows up as a wrong count in `seen` and not as a silent pass.
    for (std::string line; std::getline(lines, line) && std::regex_match(line, m, entry);) {
        int i = std::stoi(m[1]);
        // Entries must come in order without gaps, so the index read can be used for the palette.
        ASSERT_EQ(i, seen);
        EXPECT_EQ(
            Rgb({uint8_t(std::stoi(m[2])), uint8_t(std::stoi(m[3])), uint8_t(std::stoi(m[4]))}),
            pal[size_t(i)])
            << i;
        ++seen;
    }
    EXPECT_EQ(seen, 256);
}

// Index 0 stands for transparent. Both the key colour and a pixel of low alpha must become 0,
// while opaque red must keep a colour of its own.
TEST(Zorimg, TransparentColourAlphaAndHotSpot) {
    TempDir dir;
    Palette pal = TestPalette();
    WritePalette(dir.file("t.pal"), pal);
    // Row: pure magenta (the key), half-transparent red, opaque red.
    ASSERT_EQ(Shell("convert -size 1x1 xc:'#FF00FF' xc:'rgba(255,0,0,0.2)' xc:'#FF0000' +append "
                    "PNG32:" +
                        dir.file("k.png"),
                    dir)
                  .status,
              0);
    ASSERT_EQ(Shell(Tool("zorimg") + " " + dir.file("k.png") + " -p " + dir.file("t.pal") +
                        " -t FF00FF --hot 2 -3 -o " + dir.file("k.pic"),
                    dir)
                  .status,
              0);
    std::vector<uint8_t> pic = ReadFileBytes(dir.file("k.pic"));
    size_t pos = 0;
    Bitmap b = DecodeBitmap(pic, pos);
    // The second value is negative, which checks that "-3" is taken as a number and not as an
    // option, and that the sign survives in the file.
    EXPECT_EQ(b.hotX, 2);
    EXPECT_EQ(b.hotY, -3);
    ASSERT_EQ(b.pixels.size(), 3u);
    EXPECT_EQ(b.pixels[0], 0);
    EXPECT_EQ(b.pixels[1], 0);
    EXPECT_EQ(b.pixels[2], Nearest(pal, Rgb{255, 0, 0}));
    // Guards the line above: if the nearest colour were 0 itself, an opaque pixel would look the
    // same as a transparent one.
    EXPECT_NE(b.pixels[2], 0);

    // The same image and palette as before, so the failure comes from asking for a hot spot in a
    // BMP.
    ToolRun r = Shell(Tool("zorimg") + " " + dir.file("k.png") + " -p " + dir.file("t.pal") +
                          " --hot 1 1 -o " + dir.file("k.bmp"),
                      dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zorimg: error: a Windows BMP has no hot spot"), std::string::npos);
    r = Shell(Tool("zorimg") + " " + dir.file("missing.png") + " -p " + dir.file("t.pal") + " -o " +
                  dir.file("x.pic"),
              dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zorimg: error: '" + dir.file("missing.png") + "': cannot open"),
              std::string::npos)
        << r.err;
}

TEST(Zorfont, BdfFontGlyphsArePixelExact) {
    TempDir dir;
    const std::string bdf = std::string(ZOR_SOURCE_DIR) + "/tests/data/gfx/tiny.bdf";
    ASSERT_EQ(Shell(Tool("zorfont") + " make " + bdf + " -s 7 -o " + dir.file("t.fnt"), dir).status,
              0);
    Font f = ReadFont(dir.file("t.fnt"));
    ASSERT_EQ(f.glyphs.size(), 4u); // space, A, B, C
    // charMap holds the glyph's number plus one, and 0 means no glyph. This must stop the test on
    // 0, since 0 - 1u below would index far outside the glyphs.
    ASSERT_NE(f.charMap['A'], 0);
    EXPECT_EQ(f.charMap['D'], 0);
    const Bitmap& a = f.glyphs[f.charMap['A'] - 1u];
    EXPECT_EQ(a.width, 6);
    EXPECT_EQ(a.height, 7);
    // The expected A, one string per row; '#' is value 1 and '.' is 0. The blank sixth column is
    // part of the glyph's width.
    const char* rows[] = {".###..", "#...#.", "#...#.", "#####.", "#...#.", "#...#.", "#...#."};
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(a.pixels[size_t(y * 6 + x)], rows[y][x] == '#' ? 1 : 0) << x << "," << y;
}

TEST(Zorfont, TrueTypeFontAtASizeAndLevels) {
    TempDir dir;
    const std::string ttf = std::string(ZOR_DEJAVU_DIR) + "/DejaVuSansMono.ttf";
    ASSERT_EQ(
        Shell(Tool("zorfont") + " make " + ttf + " -s 12 -c 48-57,65 -l 3 -o " + dir.file("m.fnt"),
              dir)
            .status,
        0);
    Font f = ReadFont(dir.file("m.fnt"));
    // Ten digits (48 to 57) and A (65). Glyphs are numbered in code order, so '0' is 1 and 'A' is
    // 11.
    ASSERT_EQ(f.glyphs.size(), 11u);
    EXPECT_EQ(f.charMap['0'], 1);
    EXPECT_EQ(f.charMap['A'], 11);
    EXPECT_EQ(f.charMap['a'], 0);
    int maxValue = 0, inked = 0;
    for (const Bitmap& g : f.glyphs) {
        // At size 12 that is 7.2 pixels, expected as 7.
        EXPECT_EQ(g.width, 7); // DejaVu Sans Mono advances 0.602 em
        EXPECT_EQ(g.height, f.glyphs[0].height);
        for (uint8_t v : g.pixels) {
            maxValue = std::max<int>(maxValue, v);
            inked += v != 0;
        }
    }
    // With 3 levels the pixel values run from 0 to 3; the top one must be reached and not passed.
    EXPECT_EQ(maxValue, 3);
    // More than 10 inked pixels per glyph on average, so blank glyphs of the right size do not
    // pass.
    EXPECT_GT(inked, 11 * 10);

    // The C++ string holds two backslashes before the n and the shell reduces them to one, so the
    // tool receives 0A\n12 with a backslash and an n, and draws two lines.
    ASSERT_EQ(Shell(Tool("zorfont") + " sample " + dir.file("m.fnt") +
                        " -t 0A\\\\n12 --scale 2 -o " + dir.file("m.png"),
                    dir)
                  .status,
              0);
    Image img = ReadImage(dir.file("m.png"));
    // Two glyphs of 7 pixels and a margin of 4 on each side, all doubled by the scale: 44.
    EXPECT_EQ(img.width, (14 + 8) * 2);
    // Each of the two lines is one pixel higher than its glyphs.
    EXPECT_EQ(img.height, (2 * (f.glyphs[0].height + 1) + 8) * 2);

    ToolRun r =
        Shell(Tool("zorfont") + " make " + dir.file("m.png") + " -o " + dir.file("x.fnt"), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zorfont: error: '" + dir.file("m.png") + "': cannot read the font"),
              std::string::npos)
        << r.err;
    // The range runs past 255, the last Latin-1 code.
    r = Shell(Tool("zorfont") + " make " + ttf + " -c 0-300 -o " + dir.file("x.fnt"), dir);
    EXPECT_EQ(r.status, 1);
}

TEST(Zorfont, SampleTextIsUtf8OnTheLatin1Codes) {
    TempDir dir;
    const std::string ttf = std::string(ZOR_DEJAVU_DIR) + "/DejaVuSans.ttf";
    ASSERT_EQ(
        Shell(Tool("zorfont") + " make " + ttf + " -s 12 -c 65,196,214,220 -o " + dir.file("u.fnt"),
              dir)
            .status,
        0);
    Font f = ReadFont(dir.file("u.fnt"));
    // Valid only for codes that have a glyph, because of the minus one. It returns a reference
    // into `f`, which must outlive it.
    auto glyph = [&](int code) -> const Bitmap& { return f.glyphs[f.charMap[size_t(code)] - 1u]; };
    // "AÄÖÜ" in UTF-8: four glyphs, each drawn where the advances before it end.
    ToolRun r = Shell(Tool("zorfont") + " sample " + dir.file("u.fnt") +
                          " -t 'A\xC3\x84\xC3\x96\xC3\x9C' --scale 1 -o " + dir.file("u.png"),
                      dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Image img = ReadImage(dir.file("u.png"));
    // The left margin. x0 then moves on by each glyph's width, so one wrong advance makes the
    // following glyphs fail too.
    int x0 = 4;
    for (int code : {65, 0xC4, 0xD6, 0xDC}) {
        const Bitmap& g = glyph(code);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const uint8_t* p =
                    &img.rgba[(size_t(4 + y) * size_t(img.width) + size_t(x0 + x)) * 4];
                const bool ink = g.pixels[size_t(y) * size_t(g.width) + size_t(x)] != 0;
                // At scale 1 a glyph pixel is one image pixel: 255 for ink on a background of
                // 0x20. ASSERT ends the test at the first wrong pixel instead of reporting
                // hundreds.
                ASSERT_EQ(p[0], ink ? 255 : 0x20) << code << " at " << x << "," << y;
            }
        x0 += g.width;
    }
    // x0 now stands just after the last glyph, so only the right margin is left.
    EXPECT_EQ(img.width, x0 + 4);
    // A character outside Latin-1 and one without a glyph: gaps of 3 pixels, one warning each.
    r = Shell(Tool("zorfont") + " sample " + dir.file("u.fnt") +
                  " -t '\xC3\x84\xE2\x82\xACx\xE2\x82\xAC' --scale 1 -o " + dir.file("w.png"),
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The euro sign occurs twice in the text but is reported once, and the warnings follow the
    // order of first appearance. The whole of standard error is compared, so an extra line fails
    // as well.
    EXPECT_EQ(r.err, "zorfont: warning: '\xE2\x82\xAC' (U+20AC) is not in the font's code page "
                     "(Latin-1): drawn as a gap\n"
                     "zorfont: warning: 'x' (U+0078) has no glyph in the font: drawn as a gap\n");
    // Both margins, the one glyph that is drawn, and three gaps of 3 pixels: the repeated euro
    // sign leaves a gap each time, though it warns once.
    EXPECT_EQ(ReadImage(dir.file("w.png")).width, 4 + glyph(0xC4).width + 3 * 3 + 4);
}
