// aviencode where data could be lost or a failure pass for success: each case runs the tool
// on small PNG frames and a WAV made here, in a folder of its own, and checks the status,
// the one error line and that the folder is byte for byte as it was (an earlier movie
// kept, no piece left). The movie is written at the very end in one piece, usually too
// quickly for a signal to fall inside the write: the signal case takes either outcome.
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>

#include "tool_faults.h"

namespace {

using namespace zor_tool_test;
using zor_test::ReadFile;
using zor_test::WriteFile;

const std::string Tool = AVIENCODE_TOOL;

// A palette PNG of `width` x `height` in two colours.
std::string Png(uint32_t width, uint32_t height) {
    png_image im;
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    im.width = width;
    im.height = height;
    im.format = PNG_FORMAT_RGB_COLORMAP;
    im.colormap_entries = 2;
    const uint8_t colours[6] = {255, 0, 0, 0, 0, 255};
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i % 3 == 0);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&im, nullptr, &size, 0, pixels.data(), 0, colours);
    std::string out(size, '\0');
    png_image_write_to_memory(&im, &out[0], &size, 0, pixels.data(), 0, colours);
    out.resize(size);
    return out;
}

// `png` claiming another size in its header (the pixel data stays as it is).
std::string Claiming(std::string png, uint32_t width, uint32_t height) {
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + size_t(i)] = char((v >> (24 - 8 * i)) & 255);
    };
    put(16, width);
    put(20, height);
    put(29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

// 0.5 s of 8-bit mono at 11025 Hz.
std::string Wav() {
    std::string data(5512, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i / 12) % 2 ? 0xC0 : 0x40);
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    return "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) +
           std::string("\x01\x00\x01\x00", 4) + u32(11025) + u32(11025) +
           std::string("\x01\x00\x08\x00", 4) + "data" + u32(uint32_t(data.size())) + data;
}

// The folder of one case: frames/a.png and b.png, tone.wav, an earlier movie old.avi, a
// folder nobody may write, all reachable by an ordinary user.
class Case {
  public:
    Case() : dir_(true) {
        chmod(dir_.path().c_str(), 0755);
        fs::create_directory("frames");
        WriteFile("frames/a.png", Png(8, 6));
        WriteFile("frames/b.png", Png(8, 6));
        WriteFile("tone.wav", Wav());
        WriteFile("old.avi", "an earlier movie");
        fs::create_directory("locked");
        chmod("locked", 0555);
        fs::create_directory("none");
    }

  private:
    zor_test::TempDir dir_;
};

TEST(AviencodeFaults, FailuresChangeNothing) {
    struct Fault {
        const char* name;
        std::vector<std::string> args;
        const char* reason;
        std::function<void(RunOptions&)> setup = nullptr;
    };
    const std::vector<Fault> faults = {
        {"missing frame", {"nothing.png", "-o", "old.avi"}, "'nothing.png': no such file"},
        {"empty frame",
         {"empty.png", "-o", "old.avi"},
         "'empty.png': not a PNG image",
         [](RunOptions&) { WriteFile("empty.png", ""); }},
        {"truncated frame",
         {"cut.png", "-o", "old.avi"},
         "'cut.png': ",
         [](RunOptions&) { WriteFile("cut.png", Png(8, 6).substr(0, 50)); }},
        {"wrong type",
         {"text.png", "-o", "old.avi"},
         "'text.png': not a PNG image",
         [](RunOptions&) { WriteFile("text.png", "plain text, not an image\n"); }},
        {"no frames in a folder", {"none", "-o", "old.avi"}, "'none': no PNG frames found"},
        {"a folder as palette",
         {"frames", "-p", "frames", "-o", "old.avi"},
         "'frames': is a folder"},
        {"a folder as sound", {"frames", "-s", "frames", "-o", "old.avi"}, "'frames': is a folder"},
        {"missing sound",
         {"frames", "-s", "none.wav", "-o", "old.avi"},
         "'none.wav': no such file"},
        {"sound of the wrong type",
         {"frames", "-s", "frames/a.png", "-o", "old.avi"},
         "'frames/a.png': "},
        {"100000 x 100000",
         {"big.png", "-o", "old.avi"},
         "at most 16384 on a side",
         [](RunOptions&) { WriteFile("big.png", Claiming(Png(8, 6), 100000, 100000)); }},
        {"16385 x 1",
         {"wide.png", "-o", "old.avi"},
         "at most 16384 on a side",
         [](RunOptions&) { WriteFile("wide.png", Claiming(Png(8, 6), 16385, 1)); }},
        {"onto a frame", {"frames", "-o", "frames/a.png"}, "would overwrite the input"},
        {"onto the sound",
         {"frames", "-s", "tone.wav", "-o", "tone.wav"},
         "would overwrite the input"},
        {"onto the palette",
         {"frames", "-p", "frames/b.png", "-o", "./frames/b.png"},
         "would overwrite the input"},
        {"file size limit",
         {"frames", "-s", "tone.wav", "-o", "old.avi"},
         "File too large",
         [](RunOptions& o) { o.fileSizeLimit = 2000; }},
        {"unwritable folder",
         {"frames", "-o", "locked/m.avi"},
         "'locked/m.avi': cannot be created: Permission denied",
         [](RunOptions& o) { o.asNobody = getuid() == 0; }},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        Case c;
        RunOptions o;
        o.memoryLimitMb = 1024;
        if (f.setup) f.setup(o);
        const Snapshot before = TakeSnapshot();
        const Outcome r = RunProgram(Tool, f.args, o);
        EXPECT_TRUE(FailedCleanly(r, "aviencode", f.reason));
        EXPECT_EQ(TakeSnapshot(), before);
    }
}

TEST(AviencodeFaults, AFullDeviceKeepsTheEarlierMovie) {
    Case c;
    SmallDevice small("small", "size=64k");
    if (!small.ok()) GTEST_SKIP() << "no small device: " << small.why();
    WriteFile("small/old.avi", "an earlier movie");
    WriteFile("small/filler", std::string(60 * 1024, 'x'));
    const Snapshot before = TakeSnapshot();
    RunOptions o;
    o.memoryLimitMb = 1024;
    const Outcome r = RunProgram(Tool, {"frames", "-s", "tone.wav", "-o", "small/old.avi"}, o);
    EXPECT_TRUE(FailedCleanly(r, "aviencode", "No space left on device"));
    EXPECT_EQ(TakeSnapshot(), before);
}

TEST(AviencodeFaults, StoppingSignalsLeaveTheEarlierMovieOrTheWholeNewOne) {
    Case c;
    RunOptions o;
    o.memoryLimitMb = 1024;
    ExpectSignalsLeaveOldOrWhole(Tool, {"frames", "-s", "tone.wav", "-o", "old.avi"}, {"old.avi"},
                                 "old.avi.save", o);
}

TEST(AviencodeFaults, AMovieIsWrittenWhole) {
    Case c;
    RunOptions o;
    o.memoryLimitMb = 1024;
    const Outcome r = RunProgram(Tool, {"frames", "-s", "tone.wav", "-o", "old.avi"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string movie = ReadFile("old.avi");
    ASSERT_GT(movie.size(), 5512u);
    EXPECT_EQ(movie.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(uint32_t(uint8_t(movie[4])) | uint32_t(uint8_t(movie[5])) << 8 |
                  uint32_t(uint8_t(movie[6])) << 16 | uint32_t(uint8_t(movie[7])) << 24,
              movie.size() - 8);
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find(".save"), std::string::npos);
}

} // namespace
