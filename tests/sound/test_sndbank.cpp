// The sndbank tool from the outside: WAV, FLAC and OGG files written with libsndfile
// become raw 8-bit 11025 Hz samples of the right length, frequency and level; the
// configuration lines and the compiled bank describe them and the engine reads that
// bank; long names are refused or shortened uniquely.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>

#include "sound_fixture.h"

namespace {

using sound_test::SoundWorld;

// A sine of `hz` at half scale, `seconds` long, in the given format.
void WriteSine(const std::string& path, int format, int rate, int channels, double hz,
               double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // The product is cut, not rounded: 11025 Hz for 0.1 s gives 1102.5 and so 1102 frames, the
    // size a later test expects.
    const int frames = int(rate * seconds);
    std::vector<float> data(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data[size_t(i) * size_t(channels) + size_t(c)] =
                float(0.5 * std::sin(2 * M_PI * hz * i / rate));
    // This call counts frames, not single values, so a stereo file passes the same number as a
    // mono one although data holds twice as many floats.
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
}

struct ToolRun {
    int status;
    std::string out, err;
};

// Runs the tool through the shell and waits for it, so both output files are complete when read.
// The shell splits args; relative names in it resolve against the process's working directory,
// which has to be dir for the tests to find the results.
ToolRun Tool(const std::string& args, const std::string& dir) {
    const std::string out = dir + "/tool.out", err = dir + "/tool.err";
    const std::string cmd =
        std::string("'") + SNDBANK_TOOL + "' " + args + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), zor_test::ReadFile(out), zor_test::ReadFile(err)};
}

class SndBankTool : public SoundWorld {};

TEST_F(SndBankTool, ConvertsWavFlacAndOggAndWritesBankAndConfiguration) {
    // The rates cover exact ratios to 11025 Hz (4 and 2) and an uneven one (48000), and the stereo
    // file must come out as one channel: 0.5 s gives about 5512 bytes in each case.
    WriteSine(dir_.file("boom.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 441, 0.5);
    WriteSine(dir_.file("Hiss.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, 441, 0.5);
    WriteSine(dir_.file("zap.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, 441, 0.5);
    ToolRun r = Tool("-o . --ini sounds.ini --bank GAME.SND --app GAME boom.wav Hiss.flac zap.ogg",
                     dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"BOOM", "HISS", "ZAP"}) {
        const std::string raw = zor_test::ReadFile(dir_.file(std::string(name) + ".RAW"));
        EXPECT_NEAR(double(raw.size()), 5512.5, 40.0) << name;
        int rising = 0, lo = 255, hi = 0;
        // The outer 200 samples are skipped so that the ends do not affect level or count. Writing
        // the bound as i + 200 also keeps a very short file from wrapping the unsigned size.
        for (size_t i = 200; i + 200 < raw.size(); ++i) {
            const int v = uint8_t(raw[i]);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            // One upward crossing of the midpoint 128 marks one period, 25 samples at 441 Hz, so
            // 5512 bytes should give about (5512 - 400) / 25 = 204.
            if (uint8_t(raw[i - 1]) < 128 && v >= 128) ++rising;
        }
        // 441 Hz over the middle (raw.size() - 400) samples.
        EXPECT_NEAR(rising, 441.0 * double(raw.size() - 400) / 11025.0, 2.0) << name;
        // Half scale is 64 steps either side of the silent value 128, hence 192 and 64.
        EXPECT_NEAR(hi, 192, 3) << name;
        EXPECT_NEAR(lo, 64, 3) << name;
    }
    EXPECT_EQ(zor_test::ReadFile(dir_.file("sounds.ini")),
              "[GAME]\nsounds=3\nsound1=BOOM\nsound2=HISS\nsound3=ZAP\n"
              "[BOOM]\nsample=BOOM.RAW\n[HISS]\nsample=HISS.RAW\n[ZAP]\nsample=ZAP.RAW\n");

    // The engine reads the tool's compiled bank.
    Ini(Digital());
    {
        zor_test::StderrCapture err;
        ASSERT_EQ(ZORSound::Init(), -1);
        EXPECT_EQ(err.text(), "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\n");
    }
    // Indices count from 0 in command-line order, while the configuration keys start at sound1.
    EXPECT_STREQ(ZORSound::GetSoundName(0), "BOOM");
    EXPECT_STREQ(ZORSound::GetSoundName(2), "ZAP");
    char hiss[] = "HISS";
    EXPECT_EQ(ZORSound::GetSoundId(hiss), 1);
}

TEST_F(SndBankTool, ConfigurationLinesBuildTheSameBankInTheEngine) {
    WriteSine(dir_.file("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, 441, 0.1);
    ToolRun r =
        Tool("--ini sounds.ini --app GAME --volume 1000 --loopcount 65535 a.wav", dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zor_test::ReadFile(dir_.file("A.RAW")).size(), 1102u); // no resampling
    using namespace ufs_test;
    Archive({File("A.RAW", zor_test::ReadFile(dir_.file("A.RAW")))});
    Ini(Digital() + zor_test::ReadFile(dir_.file("sounds.ini")));
    zor_test::StderrCapture err;
    ASSERT_EQ(ZORSound::Init(), -1);
    EXPECT_STREQ(ZORSound::GetSoundName(0), "A");
    // The bank compiled from those lines holds the options.
    const std::string b = zor_test::ReadFile(dir_.file("GAME.SND"));
    // A bank is 4 bytes, then 36 per sound. The size is checked first because the lines below
    // index into the single record: 16-bit values, low byte first, so the length 1102 is stored as
    // 78, 4.
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(uint8_t(b[4 + 16]) | uint8_t(b[4 + 17]) << 8, 1102);
    EXPECT_EQ(uint8_t(b[4 + 28]) | uint8_t(b[4 + 29]) << 8, 65535);
    EXPECT_EQ(uint8_t(b[4 + 30]) | uint8_t(b[4 + 31]) << 8, 1000);
}

TEST_F(SndBankTool, LongNamesAreRefusedOrShortenedUniquely) {
    WriteSine(dir_.file("explosion_big.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, 441,
              0.05);
    WriteSine(dir_.file("explosion_small.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, 441,
              0.05);
    ToolRun r = Tool("explosion_big.wav", dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'EXPLOSION_BIG' has 13 characters; at most 9 fit"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("EXPLOSION.RAW")));

    r = Tool("--shorten --bank - explosion_big.wav explosion_small.wav", dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("'EXPLOSION_BIG' stored as 'EXPLOSION'"), std::string::npos) << r.err;
    // Both names share their first nine characters, so the second keeps seven and ends in ~1,
    // again nine in all.
    EXPECT_NE(r.err.find("'EXPLOSION_SMALL' stored as 'EXPLOSI~1'"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("EXPLOSION.RAW")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("EXPLOSI~1.RAW")));
    ASSERT_EQ(r.out.size(), 4u + 2 * 36); // the bank on standard output
    // The second record starts at 4 + 36 = 40 with its name. The explicit length of 10 brings the
    // closing zero byte into the comparison.
    EXPECT_EQ(r.out.substr(4 + 36, 10), std::string("EXPLOSI~1\0", 10));
}

TEST_F(SndBankTool, UnreadableInputAndUsageMistakes) {
    zor_test::WriteFile(dir_.file("bad.wav"), "not a sound");
    EXPECT_EQ(Tool("bad.wav", dir_.path()).status, 1);
    EXPECT_EQ(Tool("missing.wav", dir_.path()).status, 1);
    EXPECT_EQ(Tool("", dir_.path()).status, 2);
    // This test writes no x.wav, so status 2 rather than 1 shows that the volume is rejected
    // before the missing input matters.
    EXPECT_EQ(Tool("--volume 40000 x.wav", dir_.path()).status, 2);
}

} // namespace
