// zorfont where data could be lost or a hostile file could take it down: each case runs the
// tool on small files and checks that it fails with one clear line and leaves every file of
// its folder (inputs and earlier outputs) byte for byte as it was, with no new file. Cases:
// missing, empty, cut and wrong-type fonts, folders, glyph sizes beyond the limit (100
// million and INT_MAX pixels), a sample larger than an image may be, text that is not
// UTF-8, outputs onto inputs, a full device, a file-size limit and a folder that cannot
// be written.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "asset_faults.h"

namespace {

using namespace zor_asset_test;
using zor_test::ReadFile;
using zor_test::WriteFile;

const std::string Tool = ZORFONT_TOOL;

std::string Le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A font file of one glyph of `width` x `height` for 'A', with `pixels` after its header.
std::string OneGlyphFont(uint32_t width, uint32_t height, const std::string& pixels = "") {
    std::string map(256, '\0');
    map['A'] = 1;
    return Le32(1) + map + Le32(width) + Le32(height) + Le32(0) + Le32(0) + Le32(0) + pixels;
}

class ZorfontFaults : public AssetFaults {
  protected:
    void SetUp() override {
        WriteFile("t.bdf", ReadFile(std::string(ZOR_SOURCE_DIR) + "/tests/data/gfx/tiny.bdf"));
        // The earlier outputs a failed run must leave alone.
        ASSERT_EQ(RunProgram(Tool, {"make", "t.bdf", "-s", "7", "-o", "t.fnt"}).status, 0);
        ASSERT_EQ(RunProgram(Tool, {"sample", "t.fnt", "-t", "ABC", "-o", "t.png"}).status, 0);
        const std::string font = ReadFile("t.fnt");
        WriteFile("cut.fnt", font.substr(0, font.size() - 10));
        WriteFile("head.fnt", font.substr(0, 100));
        WriteFile("empty.fnt", "");
        WriteFile("empty.ttf", "");
        WriteFile("text.ttf", "not a font\n");
        WriteFile("image.fnt", RgbPng(300, 300, "\x01\x02\x03"));
        WriteFile("wide.fnt", OneGlyphFont(100000000, 0));
        WriteFile("max.fnt", OneGlyphFont(INT_MAX, INT_MAX));
        WriteFile("tall.fnt", OneGlyphFont(1, 1025, std::string(1025, '\1')));
        WriteFile("big.fnt", OneGlyphFont(1024, 2, std::string(2048, '\1')));
        WriteFile("game.pal", PaletteBytes());
        ::mkdir("dir", 0755);
        ::mkdir("ro", 0555);
        ::symlink("t.bdf", "link.fnt");
    }
};

TEST_F(ZorfontFaults, FontsThatCannotBeRead) {
    const std::vector<Case> cases = {
        {"missing font", {"make", "none.ttf", "-o", "o.fnt"}, "'none.ttf': cannot open: No such"},
        {"empty font", {"make", "empty.ttf", "-o", "o.fnt"}, "'empty.ttf': cannot read the font"},
        {"text as font", {"make", "text.ttf", "-o", "o.fnt"}, "'text.ttf': cannot read the font"},
        {"font folder", {"make", "dir", "-o", "o.fnt"}, "'dir': is a folder"},
        {"missing font file", {"sample", "none.fnt", "-o", "o.png"}, "'none.fnt': cannot open"},
        {"empty font file", {"sample", "empty.fnt", "-o", "o.png"}, "'empty.fnt': is not a font"},
        {"cut in its map", {"sample", "head.fnt", "-o", "o.png"}, "'head.fnt': is not a font"},
        {"cut in a glyph", {"sample", "cut.fnt", "-o", "o.png"}, "bitmap pixels cut short"},
        {"image as font file", {"sample", "image.fnt", "-o", "o.png"}, "glyph count above 256"},
        {"font file folder", {"sample", "dir", "-o", "o.png"}, "'dir': is a folder"},
        {"palette folder", {"sample", "t.fnt", "-p", "dir", "-o", "o.png"}, "'dir': is a folder"},
    };
    for (const Case& c : cases)
        Expect(Tool, c);
}

TEST_F(ZorfontFaults, HostileSizesAndText) {
    const std::vector<Case> cases = {
        {"glyph 100000000 wide",
         {"sample", "wide.fnt", "-t", "AAAA", "-o", "o.png"},
         "'wide.fnt': glyph 0: 100000000 x 0 pixels, more than 1024 on a side"},
        {"glyph INT_MAX square",
         {"sample", "max.fnt", "-t", "AA", "-o", "o.png"},
         "2147483647 x 2147483647 pixels, more than 1024"},
        {"glyph 1025 high", {"sample", "tall.fnt", "-o", "o.png"}, "1 x 1025 pixels"},
        {"sample too wide",
         {"sample", "big.fnt", "-t", "AAAAAA", "--scale", "3", "-o", "o.png"},
         "'o.png': the sample would be 18456 x 33 pixels, more than an image may have"},
        {"text not UTF-8",
         {"sample", "t.fnt", "-t", "A\xC4", "-o", "o.png"},
         "the text is not UTF-8 (byte 2 of 2)"},
        {"surrogate in the text",
         {"sample", "t.fnt", "-t", "\xED\xA0\x80", "-o", "o.png"},
         "the text is not UTF-8 (byte 1 of 3)"},
    };
    for (const Case& c : cases)
        Expect(Tool, c);
}

TEST_F(ZorfontFaults, OutputsOntoInputs) {
    const std::vector<Case> cases = {
        {"font onto its source", {"make", "t.bdf", "-o", "t.bdf"}, "the output would overwrite"},
        {"through a link", {"make", "t.bdf", "-o", "link.fnt"}, "the output would overwrite"},
        {"sample onto its font", {"sample", "t.fnt", "-o", "t.fnt"}, "'t.fnt': the output would"},
        {"sample onto its palette",
         {"sample", "t.fnt", "-p", "game.pal", "-o", "dir/../game.pal"},
         "the output would overwrite the input 'game.pal'"},
        {"output is a folder", {"sample", "t.fnt", "-o", "dir"}, "'dir': is a folder"},
    };
    for (const Case& c : cases)
        Expect(Tool, c);
}

TEST_F(ZorfontFaults, FileSizeLimitAndUnwritableFolder) {
    RunOptions small;
    // The font file (508 bytes) and the sample are larger; the error line is not (the
    // limit holds for standard error too).
    small.fileSizeLimit = 400;
    Expect(Tool, {"file-size limit, make",
                  {"make", "t.bdf", "-s", "7", "-o", "t.fnt"},
                  "File too large",
                  small});
    Expect(Tool, {"file-size limit, sample",
                  {"sample", "t.fnt", "-t", "ABC", "--scale", "8", "-o", "t.png"},
                  "File too large",
                  small});
    RunOptions user;
    user.asNobody = Root();
    Expect(Tool, {"unwritable folder, make",
                  {"make", "t.bdf", "-o", "ro/o.fnt"},
                  "Permission denied",
                  user});
    Expect(Tool, {"unwritable folder, sample",
                  {"sample", "t.fnt", "-o", "ro/o.png"},
                  "Permission denied",
                  user});
}

TEST_F(ZorfontFaults, StoppingSignals) {
    ExpectSignalsLeaveOldOrWhole(Tool, {"make", "t.bdf", "-s", "7", "-o", "t.fnt"}, {"t.fnt"},
                                 "t.fnt.save");
}

TEST_F(ZorfontFaults, FullDevice) {
    SmallDevice device("small");
    if (!device.ok()) GTEST_SKIP() << "no small device: " << device.why();
    WriteFile("small/filler", std::string(1 << 20, 'f'));
    WriteFile("small/filler2", std::string(4096, 'f')); // whatever was left of the last page
    Expect(
        Tool,
        {"full device, make", {"make", "t.bdf", "-o", "small/o.fnt"}, "No space left on device"});
    Expect(Tool, {"full device, sample",
                  {"sample", "t.fnt", "-o", "small/o.png"},
                  "No space left on device"});
}

} // namespace
