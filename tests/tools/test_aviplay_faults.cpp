// aviplay where data could be lost or a failure pass for success: each case runs the tool
// headless on a small movie made here, in a folder of its own, and checks the status, the
// one error line and that the folder is byte for byte as it was (no WAV, frame, cache or
// piece left). Then the movies that play with a warning, a frame interval of 0xFFFFFFFF
// (output bounded by the frames and the sound), a movie named like its cache and --help.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "movie_encode.h"
#include "tool_faults.h"

namespace {

using namespace zor_tool_test;
using zor_test::ReadFile;
using zor_test::WriteFile;

const std::string Tool = AVIPLAY_TOOL;

// 20 frames of 32 x 20 at 10 a second with 2 s of a steady tone.
std::string ToneMovie() {
    aviencode::Movie m;
    m.width = 32;
    m.height = 20;
    m.microsecondsPerFrame = 100000;
    for (int i = 0; i < 8; ++i)
        m.palette[i][1] = uint8_t(i * 32);
    for (int f = 0; f < 20; ++f) {
        aviencode::Frame frame;
        frame.width = m.width;
        frame.height = m.height;
        frame.pixels.assign(size_t(m.width) * size_t(m.height), uint8_t(f % 8));
        m.frames.push_back(frame);
    }
    for (int i = 0; i < 2 * 11025; ++i)
        m.sound.push_back((i / 12) % 2 ? 0xC0 : 0x40);
    return aviencode::WriteAVI(m);
}

void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 255);
}
// `movie` with the 32-bit field `offset` bytes into the data of the first `chunk` set.
std::string Patched(std::string movie, const std::string& chunk, int offset, uint32_t v) {
    Put32(movie, size_t(int64_t(movie.find(chunk)) + 8 + offset), v);
    return movie;
}
// Every `from` replaced by `to` (as long).
std::string Replaced(std::string movie, const std::string& from, const std::string& to) {
    for (size_t at = movie.find(from); at != std::string::npos;
         at = movie.find(from, at + from.size()))
        movie.replace(at, from.size(), to);
    return movie;
}
// The video chunks named as stream 1's, the sound chunks as stream 0's.
std::string Swapped(const std::string& movie) {
    return Replaced(Replaced(Replaced(movie, "00dc", "##dc"), "01wb", "00wb"), "##dc", "01dc");
}

// The folder of one case: the movie, a heap small enough for the memory limit (the
// engine's startup tyr.ini), reachable by an ordinary user.
class Case {
  public:
    explicit Case(const std::string& movie) : dir_(true) {
        chmod(dir_.path().c_str(), 0755);
        WriteFile("m.avi", movie);
        WriteFile("tyr.ini", "[System]\nmemory=131072\n");
    }
    const std::string& path() const { return dir_.path(); }

  private:
    zor_test::TempDir dir_;
};

RunOptions Limited() {
    RunOptions o;
    o.memoryLimitMb = 1024;
    return o;
}

TEST(AviplayFaults, FailuresChangeNothing) {
    const std::string good = ToneMovie();
    struct Fault {
        const char* name;
        std::string movie; // written as m.avi
        std::vector<std::string> args;
        const char* reason;
        std::function<void(RunOptions&)> setup = nullptr;
        int status = 1;
    };
    const std::vector<std::string> wav = {"--headless", "f", "--wav", "out.wav"};
    auto with = [&](std::vector<std::string> a) {
        std::vector<std::string> r = {"m.avi"};
        r.insert(r.end(), a.begin(), a.end());
        return r;
    };
    std::vector<Fault> faults = {
        {"missing", good, {"nothing.avi", "--headless", "f"}, "'nothing.avi': no such file"},
        {"empty", "", with(wav), "'m.avi': the file is empty"},
        {"truncated", good.substr(0, 150), with(wav), "'m.avi': the movie does not load"},
        {"wrong type", "\x89PNG\r\n\x1a\n but not a movie at all", with(wav), "not an AVI movie"},
        {"a folder", good, {".", "--headless", "f"}, "'.': is a folder"},
        {"avih of 55 bytes", Patched(good, "avih", -4, 55), with(wav), "not 56"},
        {"huge width", Patched(good, "avih", 32, 100000), with(wav), "between 1 and 4096"},
        {"RGB frames", Patched(good, "strf", 16, 0), with(wav),
         "does not load: chunk 'strf' at offset"},
        {"ADPCM sound",
         Replaced(good, std::string("\x01\x00\x01\x00\x11\x2b", 6),
                  std::string("\x02\x00\x01\x00\x11\x2b", 6)),
         with(wav), "sound format tag 2"},
        {"wav onto the movie", good, with({"--headless", "f", "--wav", "m.avi"}),
         "would overwrite the input"},
        {"wav onto the cache", good, with({"--headless", "f", "--wav", "m.PCA"}), "two outputs"},
        {"frames folder onto the movie", good, with({"--headless", "m.avi"}), "not a folder"},
        {"wav needs headless", good, with({"--wav", "out.wav"}), "--wav needs --headless", nullptr,
         2},
        {"file size limit", good, with(wav), "File too large",
         [](RunOptions& o) { o.fileSizeLimit = 40000; }},
        {"unwritable folder", good, with({"--headless", "f", "--wav", "locked/out.wav"}),
         "'locked/out.wav': cannot be created: Permission denied",
         [](RunOptions& o) {
             o.asNobody = getuid() == 0;
             chmod(".", 0777); // the frames' folder can be made
         }},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        Case c(f.movie);
        fs::create_directory("locked");
        chmod("locked", 0555);
        RunOptions o = Limited();
        if (f.setup) f.setup(o);
        const Snapshot before = TakeSnapshot();
        const Outcome r = RunProgram(Tool, f.args, o);
        EXPECT_TRUE(FailedCleanly(r, "aviplay", f.reason, f.status));
        EXPECT_EQ(TakeSnapshot(), before);
    }
}

TEST(AviplayFaults, AFullDeviceLeavesNothing) {
    Case c(ToneMovie());
    SmallDevice small(c.path() + "/small", "size=64k");
    if (!small.ok()) GTEST_SKIP() << "no small device: " << small.why();
    const Snapshot before = TakeSnapshot();
    const Outcome r =
        RunProgram(Tool, {"m.avi", "--headless", "f", "--wav", "small/out.wav"}, Limited());
    EXPECT_TRUE(FailedCleanly(r, "aviplay", "No space left on device"));
    EXPECT_EQ(TakeSnapshot(), before);
}

// Stopped while its WAV's new file exists: the file goes with it, and so does the player's
// private folder. (The frames go to a folder of their own, outside the snapshot: the
// display writes them as they come.)
TEST(AviplayFaults, ASignalLeavesNoPieceOfTheWav) {
    Case c(ToneMovie());
    zor_test::TempDir frames, temp;
    // The whole WAV, from a run that no signal stops.
    ASSERT_EQ(
        RunProgram(Tool, {"m.avi", "--headless", frames.path(), "--wav", "whole.wav"}, Limited())
            .status,
        0);
    const std::string whole = zor_test::ReadFile("whole.wav");
    fs::remove("whole.wav");
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Snapshot before = TakeSnapshot();
        before.erase("m.PCA"); // the cache, made by the movie's first showing
        RunOptions o = Limited();
        o.signal = sig;
        o.waitFor = "out.wav.save";
        o.env = {{"TMPDIR", temp.path()}};
        const Outcome r =
            RunProgram(Tool, {"m.avi", "--headless", frames.path(), "--wav", "out.wav"}, o);
        Snapshot after = TakeSnapshot();
        after.erase("m.PCA");
        Snapshot withWav = before;
        withWav["out.wav"] = whole;
        EXPECT_TRUE(OldOrWhole(r, sig, before, withWav, after));
        EXPECT_TRUE(TakeSnapshot(temp.path()).empty());
        fs::remove("out.wav");
    }
}

// Movies that play, each bounded and with what it found wrong on standard error.
TEST(AviplayFaults, OddMoviesPlayWithinBounds) {
    const std::string good = ToneMovie();
    struct Odd {
        const char* name;
        std::string movie;
        const char* warning; // "" for none
        size_t maxWav;       // bytes
    };
    const size_t twoSeconds = 44 + 2 * 22050 * 2;
    const Odd odd[] = {
        {"as made", good, "", twoSeconds + 4410},
        {"cut", good.substr(0, good.size() - 300), "the movie is cut", twoSeconds + 4410},
        {"stream ids swapped", Swapped(good), "stream ids swapped", twoSeconds + 4410},
        {"frame interval 0xFFFFFFFF", Patched(good, "avih", 0, 0xFFFFFFFFu), "", twoSeconds + 4410},
    };
    for (const Odd& m : odd) {
        SCOPED_TRACE(m.name);
        Case c(m.movie);
        const Outcome r =
            RunProgram(Tool, {"m.avi", "--headless", "f", "--wav", "out.wav"}, Limited());
        ASSERT_EQ(r.status, 0) << r.err;
        if (*m.warning) {
            EXPECT_NE(r.err.find("aviplay: warning: 'm.avi': "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(m.warning), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        const size_t wavSize = fs::file_size("out.wav");
        EXPECT_GT(wavSize, 44u);
        EXPECT_LE(wavSize, m.maxWav);
        int frames = 0;
        for (const auto& e : fs::directory_iterator("f"))
            frames += e.path().extension() == ".png";
        EXPECT_GE(frames, 2);
        EXPECT_LE(frames, 21) << "at most the movie's frames and the fade-in's picture";
    }
}

// A movie named like its cache is played and stays as it is; a cache of another movie of
// the same name (older than the movie) is made again.
TEST(AviplayFaults, TheCacheNeverStandsInForTheMovie) {
    Case c(ToneMovie());
    fs::copy_file("m.avi", "m.PCA");
    const std::string movie = ReadFile("m.PCA");
    Outcome r = RunProgram(Tool, {"m.PCA", "--headless", "f"}, Limited());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile("m.PCA"), movie);

    fs::remove("m.PCA");
    ASSERT_EQ(RunProgram(Tool, {"m.avi", "--headless", "f"}, Limited()).status, 0);
    const std::string cache = ReadFile("m.PCA");
    ASSERT_FALSE(cache.empty());
    // m.avi made again with the picture of other colours, after its cache.
    std::string other = ToneMovie();
    other[other.find("strf") + 8 + 40 + 4 * 3 + 1] = char(0x55);
    WriteFile("m.avi", other);
    fs::last_write_time("m.avi", fs::last_write_time("m.PCA") + std::chrono::seconds(2));
    ASSERT_EQ(RunProgram(Tool, {"m.avi", "--headless", "f"}, Limited()).status, 0);
    EXPECT_NE(ReadFile("m.PCA"), cache) << "the cache is made from the new movie";
}

TEST(AviplayFaults, HelpIsOnlyTheHelp) {
    zor_test::TempDir dir(true);
    const Outcome r = RunProgram(Tool, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("aviplay: plays", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("ZORMemory"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(TakeSnapshot().empty());
}

} // namespace
