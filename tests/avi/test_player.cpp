// The movie player on the headless display driver and a replaced platform clock: loading
// and its messages, the first frame with clearing, fade-in and callback, due times at the
// movie's rate, the palette, stopping through Events, and showing a movie a second time
// from its cache file.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <zor/zor.h>

#include "avi_builder.h"
#include "video_fixture.h"

namespace {

using namespace avi_test;

// The movie clock: it moves by `step` nanoseconds on every read (so that the fades' waits
// end) and can be set.
struct MovieClock {
    uint64_t now = 1000000000ull;
    uint64_t step = 1000000; // 1 ms a read
};
MovieClock movieClock;
uint64_t ReadMovieClock() {
    return movieClock.now += movieClock.step;
}

std::vector<int> calls; // what the callback received
void Callback(signed char v) {
    calls.push_back(v);
    // After the fade-in the clock stands still, so that the test sets the time.
    if (v == -1) movieClock.step = 0;
}

std::vector<Colour> TestPalette() {
    std::vector<Colour> p;
    for (int i = 0; i < 256; ++i)
        p.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    return p;
}

class AviPlayer : public grafx_test::VideoTest {
  protected:
    void SetUp() override {
        grafx_test::VideoTest::SetUp();
        movieClock = MovieClock();
        zor_platform::SetClock(ReadMovieClock);
        calls.clear();
    }
    void TearDown() override {
        ZORAVI::Deinit();
        zor_platform::SetClock(nullptr);
        grafx_test::VideoTest::TearDown();
    }
    // A 320 x 200 movie at 15 frames a second whose frame i is colour 10 + i (frame 0 may
    // be replaced), with `sound` bytes of 8-bit sound in chunks of 11025.
    std::string WriteMovie(const std::string& name, int frames, size_t sound = 0,
                           const std::string& firstFrame = "") {
        std::string streams = VideoStream(BitmapFormat(320, 200, 1, 256, TestPalette()));
        if (sound) streams += AudioStream(WaveFormat(1, 1, 11025, 8));
        std::string movi;
        for (size_t at = 0; at < sound; at += 11025)
            movi +=
                Chunk("01wb", std::string(std::min<size_t>(11025, sound - at), char(at / 11025)));
        for (int i = 0; i < frames; ++i)
            movi += Chunk("00dc", i == 0 && !firstFrame.empty()
                                      ? firstFrame
                                      : SolidFrame(320, 200, uint8_t(10 + i)));
        std::string avi =
            Movie(MainHeader(66667, uint32_t(frames), sound ? 2 : 1, 320, 200), streams, movi);
        zor_test::WriteFile(path(name), avi);
        return path(name);
    }
    bool Init(const std::string& file) {
        std::string name = file;
        return ZORAVI::Init(&name[0], Callback) == (signed char)255;
    }
    // Sets the clock `ms` milliseconds after the fade-in's clock restart.
    void At(uint64_t ms) { movieClock.now = restart_ + ms * 1000000ull; }
    // The first step: clear, decode, fade in; afterwards the clock stands at the restart.
    void FirstStep(int last = 0) {
        EXPECT_EQ(ZORAVI::NextState(), last);
        restart_ = movieClock.now;
    }
    uint64_t restart_ = 0;
};

TEST_F(AviPlayer, FirstStepClearsFadesInAndCallsBack) {
    // The first frame only ends the picture: the frame keeps colour 1 from the clearing.
    ASSERT_TRUE(Init(WriteMovie("first.avi", 3, 0, std::string{'\0', '\1'})));
    std::memset(videoMemory, 7, size_t(scrWidth) * size_t(scrHeight));
    FirstStep();
    EXPECT_EQ(Frame(), std::string(size_t(scrWidth) * size_t(scrHeight), '\1'));
    EXPECT_EQ(calls, std::vector<int>{-1});
    // The fade ends on the movie palette: 8-bit c gives c * 257 >> 10.
    std::vector<uint8_t> shown = ShownPalette();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(shown[size_t(i) * 3], (i * 257) >> 10) << i;
        ASSERT_EQ(shown[size_t(i) * 3 + 1], ((255 - i) * 257) >> 10) << i;
        ASSERT_EQ(shown[size_t(i) * 3 + 2], ((i * 3 & 255) * 257) >> 10) << i;
    }
    EXPECT_EQ(std::memcmp(headless_->palette, shown.data(), 768), 0);
}

TEST_F(AviPlayer, FramesAreDueAtWholeMillisecondsFromTheFadeIn) {
    ASSERT_TRUE(Init(WriteMovie("due.avi", 5)));
    FirstStep();
    EXPECT_EQ(Pixel(0, 0), 10);
    const struct {
        uint64_t ms;
        int colour; // shown after the step
        int result;
    } steps[] = {{0, 10, 0},   {65, 10, 0},  {66, 11, 0},  {66, 11, 0}, {131, 11, 0},
                 {132, 12, 0}, {197, 12, 0}, {198, 13, 0}, {264, 14, 1}};
    for (auto& s : steps) {
        At(s.ms);
        EXPECT_EQ(ZORAVI::NextState(), s.result) << s.ms << " ms";
        EXPECT_EQ(Pixel(5, 5), s.colour) << s.ms << " ms";
    }
    EXPECT_EQ(calls, std::vector<int>{-1});
}

TEST_F(AviPlayer, EventsStopOnPressesAndTheLastFrame) {
    ASSERT_TRUE(Init(WriteMovie("events.avi", 2)));
    // Key releases and pointer moves do not stop; other codes are passed on.
    for (unsigned code : {0x10001u, 0x1FFFFu, 0x20001u, 0x30000u, 0x80000001u})
        EXPECT_EQ(ZORAVI::Events(code, 0, 0), (signed char)255) << std::hex << code;
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ZORAVI::Events(0x80000026u, 0, 0), (signed char)255); // first frame
    restart_ = movieClock.now;
    EXPECT_EQ(calls, std::vector<int>{-1});
    At(66);
    movieClock.step = 1000000;                       // the fade-out waits on the clock
    EXPECT_EQ(ZORAVI::Events(0x80000026u, 0, 0), 0); // the last frame: stopped
    EXPECT_EQ(calls, (std::vector<int>{-1, 0}));
    EXPECT_EQ(Pixel(0, 0), 11);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(headless_->palette[i], 0) << "faded out: " << i;
}

TEST_F(AviPlayer, PressesAndButtonsStop) {
    for (unsigned code : {0x10000u, 0x1FFFEu, 0x20002u, 0x20004u}) {
        ASSERT_TRUE(Init(WriteMovie("stop.avi", 3)));
        calls.clear();
        EXPECT_EQ(ZORAVI::Events(code, 0, 0), 0) << std::hex << code;
        // Stopped before any frame: no fade, only the callback.
        EXPECT_EQ(calls, std::vector<int>{0}) << std::hex << code;
        ZORAVI::Deinit();
    }
}

TEST_F(AviPlayer, WithoutAMovie) {
    ZORAVI::Deinit(); // nothing to do
    EXPECT_EQ(ZORAVI::NextState(), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Init(path("missing.avi")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: File not found, AVI-File: '" + path("missing.avi") + "'.\n");
    EXPECT_EQ(ZORAVI::Events(0x10000, 0, 0), 0); // a press still calls back
    EXPECT_EQ(calls, std::vector<int>{0});
    EXPECT_EQ(ZORAVI::NextState(), 0);
}

TEST_F(AviPlayer, RefusedFilesAndTheirMessages) {
    const std::string frame = Chunk("00dc", SolidFrame(320, 200, 3));
    const std::string video = VideoStream(BitmapFormat(320, 200, 1, 256, TestPalette()));
    struct Case {
        const char* name;
        std::string file;
        std::string err, out;
    } cases[] = {
        {"wave.avi", Riff("WAVE", Chunk("fmt ", WaveFormat(1, 1, 11025, 8))),
         "' is not an AVI-File.\n", ""},
        {"rle4.avi",
         Movie(MainHeader(66667, 1, 1, 320, 200), VideoStream(BitmapFormat(320, 200, 2, 16, {})),
               frame),
         "ERROR: The compression method: 'Microsoft RLE' is NOT implemented!\n", ""},
        {"rgb.avi",
         Movie(MainHeader(66667, 1, 1, 320, 200), VideoStream(BitmapFormat(320, 200, 0, 0, {})),
               frame),
         "ERROR: The compression method: 'RGB' is NOT implemented!\n", ""},
        {"other.avi",
         Movie(MainHeader(66667, 1, 1, 320, 200),
               VideoStream(BitmapFormat(320, 200, 0x12345678, 0, {})), frame),
         "ERROR: The compression method: 'Unknown<78563412>' is NOT implemented!\n", ""},
        {"avih55.avi", Movie(MainHeader(66667, 1, 1, 320, 200).substr(0, 55), video, frame), "",
         ""},
        {"strh35.avi",
         Movie(MainHeader(66667, 1, 1, 320, 200),
               List("strl", Chunk("strh", StreamHeader("vids", 35)) +
                                Chunk("strf", BitmapFormat(320, 200, 1, 256, TestPalette()))),
               frame),
         "", ""},
        {"palchange.avi",
         Movie(MainHeader(66667, 2, 1, 320, 200), video,
               frame + Chunk("00pc", std::string(8, '\0')) + frame),
         "", ""},
        {"adpcm.avi",
         Movie(MainHeader(66667, 1, 2, 320, 200), video + AudioStream(WaveFormat(2, 1, 11025, 4)),
               frame),
         "", ""},
        {"32bit.avi",
         Movie(MainHeader(66667, 1, 2, 320, 200), video + AudioStream(WaveFormat(1, 1, 11025, 32)),
               frame),
         "", ""},
        {"noframes.avi", Movie(MainHeader(66667, 0, 1, 320, 200), video, ""), "", ""},
    };
    for (Case& c : cases) {
        zor_test::WriteFile(path(c.name), c.file);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Init(path(c.name))) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        if (std::string(c.name) == "wave.avi") c.err = "ERROR: '" + path(c.name) + c.err;
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_FALSE(
            std::ifstream(path(std::string(c.name).substr(0, std::strlen(c.name) - 4) + ".PCA")))
            << c.name << ": no cache for a refused movie";
    }
}

TEST_F(AviPlayer, ThreeStreamsAndUnknownStreamTypes) {
    const std::string frame = Chunk("00dc", SolidFrame(320, 200, 4));
    const std::string streams =
        VideoStream(BitmapFormat(320, 200, 1, 256, TestPalette())) +
        List("strl", Chunk("strh", StreamHeader("txts")) + Chunk("strf", std::string(8, '\0'))) +
        AudioStream(WaveFormat(1, 1, 11025, 8));
    zor_test::WriteFile(path("three.avi"),
                        Movie(MainHeader(66667, 1, 3, 320, 200), streams, frame));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Init(path("three.avi")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AVI: This file has 3 streams. Kelvo currently only supports the\n"
              "     first two of them. Contact Author.\n"
              "unknown fccType at strf 0x73747874 - ignoring this stream.\n");
    FirstStep(1); // the only frame is the last
    EXPECT_EQ(Pixel(0, 0), 4);
}

TEST_F(AviPlayer, ColoursUsedZeroReadsAFullPaletteAndGammaScalesIt) {
    WriteIni("GammaCorr=0.5\n");
    zor_test::WriteFile(path("full.avi"),
                        Movie(MainHeader(66667, 1, 1, 320, 200),
                              VideoStream(BitmapFormat(320, 200, 1, 0, TestPalette())),
                              Chunk("00dc", SolidFrame(320, 200, 255))));
    ASSERT_TRUE(Init(path("full.avi")));
    FirstStep(1); // the only frame is the last
    std::vector<uint8_t> shown = ShownPalette();
    // Entry 255 (red 255, green 0, blue 253): 255 * 257 >> 10 = 63, times 0.5.
    EXPECT_EQ(shown[255 * 3], 31);
    EXPECT_EQ(shown[255 * 3 + 1], 0);
    EXPECT_EQ(shown[255 * 3 + 2], uint8_t(0.5f * float((253 * 257) >> 10)));
}

TEST_F(AviPlayer, ShownTwiceParsedThenFromTheCache) {
    const std::string file = WriteMovie("twice.avi", 4, 25000);
    auto play = [&]() {
        std::vector<std::string> frames;
        EXPECT_TRUE(Init(file));
        movieClock.step = 1000000;
        FirstStep();
        frames.push_back(Frame());
        for (uint64_t ms = 66; frames.size() < 4; ms += 66) {
            At(ms);
            ZORAVI::NextState();
            frames.push_back(Frame());
        }
        frames.push_back(std::string(reinterpret_cast<const char*>(ShownPalette().data()), 768));
        ZORAVI::Deinit();
        return frames;
    };
    auto first = play();
    std::ifstream pca(path("twice.PCA"), std::ios::binary);
    ASSERT_TRUE(pca) << "the cache is written beside the movie";
    std::string cache((std::istreambuf_iterator<char>(pca)), {});
    // The cache in its order: video state, colour registers, total frames, the audio
    // chunks with start times 0, 1000, 2000, the frame records.
    ASSERT_GT(cache.size(), 2084u + 8 + 2048);
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(cache[at])) | uint32_t(uint8_t(cache[at + 1])) << 8 |
               uint32_t(uint8_t(cache[at + 2])) << 16 | uint32_t(uint8_t(cache[at + 3])) << 24;
    };
    EXPECT_EQ(u32(0), 320u);
    EXPECT_EQ(u32(4), 320u);
    EXPECT_EQ(u32(8), 200u);
    EXPECT_EQ(u32(24), 0x524C4538u);
    EXPECT_EQ(u32(28), 66u);
    size_t at = 2084;
    EXPECT_EQ(u32(at), 1u);
    EXPECT_EQ(u32(at + 4), 256u);
    at += 8 + 2048;
    EXPECT_EQ(u32(at), 4u); // total frames
    at += 4;
    const uint32_t starts[] = {0, 1000, 2000}, sizes[] = {11025, 11025, 2950};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(u32(at), 1u);
        EXPECT_EQ(u32(at + 4), starts[i]);
        EXPECT_EQ(u32(at + 8), sizes[i]);
        EXPECT_EQ(cache[at + 12], char(i));
        at += 12 + sizes[i];
    }
    EXPECT_EQ(u32(at), 0u);
    at += 4;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(u32(at), 1u);
        EXPECT_EQ(u32(at + 4), 17u);
        at += 16;
    }
    EXPECT_EQ(u32(at), 0u);
    EXPECT_EQ(at + 4, cache.size());

    // The walk is skipped the second time: a palette changed in the movie file, its date
    // kept, is not seen.
    std::string avi;
    {
        std::ifstream in(file, std::ios::binary);
        avi.assign((std::istreambuf_iterator<char>(in)), {});
    }
    size_t strf = avi.find("strf");
    ASSERT_NE(strf, std::string::npos);
    for (size_t i = strf + 8 + 40; i < strf + 8 + 40 + 1024; ++i)
        avi[i] = char(~avi[i]);
    const auto movieDate = std::filesystem::last_write_time(file);
    zor_test::WriteFile(file, avi);
    std::filesystem::last_write_time(file, movieDate);
    auto second = play();
    EXPECT_EQ(first, second);

    // A damaged cache is rebuilt from the movie, which now has the new palette.
    zor_test::WriteFile(path("twice.PCA"), cache.substr(0, 3000));
    auto third = play();
    EXPECT_EQ(std::vector<std::string>(third.begin(), third.begin() + 4),
              std::vector<std::string>(first.begin(), first.begin() + 4));
    EXPECT_NE(third[4], first[4]);
    std::ifstream rebuilt(path("twice.PCA"), std::ios::binary);
    std::string again((std::istreambuf_iterator<char>(rebuilt)), {});
    EXPECT_EQ(again.size(), cache.size());
}

TEST_F(AviPlayer, CacheWithFramesOutsideTheMovieIsRebuilt) {
    const std::string file = WriteMovie("hostile.avi", 2);
    ASSERT_TRUE(Init(file));
    ZORAVI::Deinit();
    std::ifstream pca(path("hostile.PCA"), std::ios::binary);
    std::string cache((std::istreambuf_iterator<char>(pca)), {});
    pca.close();
    // The second frame record's offset moved far past the end of the movie.
    size_t rec = cache.size() - 4 - 16 + 8;
    cache[rec + 3] = char(0x7F);
    zor_test::WriteFile(path("hostile.PCA"), cache);
    ASSERT_TRUE(Init(file));
    FirstStep();
    At(66);
    EXPECT_EQ(ZORAVI::NextState(), 1);
    EXPECT_EQ(Pixel(0, 0), 11);
    std::ifstream again(path("hostile.PCA"), std::ios::binary);
    std::string rebuilt((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(rebuilt[rec + 3], '\0') << "the record is written afresh";
}

// A cache that does not fit its movie is rebuilt: one older than the movie (the movie was
// made again), one whose frame records or frame count belong to another movie of that name.
TEST_F(AviPlayer, CacheOfAnotherMovieIsRebuilt) {
    enum Change { Newer, Shorter, Longer };
    for (Change change : {Newer, Shorter, Longer}) {
        SCOPED_TRACE(int(change));
        const std::string file = WriteMovie("again.avi", 3);
        ASSERT_TRUE(Init(file));
        ZORAVI::Deinit();
        const std::string cache = zor_test::ReadFile(path("again.PCA"));
        const auto cacheDate = std::filesystem::last_write_time(path("again.PCA"));
        // The same name made again: 2 frames of other colours, or 4 with the frames moved.
        if (change == Newer) {
            WriteMovie("again.avi", 2, 0, SolidFrame(320, 200, 40));
            std::filesystem::last_write_time(file, cacheDate + std::chrono::seconds(1));
        } else {
            WriteMovie("again.avi", change == Shorter ? 2 : 4, change == Longer ? 300 : 0,
                       SolidFrame(320, 200, 40));
            std::filesystem::last_write_time(file, cacheDate - std::chrono::seconds(1));
        }
        ASSERT_TRUE(Init(file));
        movieClock.step = 1000000;
        FirstStep();
        EXPECT_EQ(Pixel(0, 0), 40) << "the new movie's first frame";
        EXPECT_NE(zor_test::ReadFile(path("again.PCA")), cache);
        ZORAVI::Deinit();
        std::remove(path("again.PCA").c_str());
    }
}

// A movie named like its cache is played and never written over.
TEST_F(AviPlayer, AMovieNamedLikeItsCacheStaysAsItIs) {
    const std::string file = WriteMovie("own.PCA", 2);
    const std::string before = zor_test::ReadFile(file);
    for (int showing = 0; showing < 2; ++showing) {
        ASSERT_TRUE(Init(file));
        movieClock.step = 1000000;
        FirstStep();
        EXPECT_EQ(Pixel(0, 0), 10);
        ZORAVI::Deinit();
        EXPECT_EQ(zor_test::ReadFile(file), before);
    }
}

TEST_F(AviPlayer, AMovieLargerThanTheFrameStaysInsideIt) {
    // 400 x 300 with a row pitch of 400: drawn where it falls, never past the frame.
    std::string movi = Chunk("00dc", SolidFrame(400, 300, 9));
    zor_test::WriteFile(path("big.avi"),
                        Movie(MainHeader(66667, 1, 1, 400, 300),
                              VideoStream(BitmapFormat(400, 300, 1, 256, TestPalette())), movi));
    ASSERT_TRUE(Init(path("big.avi")));
    FirstStep(1); // the only frame is the last
    // 320 x 200 bytes hold 160 whole rows of 400: movie rows 0 to 159 from the top.
    EXPECT_EQ(Frame(), std::string(size_t(400) * 160, '\x09'));
}

// A cache from elsewhere whose video state lacks the RLE8 code: every step reports it.
TEST_F(AviPlayer, ForeignCacheCompressionIsReported) {
    const std::string file = WriteMovie("foreign.avi", 2);
    ASSERT_TRUE(Init(file));
    ZORAVI::Deinit();
    std::ifstream pca(path("foreign.PCA"), std::ios::binary);
    std::string cache((std::istreambuf_iterator<char>(pca)), {});
    pca.close();
    cache.replace(24, 4, U32(0x01000000)); // BI_RLE8 as read, not replaced
    zor_test::WriteFile(path("foreign.PCA"), cache);
    ASSERT_TRUE(Init(file));
    checkAllGivenBack_ = false; // the error trace keeps its record
    zor_platform::SetFatalStopWait(0);
    ZORSystem::JumpSet = true;
    volatile int reports = 0;
    if (setjmp(ZORSystem::JumpBuf) != 0) ++reports;
    if (reports == 0) {
        testing::internal::CaptureStdout();
        ZORAVI::NextState();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ZORSystem::JumpSet = false;
    ZORError::GoingDown = false;
    zor_platform::SetFatalStopWait(5000);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(out.rfind("ERROR: " + std::string(ZORSystem::EngineErrorCodeStrings[8]) +
                            "\navi.compression = x1000000\nFile: zoravifi, Line: ",
                        0),
              0u)
        << out;
    EXPECT_EQ(ZORSystem::EngineErrors, 8u);
}

} // namespace
