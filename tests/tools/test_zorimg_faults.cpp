// zorimg where data could be lost or a hostile file could take it down: each case runs the
// tool on small files and checks that it fails with one clear line and leaves every file of
// its folder (inputs and earlier outputs) byte for byte as it was, with no new file. Cases:
// missing, empty, cut and wrong-type images and palettes, folders, PNG and BMP headers
// claiming more pixels than allowed or than the file holds, outputs onto inputs (also
// through links), a full device, a file-size limit, a folder that cannot be written and a
// stopping signal while the output is written.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asset_faults.h"

namespace {

using namespace zor_asset_test;
using zor_test::ReadFile;
using zor_test::WriteFile;

const std::string Tool = ZORIMG_TOOL;

// A BMP header of an uncompressed 8-bit image of `width` x `height`, without its pixels.
std::string BmpHeader(uint32_t width, uint32_t height) {
    auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    return "BM" + le32(2000) + le32(0) + le32(1078) + le32(40) + le32(width) + le32(height) +
           std::string("\x01\x00\x08\x00", 4) + le32(0) + le32(0) + le32(2835) + le32(2835) +
           le32(256) + le32(0) + std::string(1024, '\0');
}

class ZorimgFaults : public AssetFaults {
  protected:
    void SetUp() override {
        WriteFile("game.pal", PaletteBytes());
        const std::string png = RgbPng(6, 5, "\x10\x20\x30");
        WriteFile("in.png", png);
        // The earlier output a failed run must leave alone.
        ASSERT_EQ(RunProgram(Tool, {"in.png", "-p", "game.pal", "-o", "out.pic"}).status, 0);
        WriteFile("empty.png", "");
        WriteFile("cut.png", png.substr(0, png.size() - 30));
        WriteFile("text.png", "not an image\n");
        // A grey PNM: a kind the decoder knows but the tool does not take.
        WriteFile("grey.png", "P5\n2 2\n255\n\x01\x02\x03\x04");
        WriteFile("short.pal", PaletteBytes().substr(0, 100));
        WriteFile("huge.png", PngWithData(16000, 16000, 2, std::string(64, 'x')));
        WriteFile("wide.png", PngWithData(16385, 1, 2, std::string(64, 'x')));
        WriteFile("claim.png", PngWithData(8192, 4096, 6, std::string(4096, 'x')));
        WriteFile("claim.bmp", BmpHeader(16384, 2048));
        ::mkdir("dir", 0755);
        ::mkdir("ro", 0555);
        ::symlink("in.png", "link.pic");
        ::link("game.pal", "hard.pic");
    }
    static std::vector<std::string> Args(const std::string& in, const std::string& out,
                                         const std::string& pal = "game.pal") {
        return {in, "-p", pal, "-o", out};
    }
};

TEST_F(ZorimgFaults, InputsThatGiveNoImage) {
    const std::vector<Case> cases = {
        {"missing image", Args("none.png", "o.pic"), "'none.png': cannot open: No such file"},
        {"missing palette", Args("in.png", "o.pic", "none.pal"), "'none.pal': cannot open"},
        {"empty image", Args("empty.png", "o.pic"), "'empty.png': is not a PNG or BMP image"},
        {"cut image", Args("cut.png", "o.pic"), "'cut.png': cannot read the image"},
        {"text as image", Args("text.png", "o.pic"), "'text.png': is not a PNG or BMP image"},
        {"PNM as image", Args("grey.png", "o.pic"), "'grey.png': is not a PNG or BMP image"},
        {"short palette", Args("in.png", "o.pic", "short.pal"), "'short.pal': is not a palette"},
        {"image folder", Args("dir", "o.pic"), "'dir': is a folder"},
        {"palette folder", Args("in.png", "o.pic", "dir"), "'dir': is a folder"},
        {"16000 x 16000", Args("huge.png", "o.pic"), "16000 x 16000 pixels, more than the"},
        {"16385 wide", Args("wide.png", "o.pic"), "16385 x 1 pixels, more than 16384 on a side"},
        {"PNG claims more than it holds", Args("claim.png", "o.pic"), "cannot be held in a file"},
        {"BMP claims more than it holds", Args("claim.bmp", "o.pic"), "cannot be held in a file"},
        {"unknown format",
         {"in.png", "-p", "game.pal", "-o", "o.pic", "-f", "gif"},
         "unknown format 'gif'"},
    };
    for (const Case& c : cases)
        Expect(Tool, c);
}

TEST_F(ZorimgFaults, OutputsOntoInputs) {
    const std::vector<Case> cases = {
        {"onto the image", Args("in.png", "in.png"), "'in.png': the output would overwrite"},
        {"onto the palette", Args("in.png", "game.pal"), "the output would overwrite the input"},
        {"through a link", Args("in.png", "link.pic"), "the output would overwrite the input"},
        {"through a hard link", Args("in.png", "hard.pic"), "the output would overwrite the input"},
        {"by another path", Args("in.png", "dir/../in.png"), "the output would overwrite"},
        {"output is a folder", Args("in.png", "dir"), "'dir': is a folder"},
    };
    for (const Case& c : cases)
        Expect(Tool, c);
}

TEST_F(ZorimgFaults, FileSizeLimitAndUnwritableFolder) {
    WriteFile("big.png", RgbPng(256, 256, "\x90\x20\x30"));
    RunOptions small;
    small.fileSizeLimit = 4096; // the old output fits, the new one (64 KiB) does not
    Expect(Tool, {"file-size limit", Args("big.png", "out.pic"), "File too large", small});
    Expect(Tool, {"file-size limit, BMP", Args("big.png", "o.bmp"), "File too large", small});
    RunOptions user;
    user.asNobody = Root();
    Expect(Tool, {"unwritable folder", Args("in.png", "ro/o.pic"), "Permission denied", user});
}

TEST_F(ZorimgFaults, FullDevice) {
    SmallDevice device("small");
    if (!device.ok()) GTEST_SKIP() << "no small device: " << device.why();
    WriteFile("big.png", RgbPng(512, 512, "\x90\x20\x30"));
    WriteFile("small/old.pic", ReadFile("out.pic"));
    WriteFile("small/filler", std::string((1 << 20) - 65536, 'f')); // the new 256 KiB do not fit
    Expect(Tool, {"full device", Args("big.png", "small/old.pic"), "No space left on device"});
}

// A stopping signal while the output is written leaves the old output whole and no piece;
// one after the rename, or a run that ends before the signal, leaves the whole new output.
TEST_F(ZorimgFaults, SignalWhileWriting) {
    WriteFile("big.png", RgbPng(4096, 4096, "\x90\x20\x30"));
    // The whole output, from a run that no signal stops.
    RunOptions limited;
    limited.memoryLimitMb = 1024;
    ASSERT_EQ(RunProgram(Tool, Args("big.png", "big.pic"), limited).status, 0);
    const std::string whole = ReadFile("big.pic");
    ASSERT_EQ(whole.size(), 20u + 4096u * 4096u);
    int caught = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        WriteFile("big.pic", "old");
        const Snapshot before = TakeSnapshot();
        RunOptions o = limited;
        o.signal = sig;
        o.waitFor = "big.pic.save";
        const Outcome r = RunProgram(Tool, Args("big.png", "big.pic"), o);
        const Snapshot now = TakeSnapshot();
        caught += r.status == 128 + sig && now == before;
        Snapshot after = before;
        after["big.pic"] = whole;
        EXPECT_TRUE(OldOrWhole(r, sig, before, after, now));
    }
    std::printf("signal caught while writing in %d of 4 runs\n", caught);
}

} // namespace
