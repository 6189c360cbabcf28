// The sndbank tool where data could be lost or a hostile file could take it down: each
// case runs the tool on small fixtures and checks its status, its one error line and that
// the folder is byte for byte as it was (earlier outputs kept, nothing left). Cases:
// missing, empty, cut and wrong-type inputs, a folder, hostile headers (rates, channels,
// length), outputs onto inputs or onto each other, a full device and a file-size limit,
// a folder the user cannot write, and a stopping signal during the write.
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "tool_faults.h"

namespace {

using namespace zor_tool_test;
using zor_test::ReadFile;
using zor_test::WriteFile;

// An 8-bit PCM WAV file of `frames` frames at `rate` Hz, all at the middle level but a
// ramp in the first bytes.
std::string Wav(uint32_t rate, uint16_t channels, uint32_t frames) {
    std::string data(size_t(frames) * channels, char(128));
    for (size_t i = 0; i < data.size() && i < 64; ++i)
        data[i] = char(96 + i);
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) +
           u16(channels) + u32(rate) + u32(rate * channels) + u16(channels) + u16(8) + "data" +
           u32(uint32_t(data.size())) + data;
}

Outcome Sndbank(const std::vector<std::string>& args, RunOptions o = {}) {
    o.memoryLimitMb = 1024;
    return RunProgram(SNDBANK_TOOL, args, o);
}

class SndbankFaults : public ::testing::Test {
  protected:
    SndbankFaults() : dir_(true) {
        WriteFile("good.wav", Wav(11025, 1, 2000));
        WriteFile("GOOD.RAW", "an earlier sample");
        WriteFile("bank.SND", "an earlier bank");
        WriteFile("empty.wav", "");
        WriteFile("cut.wav", Wav(11025, 1, 2000).substr(0, 30));
        WriteFile("text.wav", "just some text\n");
        fs::create_directories("sub");
        WriteFile("sub/inside.wav", Wav(11025, 1, 10));
        WriteFile("hz1.wav", Wav(1, 1, 20000));
        WriteFile("hz400k.wav", Wav(400000, 1, 10));
        WriteFile("chan200.wav", Wav(11025, 200, 10));
        WriteFile("long.wav", Wav(1000, 1, 301000));
        WriteFile("long_named_sound.wav", Wav(11025, 1, 10));
        fs::create_symlink("good.wav", "link.wav");
    }
    zor_test::TempDir dir_;
};

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reason;
    int status = 1;
    rlim_t fileSizeLimit = 0;
};

TEST_F(SndbankFaults, BadInputsAndOutputsFailCleanlyAndChangeNothing) {
    const std::vector<Case> cases = {
        {"missing", {"gone.wav"}, "'gone.wav': No such file or directory"},
        {"missing, long name",
         {"a_long_sound_name.wav"},
         "'a_long_sound_name.wav': No such file or directory"},
        {"empty", {"empty.wav"}, "'empty.wav': empty file"},
        {"cut", {"cut.wav"}, "'cut.wav': Error in WAV file"},
        {"wrong type", {"text.wav"}, "'text.wav': Format not recognised"},
        {"folder", {"sub"}, "'sub': is a folder"},
        {"1 Hz", {"hz1.wav"}, "'hz1.wav': sample rate 1 Hz is outside 1000 to 192000 Hz"},
        {"400 kHz", {"hz400k.wav"}, "sample rate 400000 Hz is outside 1000 to 192000 Hz"},
        {"200 channels", {"chan200.wav"}, "'chan200.wav': 200 channels; at most 8"},
        {"301 s", {"long.wav"}, "'long.wav': longer than 300 seconds"},
        {"a later input bad", {"--bank", "bank.SND", "good.wav", "text.wav"}, "'text.wav'"},
        {"bank onto the input", {"--bank", "good.wav", "good.wav"}, "would overwrite the input"},
        {"lines onto the input by a link",
         {"--ini", "link.wav", "good.wav"},
         "would overwrite the input"},
        {"two outputs alike",
         {"--ini", "bank.SND", "--bank", "bank.SND", "good.wav"},
         "two outputs of this run have the same name"},
        {"folder missing",
         {"-o", "nowhere", "good.wav"},
         "'nowhere/GOOD.RAW': cannot be created: No such file or directory"},
        {"output is a folder", {"--bank", "sub", "good.wav"}, "'sub': is a folder"},
        {"file-size limit", {"--bank", "bank.SND", "good.wav"}, "File too large", 1, 1000},
        {"name too long", {"long_named_sound.wav"}, "at most 9 fit", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot before = TakeSnapshot();
        RunOptions o;
        o.fileSizeLimit = c.fileSizeLimit;
        const Outcome r = Sndbank(c.args, o);
        EXPECT_TRUE(FailedCleanly(r, "sndbank", c.reason, c.status));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(TakeSnapshot() == before);
    }
}

TEST_F(SndbankFaults, ManyInputsAreAllWritten) {
    // More outputs than are held open at once: every one is written, whole.
    std::vector<std::string> args = {"--bank", "bank.SND"};
    for (int i = 0; i < 30; ++i) {
        WriteFile("s" + std::to_string(i) + ".wav", Wav(11025, 1, 100 + i));
        args.push_back("s" + std::to_string(i) + ".wav");
    }
    const Outcome r = Sndbank(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(ReadFile("S" + std::to_string(i) + ".RAW"), Wav(11025, 1, 100 + i).substr(44))
            << i;
    EXPECT_EQ(ReadFile("bank.SND").size(), 4u + 30 * 36);
}

// A WAV cut inside its samples is converted as far as it goes, with a warning that says so;
// one whose sample chunk gives no length (written by a streaming program) converts quietly.
TEST_F(SndbankFaults, ASoundCutShortIsConvertedWithAWarning) {
    struct Case {
        const char* file;
        std::string bytes;
        std::string warning; // "" for none
        size_t samples;
    };
    std::string streamed = Wav(11025, 1, 500);
    streamed.replace(40, 4, std::string(4, char(0xFF)));
    const Case cases[] = {
        {"cutdata.wav", Wav(11025, 1, 2000).substr(0, 44 + 1200),
         "sndbank: warning: 'cutdata.wav': cut short: its sample chunk gives 2000 bytes, the "
         "file holds 1200 (converted as far as it goes)",
         1200},
        {"streamed.wav", streamed, "", 500},
        {"whole.wav", Wav(11025, 1, 700), "", 700},
    };
    for (const Case& c : cases) {
        WriteFile(c.file, c.bytes);
        const Outcome r = Sndbank({c.file});
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(r.err.find("warning") != std::string::npos, !c.warning.empty()) << r.err;
        if (!c.warning.empty()) {
            EXPECT_NE(r.err.find(c.warning + "\n"), std::string::npos) << r.err;
        }
        std::string raw = c.file;
        raw = raw.substr(0, raw.find('.'));
        for (char& ch : raw)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(ReadFile(raw + ".RAW").size(), c.samples) << c.file;
    }
}

TEST_F(SndbankFaults, FullDeviceKeepsTheEarlierOutput) {
    // 100 s at 11025 Hz: a sample of 1.1 MB onto a device of 1 MiB.
    WriteFile("speech.wav", Wav(11025, 1, 1102500));
    SmallDevice device("dev");
    if (!device.ok()) GTEST_SKIP() << "no small device: " << device.why();
    WriteFile("dev/SPEECH.RAW", "an earlier sample");
    const Snapshot before = TakeSnapshot();
    const Outcome r = Sndbank({"-o", "dev", "speech.wav"});
    EXPECT_TRUE(FailedCleanly(r, "sndbank", "No space left on device"));
    EXPECT_TRUE(TakeSnapshot() == before);
}

TEST_F(SndbankFaults, UnwritableFolderSaysSo) {
    fs::create_directories("ro");
    WriteFile("ro/GOOD.RAW", "an earlier sample");
    ::chmod("ro", 0555);
    RunOptions o;
    if (geteuid() == 0) {
        // Root writes anywhere: the tool runs as nobody, who can read the fixtures.
        ::chmod(".", 0755);
        ::chmod("good.wav", 0644);
        o.asNobody = true;
    }
    const Snapshot before = TakeSnapshot();
    const Outcome r = Sndbank({"-o", "ro", "good.wav"}, o);
    EXPECT_TRUE(FailedCleanly(r, "sndbank", "'ro/GOOD.RAW': cannot be created: Permission denied"));
    EXPECT_TRUE(TakeSnapshot() == before);
    ::chmod("ro", 0755);
}

TEST_F(SndbankFaults, StoppingSignalDuringTheWriteLeavesTheOldFileOrTheWholeNewOne) {
    // The longest sample the tool takes, to give the signal time to arrive mid-write.
    WriteFile("speech.wav", Wav(11025, 1, 300 * 11025));
    ASSERT_EQ(Sndbank({"speech.wav"}).status, 0);
    const std::string whole = ReadFile("SPEECH.RAW");
    ASSERT_EQ(whole.size(), 300u * 11025u);
    RunOptions o;
    o.memoryLimitMb = 1024;
    ExpectSignalsLeaveOldOrWhole(SNDBANK_TOOL, {"speech.wav"}, {"SPEECH.RAW"}, "SPEECH.RAW.", o);
}

} // namespace
