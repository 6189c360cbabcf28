// zorpal where data could be lost or a hostile file could take it down: each case runs the
// tool on small files and checks that it fails with one clear line and leaves every file of
// its folder (inputs and earlier outputs) byte for byte as it was, with no new file. Cases:
// missing, empty, cut and wrong-type inputs, folders, PNG headers claiming more pixels than
// allowed or than the file holds, outputs onto inputs and onto each other, a full device, a
// file-size limit and a folder that cannot be written.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asset_faults.h"

namespace {

using namespace zor_asset_test;
using zor_test::WriteFile;

const std::string Tool = ZORPAL_TOOL;

class ZorpalFaults : public AssetFaults {
  protected:
    void SetUp() override {
        WriteFile("c.txt", "#102030\n1 2 3\nramp #000000 #FFFFFF 5\n");
        // The earlier outputs a failed run must leave alone.
        ASSERT_EQ(RunProgram(Tool, {"make", "c.txt", "-o", "game.pal"}).status, 0);
        WriteFile("empty.txt", "");
        WriteFile("comments.txt", "; nothing but a comment\n\n");
        const std::string png = RgbPng(4, 4, "\x10\x20\x30");
        WriteFile("ok.png", png);
        WriteFile("cut.png", png.substr(0, png.size() / 2));
        WriteFile("text.png", "#102030\n");
        WriteFile("huge.png", PngWithData(16000, 16000, 2, std::string(64, 'x')));
        WriteFile("claim.png", PngWithData(8192, 4096, 2, std::string(64, 'x')));
        WriteFile("short.pal", PaletteBytes().substr(0, 500));
        WriteFile("x.DRK", PaletteBytes());
        WriteFile("q.pal", PaletteBytes());
        ::mkdir("dir", 0755);
        ::mkdir("dir.png", 0755);
        ::mkdir("ro", 0555);
        ::symlink("c.txt", "link.pal");
    }
};

TEST_F(ZorpalFaults, InputsThatGiveNoPalette) {
    const std::vector<Case> cases = {
        {"missing", {"make", "none.txt", "-o", "p.pal"}, "'none.txt': cannot open: No such file"},
        {"empty", {"make", "empty.txt", "-o", "p.pal"}, "'empty.txt': is empty"},
        {"only comments",
         {"make", "comments.txt", "-o", "p.pal"},
         "'comments.txt': holds no colours"},
        {"cut PNG", {"make", "cut.png", "-o", "p.pal"}, "'cut.png': "},
        {"text named PNG", {"make", "text.png", "-o", "p.pal"}, "'text.png': is not a PNG file"},
        {"folder", {"make", "dir", "-o", "p.pal"}, "'dir': is a folder"},
        {"folder named PNG", {"make", "dir.png", "-o", "p.pal"}, "'dir.png': is a folder"},
        {"16000 x 16000", {"make", "huge.png", "-o", "p.pal"}, "16000 x 16000 pixels, more than"},
        {"claims more than it holds", {"make", "claim.png", "-o", "p.pal"}, "cannot be held"},
        {"short palette", {"swatch", "short.pal", "-o", "s.png"}, "'short.pal': is not a palette"},
        {"palette folder", {"shades", "dir"}, "'dir': is a folder"},
        {"swatch of a missing palette", {"swatch", "none.pal", "-o", "s.png"}, "No such file"},
        {"shade table missing", {"swatch", "q.pal", "-o", "s.png"}, "'q.DRK': cannot open"},
        {"no input", {"make", "-o", "p.pal"}, "input is required", {}, 2},
    };
    for (const Case& c : cases)
        Expect(Tool, c);
}

TEST_F(ZorpalFaults, OutputsOntoInputsOrEachOther) {
    const std::vector<Case> cases = {
        {"palette onto its list", {"make", "c.txt", "-o", "c.txt"}, "would overwrite the input"},
        {"through a link", {"make", "c.txt", "-o", "link.pal"}, "would overwrite the input"},
        {"palette named like its dark table",
         {"make", "c.txt", "-o", "game.DRK"},
         "'game.DRK': two outputs of this run have the same name"},
        {"shades over their palette", {"shades", "x.DRK"}, "'x.DRK': the output would overwrite"},
        {"swatch onto a shade table",
         {"swatch", "game.pal", "-o", "game.LHT"},
         "'game.LHT': the output would overwrite the input"},
        {"output is a folder", {"make", "c.txt", "-o", "dir"}, "'dir': is a folder"},
    };
    for (const Case& c : cases)
        Expect(Tool, c);
}

TEST_F(ZorpalFaults, FileSizeLimitAndUnwritableFolder) {
    RunOptions small;
    small.fileSizeLimit = 4096; // the palette fits, a shade table does not
    Expect(Tool, {"file-size limit", {"make", "c.txt", "-o", "game.pal"}, "File too large", small});
    RunOptions swatchLimit;
    swatchLimit.fileSizeLimit = 1024;
    Expect(Tool, {"swatch over the limit",
                  {"swatch", "game.pal", "-o", "s.png"},
                  "File too large",
                  swatchLimit});
    RunOptions user;
    user.asNobody = Root(); // root writes anywhere
    Expect(Tool,
           {"unwritable folder", {"make", "c.txt", "-o", "ro/p.pal"}, "Permission denied", user});
    Expect(Tool, {"shades into an unwritable folder",
                  {"shades", "ro/../game.pal"},
                  "Permission denied",
                  user});
}

// A stopping signal while the palette and its shade tables are written: each of the three
// its old self or whole.
TEST_F(ZorpalFaults, StoppingSignals) {
    ExpectSignalsLeaveOldOrWhole(Tool, {"make", "c.txt", "-o", "game.pal"},
                                 {"game.pal", "game.DRK", "game.LHT"}, "game.pal.save");
}

TEST_F(ZorpalFaults, FullDevice) {
    SmallDevice device("small");
    if (!device.ok()) GTEST_SKIP() << "no small device: " << device.why();
    // All but two pages of the device are taken: the palette fits, its tables do not.
    WriteFile("small/filler", std::string((1 << 20) - 8192, 'f'));
    Expect(Tool,
           {"full device", {"make", "c.txt", "-o", "small/p.pal"}, "No space left on device"});
    // One page left: the swatch (some 4.5 KB) does not fit.
    WriteFile("small/filler", std::string((1 << 20) - 4096, 'f'));
    Expect(Tool, {"full device, swatch",
                  {"swatch", "game.pal", "-o", "small/s.png"},
                  "No space left on device"});
}

} // namespace
