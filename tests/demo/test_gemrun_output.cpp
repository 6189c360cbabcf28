// What a player of GEM RUN sees and hears, checked on a headless run of the kept event
// script: the PNG frames (read with libpng) around every fade, and the WAV file (read with
// libsndfile) for clipping; a craft left idle among the drones; the help text.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// One frame: its mean brightness (0..255) and the hash of its palette indices, which
// tells frames showing the same picture under different palettes.
struct Frame {
    double brightness = 0;
    uint64_t picture = 0;
};

bool ReadFrame(const std::string& path, Frame& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    const bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                         png_get_bit_depth(png, info) == 8 &&
                         png_get_PLTE(png, info, &colours, &count) != 0;
    if (!indexed) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    double luma[256] = {};
    for (int i = 0; i < count; ++i)
        luma[i] = 0.299 * colours[i].red + 0.587 * colours[i].green + 0.114 * colours[i].blue;
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    std::vector<png_byte> row(w);
    double sum = 0;
    uint64_t hash = 1469598103934665603ull;
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (png_byte v : row) {
            sum += luma[v];
            hash = (hash ^ v) * 1099511628211ull;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out.brightness = sum / double(w * h);
    out.picture = hash;
    return w > 0 && h > 0;
}

constexpr double kBlack = 0.5;

class GemrunOutput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new zor_test::TempDir;
        std::filesystem::copy_file(GEMRUN_INI, dir_->file("tyr.ini"));
        const std::string cmd = "cd '" + dir_->path() + "' && '" GEMRUN "' --headless --play '" +
                                std::string(ZOR_SOURCE_DIR) +
                                "/examples/demo/gemrun.rec' --out run > log.txt 2>&1";
        status_ = std::system(cmd.c_str());
        for (int i = 0;; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/run/frame_%06d.png", i);
            Frame fr;
            if (!ReadFrame(dir_->path() + name, fr)) break;
            frames_.push_back(fr);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        frames_.clear();
    }
    static zor_test::TempDir* dir_;
    static int status_;
    static std::vector<Frame> frames_;
};
zor_test::TempDir* GemrunOutput::dir_ = nullptr;
int GemrunOutput::status_ = -1;
std::vector<Frame> GemrunOutput::frames_;

// A fade from black starts on a black frame followed by a brighter one. Its picture is
// never shown brighter before that frame (a scene's first frame at full brightness just
// before its fade in), and brightens steadily while it stays. A fade to black darkens
// its picture steadily up to the black frame.
TEST_F(GemrunOutput, FadesAreMonotonicWithNoFlashFrame) {
    ASSERT_EQ(status_, 0);
    ASSERT_GT(frames_.size(), 700u);
    const std::vector<Frame>& f = frames_;
    int fadeIns = 0;
    for (size_t k = 1; k + 1 < f.size(); ++k) {
        if (f[k].brightness >= kBlack) continue;
        if (f[k + 1].brightness > f[k].brightness) {
            ++fadeIns;
            for (size_t j = k; j-- > 0 && f[j].picture == f[k].picture;)
                EXPECT_LE(f[j].brightness, f[k].brightness)
                    << "frame " << j << " shows the picture of the fade in at frame " << k
                    << " brighter than its first level";
            for (size_t m = k + 1; m < f.size() && f[m].picture == f[k].picture; ++m)
                EXPECT_GE(f[m].brightness, f[m - 1].brightness) << "fade in, frame " << m;
        }
        if (f[k - 1].brightness > f[k].brightness) {
            for (size_t j = k; j > 0 && f[j - 1].picture == f[k].picture; --j)
                EXPECT_GE(f[j - 1].brightness, f[j].brightness) << "fade out, frame " << j;
        }
    }
    // The movie, the title, the arena and the end screen.
    EXPECT_GE(fadeIns, 4);
}

// The WAV file's longest run of full-scale samples in one channel (more than two is a
// clipped stretch) and its count of samples above half scale; -1 when unreadable.
int LongestFullScaleRun(const std::string& path, int& loud) {
    SF_INFO info{};
    SNDFILE* wav = sf_open(path.c_str(), SFM_READ, &info);
    if (!wav || info.channels != 2) {
        if (wav) sf_close(wav);
        return -1;
    }
    std::vector<int16_t> s(size_t(info.frames) * 2);
    const sf_count_t got = sf_readf_short(wav, s.data(), info.frames);
    sf_close(wav);
    if (got != info.frames) return -1;
    int run[2] = {0, 0}, longest = 0;
    loud = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool full = s[i] >= 32767 || s[i] <= -32767;
        run[i % 2] = full ? run[i % 2] + 1 : 0;
        longest = std::max(longest, run[i % 2]);
        loud += s[i] > 16384 || s[i] < -16384;
    }
    return longest;
}

TEST_F(GemrunOutput, SoundHasNoClippedRun) {
    ASSERT_EQ(status_, 0);
    int loud = 0;
    const int longest = LongestFullScaleRun(dir_->path() + "/run/sound.wav", loud);
    EXPECT_GE(longest, 0);
    EXPECT_LE(longest, 2);
    EXPECT_GT(loud, 0); // the run is not silent
}

// An event script (the engine's format: frames since the last record, the count, then
// type, a, b per event) that skips the intro, starts a game and then leaves the craft
// idle in the middle of the arena, where the drones come by.
void WriteIdleScript(const std::string& path) {
    const uint32_t space = 0x10000u | (uint32_t(' ') << 1), ret = 0x10000u | (0x0Du << 1);
    const uint32_t words[] = {150, 2, space, ' ', 0, space | 1, ' ', 0,
                              90,  2, ret,   13,  0, ret | 1,   13,  0};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words), sizeof words);
}

// The game's lines on standard output after `frames` frames of the idle script.
std::string PlayIdle(const zor_test::TempDir& dir, int frames) {
    const std::string cmd = "cd '" + dir.path() + "' && '" GEMRUN "' --headless --no-png " +
                            "--play idle.rec --out run --frames " + std::to_string(frames) +
                            " > out.txt 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "failed";
    std::ifstream in(dir.file("out.txt"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A hit craft starts again away from the drones and is not hit for 2 s: left idle, its
// three lives last well beyond three hits in a row (about 8 s when it stayed in the
// drones' way), and the drones still end the game; their hits do not clip the sound.
TEST(GemrunGame, AnIdleCraftStartsAgainClearOfTheDrones) {
    zor_test::TempDir dir;
    std::filesystem::copy_file(GEMRUN_INI, dir.file("tyr.ini"));
    WriteIdleScript(dir.file("idle.rec"));
    const int start = 245; // the arena's first frame
    const std::string early = PlayIdle(dir, start + 15 * 60);
    EXPECT_NE(early.find(" frames;"), std::string::npos) << early;
    EXPECT_EQ(early.find("GEM RUN: lost"), std::string::npos) << early;
    const std::string late = PlayIdle(dir, start + 40 * 60);
    EXPECT_NE(late.find("GEM RUN: lost with"), std::string::npos) << late;
    // The three hits, each over the drones' hum and the music, do not clip.
    int loud = 0;
    const int longest = LongestFullScaleRun(dir.file("run/sound.wav"), loud);
    EXPECT_GE(longest, 0);
    EXPECT_LE(longest, 2);
    EXPECT_GT(loud, 0);
}

// The help goes to standard output alone (no load banner in a pipe) with status 0.
TEST(GemrunHelp, PrintsOnlyItsHelpAndSucceeds) {
    zor_test::TempDir dir;
    const std::string out = dir.file("help.txt");
    const int status = std::system(("'" GEMRUN "' --help > '" + out + "' 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("usage: gemrun [options]\n", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("  --help "), std::string::npos);
    const int wrong = std::system(("'" GEMRUN "' --no-such-option > '" + out + "' 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(wrong));
    EXPECT_EQ(WEXITSTATUS(wrong), 2);
}

} // namespace
