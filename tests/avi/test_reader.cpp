// The AVI reader itself (its source compiled into the test): preloading down to 1 MiB of
// free heap and the read ratio, the frames fetched in order, audio start times, colour
// registers with luminance, the display palette, and short stream headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zor/zor.h>

#include "avi_builder.h"
#include "test_support.h"
#include "zoravifi.h"

namespace {

using namespace avi_test;

// The movie must find a known amount of free engine heap, so the fixture can take up the rest with
// one filler block, which it owns until TearDown.
class AviReader : public ::testing::Test {
  protected:
    AviReader() : dir_(true) {}
    // Runs after a failed assertion too, so the next test gets the heap back. A test that never
    // called LeaveFree still has the Null handle and skips this.
    void TearDown() override {
        if (filler_ != ZORMemHandles::Null) {
            ZORMemHandles::FreePtr(filler_);
            ZORMemHandles::RemoveHandle(filler_);
        }
    }
    // Leaves about `bytes` of the engine heap free.
    void LeaveFree(unsigned bytes) {
        unsigned free = ZORMEMTmp::Memfree();
        // Keeps the unsigned subtraction below from wrapping and the filler larger than 4096
        // bytes.
        ASSERT_GT(free, bytes + 4096);
        ZORMemHandles::MallocPtr(filler_, free - bytes);
        ASSERT_NE(ZORMemHandles::GetPtr(filler_), nullptr);
    }
    std::string Write(const std::string& name, const std::string& data) {
        zor_test::WriteFile(dir_.file(name), data);
        return dir_.file(name);
    }
    zor_test::TempDir dir_;
    unsigned short filler_ = ZORMemHandles::Null;
};

// Byte k of frame i is (7k + 13i) mod 256: frame 0 begins 0, 7, 14 and frame 1 begins 13, 20, 27.
// The ten frames differ at every position, so a frame fetched out of order cannot compare equal.
std::string FrameData(int i) {
    std::string s(100000, '\0');
    for (size_t k = 0; k < s.size(); ++k)
        s[k] = char((k * 7 + size_t(i) * 13) & 255);
    return s;
}

TEST_F(AviReader, PreloadsToOneMebibyteAndSpreadsTheOtherReads) {
    std::string movi;
    for (int i = 0; i < 10; ++i)
        movi += Chunk("00dc", FrameData(i));
    const std::string file =
        Write("ratio.avi", Movie(MainHeader(66667, 10, 1, 320, 200),
                                 VideoStream(BitmapFormat(320, 200, 1, 4, {{1, 2, 3}})), movi));
    // Room for 4.5 frames above 1 MiB once the movie's own records are made.
    LeaveFree(0x100000 + 450000 + 12000);
    // The heap has to be filled before this call, since the number of frames preloaded depends on
    // what is free. Room for 4.5 frames is expected to give 5: the frame that crosses the mark is
    // still loaded.
    ZORAVIFile* m = ZORAVIFile::Create(file.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->preloaded, 5);
    EXPECT_EQ(m->ratio, 2000);
    EXPECT_EQ(m->frameCount(), 10);
    // The count of disk reads after each fetch: fetches 1, 3, 5, 7 and 9 add one each, which
    // brings in the five frames not preloaded.
    const int reads[10] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5};
    for (int i = 0; i < 10; ++i) {
        bool last = false;
        unsigned short h = m->fetch(last);
        EXPECT_EQ(m->readsFromDisk, reads[i]) << "fetch " << i;
        EXPECT_EQ(last, i == 9) << "fetch " << i;
        ASSERT_EQ(m->shownSize(), 100000u);
        const char* p = static_cast<const char*>(ZORMemHandles::GetPtr(h));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p, 100000), FrameData(i)) << "fetch " << i;
        // The test has to release each fetched frame itself, the memory first and then the handle.
        ZORMemHandles::FreePtr(h);
        ZORMemHandles::RemoveHandle(h);
    }
    // 5 preloaded + 5 read - 10 fetched leaves none.
    EXPECT_EQ(m->buffered(), 0);
    delete m;
}

TEST_F(AviReader, AudioStartTimesRegistersAndPalette) {
    std::vector<Colour> pal = {{0, 0, 0}, {255, 255, 255}, {200, 100, 50}};
    std::string movi;
    for (int i = 0; i < 3; ++i)
        movi += Chunk("01wb", std::string(11025, char(i)));
    movi += Chunk("01wb", std::string(7, 'x'));
    movi += Chunk("00dc", SolidFrame(320, 200, 2)) + Chunk("00dc", "");
    // A stream header of 40 bytes is read as far as it goes; the walk goes on behind it.
    const std::string streams = List("strl", Chunk("strh", StreamHeader("vids", 40)) +
                                                 Chunk("strf", BitmapFormat(320, 200, 1, 3, pal))) +
                                AudioStream(WaveFormat(1, 1, 11025, 8));
    const std::string file =
        Write("audio.avi", Movie(MainHeader(66667, 2, 2, 320, 200), streams, movi));
    ZORAVIFile* m = ZORAVIFile::Create(file.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->video.msPerFrame, 66);
    // 66667 microseconds are 66 whole milliseconds and 0.667 of one, kept as a fraction of 2^24
    // and truncated: 11190403.
    EXPECT_EQ(m->video.msFraction, uint32_t(0.667 * 16777216.0));
    ASSERT_EQ(m->audio.size(), 4);
    // 11025 bytes last one second here, so starts step by 1000 ms. The last chunk starts at 3000
    // however short it is.
    const uint32_t starts[] = {0, 1000, 2000, 3000}, sizes[] = {11025, 11025, 11025, 7};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->audio[i].start, starts[i]);
        EXPECT_EQ(m->audio[i].size, sizes[i]);
    }
    EXPECT_EQ(m->frameCount(), 2);
    ASSERT_EQ(m->colourCount(), 3);
    // Four words per colour: red, green, blue, luminance. Multiplying by 257 widens 8 bits to 16,
    // so 255 becomes 65535.
    const uint16_t* reg = m->registers();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg[4 * 2], 200 * 257);
    EXPECT_EQ(reg[4 * 2 + 1], 100 * 257);
    EXPECT_EQ(reg[4 * 2 + 2], 50 * 257);
    // 565400 + 411200 + 64250 = 1040850, shifted right by 13 gives 127, then 127 * 257 = 32639.
    EXPECT_EQ(reg[4 * 2 + 3], ((2827 * 200 + 4112 * 100 + 1285 * 50) >> 13) * 257);
    EXPECT_EQ(reg[4 * 1 + 3], ((2827 + 4112 + 1285) * 255 >> 13) * 257);
    uint8_t shown[768];
    m->buildPalette(shown);
    EXPECT_EQ(shown[3], 63);
    // The shift by 10 takes 16 bits down to 6: 51400 becomes 50, and white's 65535 becomes 63.
    EXPECT_EQ(shown[6], (200 * 257) >> 10);
    EXPECT_EQ(shown[7], (100 * 257) >> 10);
    EXPECT_EQ(shown[8], (50 * 257) >> 10);
    for (int i = 9; i < 768; ++i)
        ASSERT_EQ(shown[i], 0) << "entries past the colours used are black: " << i;
    // The empty chunk is an empty frame.
    bool last = false;
    for (int i = 0; i < 2; ++i) {
        unsigned short h = m->fetch(last);
        EXPECT_EQ(m->shownSize(), i == 0 ? uint32_t(SolidFrame(320, 200, 2).size()) : 0u);
        ZORMemHandles::FreePtr(h);
        ZORMemHandles::RemoveHandle(h);
    }
    // Holds the value from the second fetch, so the empty frame counts as the movie's last.
    EXPECT_TRUE(last);
    delete m;
}

} // namespace
