// The intro movie's RLE8 encoder against the movie library's decoder: frames of runs,
// noise, mixed content and awkward widths come back pixel for pixel.
#include "rle8_decode.h"
#include "rle8_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Case {
    const char* name;
    int width, height;
    int kind; // 0 one colour, 1 noise, 2 runs and noise, 3 long runs past 255
};

class MovieEncoder : public ::testing::TestWithParam<Case> {};

std::vector<uint8_t> MakeFrame(const Case& c) {
    std::mt19937 rng(unsigned(c.width * 31 + c.height * 7 + c.kind));
    std::vector<uint8_t> px(size_t(c.width) * size_t(c.height));
    for (size_t i = 0; i < px.size(); ++i) {
        switch (c.kind) {
        case 0:
            px[i] = 7;
            break;
        case 1:
            px[i] = uint8_t(rng());
            break;
        case 2:
            px[i] = (i / 5) % 3 == 0 ? uint8_t(rng() % 4) : uint8_t(i / 9);
            break;
        default:
            px[i] = uint8_t((i % size_t(c.width)) / 300);
            break;
        }
    }
    return px;
}

TEST_P(MovieEncoder, DecodesToTheSameFrame) {
    const Case& c = GetParam();
    const std::vector<uint8_t> frame = MakeFrame(c);
    const std::vector<uint8_t> data = demo_movie::EncodeRle8(frame, c.width, c.height);
    std::vector<uint8_t> back(frame.size(), 0xEE);
    zor_avi::DecodeRLE8(data.data(), data.size(), back.data(), back.size(), c.width, c.height);
    EXPECT_EQ(back, frame);
    // The end-of-picture mark closes the data; one-colour frames shrink to a few bytes a row.
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[data.size() - 2], 0);
    EXPECT_EQ(data[data.size() - 1], 1);
    if (c.kind == 0) {
        EXPECT_LE(data.size(), size_t(c.height) * size_t(2 * (c.width / 255 + 2)));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, MovieEncoder,
                         ::testing::Values(Case{"flat", 320, 200, 0}, Case{"noise", 320, 200, 1},
                                           Case{"mixed", 320, 200, 2}, Case{"odd", 37, 5, 2},
                                           Case{"narrow", 1, 3, 1}, Case{"two", 2, 2, 1},
                                           Case{"wide", 1000, 4, 3}, Case{"wideflat", 600, 2, 0}),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

} // namespace
