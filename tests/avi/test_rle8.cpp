// The RLE8 decoder on hand-made pairs (runs, wrapping runs, ends of line, deltas, absolute
// runs, clipping to the destination), the encoder's frames decoded back, and the encoder's
// movies decoded by ffmpeg's msrle decoder to the same pictures as ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "movie_encode.h"
#include "rle8_decode.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes into a w x h frame filled with 0xEE.
Bytes Decode(const Bytes& data, int w, int h, size_t limit = size_t(-1)) {
    // The fill shows which pixels the decoder left alone. Without a limit from the caller, the
    // whole frame may be written.
    Bytes frame(size_t(w) * size_t(h), 0xEE);
    zor_avi::DecodeRLE8(data.data(), data.size(), frame.data(),
                        limit == size_t(-1) ? frame.size() : limit, w, h);
    return frame;
}
// Rows top first, one string per row, 'E' for untouched, else the digit of the colour.
std::vector<std::string> Rows(const Bytes& f, int w, int h) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
        std::string s;
        for (int x = 0; x < w; ++x) {
            uint8_t v = f[size_t(y) * size_t(w) + size_t(x)];
            // Only the last decimal digit is kept, so colours 2 and 12 would look alike; the cases
            // stay within 1 to 9.
            s += v == 0xEE ? 'E' : char('0' + v % 10);
        }
        rows.push_back(s);
    }
    return rows;
}

// Pictures are coded bottom row first, so the first pairs in `data` show up in the last string of
// `rows`.
struct Case {
    const char* name;
    Bytes data;
    int w, h;
    std::vector<std::string> rows; // top row first
};

TEST(AviRle8, DecodesPairs) {
    // Example of a wrap: 0 2 2 0 moves to column 2, then 6 3 draws two pixels in the bottom row
    // and four in the row above. Example of a long end of line: a delta to column 5 in a row of 4
    // already lies one row up, so the end of line lands two rows up, at the top.
    const std::vector<Case> cases = {
        {"two of 5, end of line, one of 7, end", {2, 5, 0, 0, 1, 7, 0, 1}, 4, 2, {"7EEE", "55EE"}},
        {"run of 6 from column 2 wraps", {0, 2, 2, 0, 6, 3}, 4, 2, {"3333", "EE33"}},
        {"row-long run then end of line moves one row", {4, 1, 0, 0, 4, 2}, 4, 2, {"2222", "1111"}},
        {"delta right and up", {0, 2, 1, 1, 2, 9}, 4, 3, {"EEEE", "E99E", "EEEE"}},
        {"absolute run, odd, padded", {0, 3, 1, 2, 3, 0, 1, 4}, 4, 2, {"EEEE", "1234"}},
        {"absolute run wraps", {0, 6, 1, 2, 3, 4, 5, 6}, 4, 2, {"56EE", "1234"}},
        {"end of picture stops", {1, 1, 0, 1, 1, 2}, 3, 1, {"1EE"}},
        {"end of line past the row's end skips a row",
         {0, 2, 5, 0, 0, 0, 1, 8},
         4,
         3,
         {"8EEE", "EEEE", "EEEE"}},
        {"runs above the top are dropped", {4, 1, 4, 2, 4, 3}, 4, 2, {"2222", "1111"}},
        {"truncated pair and delta ignored", {2, 4, 0, 2, 1}, 3, 1, {"44E"}},
        {"absolute run longer than the data", {0, 9, 1, 2}, 4, 1, {"12EE"}},
        {"absolute run with no data left", {1, 4, 0, 35}, 4, 1, {"4EEE"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rows(Decode(c.data, c.w, c.h), c.w, c.h), c.rows) << c.name;
    }
}

TEST(AviRle8, NeverWritesPastTheDestination) {
    // A 6 x 4 movie into a destination of 2 rows of 6 pixels with guard bytes behind it:
    // the two lower movie rows (decoded first) fall outside and are not drawn, the guard
    // stays untouched.
    Bytes data;
    // Pass r draws six pixels of colour r + 1 and ends the line, so colour 1 is the bottom row and
    // colour 4 the top one, at offset 0.
    for (int r = 0; r < 4; ++r) {
        data.push_back(6);
        data.push_back(uint8_t(r + 1));
        data.push_back(0);
        data.push_back(0);
    }
    Bytes dst(12 + 16, 0xEE);
    zor_avi::DecodeRLE8(data.data(), data.size(), dst.data(), 12, 6, 4);
    for (size_t i = 12; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], 0xEE) << i;
    EXPECT_EQ(Rows(dst, 6, 2), (std::vector<std::string>{"444444", "333333"}));
    // This buffer could hold the whole movie, but the limit passed is still 12. It shows that the
    // limit decides what is drawn, not the height.
    Bytes full(24, 0xEE);
    zor_avi::DecodeRLE8(data.data(), data.size(), full.data(), 12, 6, 4);
    EXPECT_EQ(std::string(full.begin() + 12, full.end()), std::string(12, char(0xEE)));

    // Random data into a small destination, wide and narrow pitches.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes junk(size_t(rng() % 300));
        // One byte in four is forced into 0 to 3, so that escapes, which start with a zero, come
        // up often.
        for (auto& b : junk)
            b = uint8_t(rng() % 4 == 0 ? rng() % 4 : rng());
        int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
        // Drawn without regard to w and h: it may be zero, less than a row, no multiple of a row,
        // or more than the frame.
        size_t limit = rng() % 400;
        Bytes buf(limit + 32, 0xAB);
        zor_avi::DecodeRLE8(junk.data(), junk.size(), buf.data(), limit, w, h);
        for (size_t i = limit; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xAB) << "round " << round;
    }
}

// The decoding rules pixel by pixel: the wrap to the row above before each pixel at or
// past the row's end, whole rows of the destination drawn, nothing above the top.
void Reference(const Bytes& d, uint8_t* dst, size_t limit, int w, int h) {
    // Signed, because moving up past the top makes it negative, and that is what ends the decoding
    // loop.
    int64_t r = h - 1;
    size_t x = 0, i = 0;
    // Only whole rows count: a limit of 15 with rows of 6 gives 2 rows, and the last 3 bytes stay
    // untouched.
    const size_t W = size_t(w), rowsIn = limit / W;
    // The wrap waits until another pixel comes. After a run of exactly W pixels x rests at W, so
    // an end of line that follows moves up one row, not two. It is a loop because deltas can push
    // x several widths past the end.
    auto pixel = [&](uint8_t v) {
        while (x >= W) {
            --r;
            x -= W;
        }
        if (r < 0) return;
        // Rows outside the destination are not drawn but still advance x, so later pixels land
        // where they belong.
        if (size_t(r) < rowsIn) dst[size_t(r) * W + x] = v;
        ++x;
    };
    while (r >= 0 && i + 2 <= d.size()) {
        unsigned c = d[i], v = d[i + 1];
        i += 2;
        if (c > 0) {
            for (unsigned k = 0; k < c; ++k)
                pixel(uint8_t(v));
        } else if (v == 0) {
            // With W = 4, x = 4 gives one row up and x = 5 gives two. The test for x > 0 keeps the
            // unsigned x - 1 from wrapping at the start of a row.
            r -= 1 + (x > 0 ? int64_t((x - 1) / W) : 0);
            x = 0;
        } else if (v == 1) {
            return;
        } else if (v == 2) {
            if (i + 2 > d.size()) return;
            // x may go past the row's end here; the next pixel or end of line settles it.
            x += d[i];
            r -= d[i + 1];
            i += 2;
        } else {
            // A run of 9 with 2 bytes left draws 2 pixels. i is at most d.size() here, so the
            // subtraction cannot wrap.
            size_t n = std::min<size_t>(v, d.size() - i);
            for (size_t k = 0; k < n; ++k)
                pixel(d[i + k]);
            i += n;
            // The padding byte depends on the length stated, not on the pixels found, and may be
            // absent at the end of the data.
            if ((v & 1) && i < d.size()) ++i;
        }
    }
}

TEST(AviRle8, MatchesThePixelByPixelRules) {
    std::mt19937 rng(21);
    for (int round = 0; round < 3000; ++round) {
        const int w = 1 + int(rng() % (round % 3 == 0 ? 400 : 70));
        const int h = 1 + int(rng() % 40);
        Bytes data;
        const int ops = int(rng() % 200);
        for (int k = 0; k < ops; ++k) {
            // Half the operations are plain runs, a quarter absolute runs, the rest ends of line
            // and deltas. None is the end-of-picture pair, which would leave the remaining
            // operations undecoded.
            switch (rng() % 8) {
            case 0:
                data.insert(data.end(), {0, 0});
                break;
            case 1:
                data.insert(data.end(), {0, 2, uint8_t(rng() % 40), uint8_t(rng() % 3)});
                break;
            case 2:
            case 3: {
                // Starts at 3, since 0, 1 and 2 after a zero are escapes, and reaches 255 at most.
                uint8_t n = uint8_t(3 + rng() % (rng() % 4 ? 40 : 253));
                data.insert(data.end(), {0, n});
                for (int b = 0; b < n + (n & 1); ++b)
                    data.push_back(uint8_t(rng()));
                break;
            }
            default:
                data.insert(data.end(),
                            {uint8_t(1 + rng() % (rng() % 4 ? 40 : 255)), uint8_t(rng())});
            }
        }
        // Cuts up to 2 bytes in half the rounds, to end inside an operation. The factor is 0 for
        // data of 2 bytes or less, so the size cannot go below zero.
        if (rng() % 2) data.resize(data.size() - rng() % 3 * (data.size() > 2));
        const size_t frame = size_t(w) * size_t(h);
        const size_t limit = rng() % 4 ? frame : rng() % (frame + 64);
        // Both decoders start from the same random bytes, with at least 64 beyond the limit. A
        // stray write, or a skipped pixel that gets drawn, then shows in the comparison of the
        // whole buffers.
        Bytes start(std::max(frame, limit) + 64);
        for (auto& b : start)
            b = uint8_t(rng());
        Bytes ours = start, theirs = start;
        zor_avi::DecodeRLE8(data.data(), data.size(), ours.data(), limit, w, h);
        Reference(data, theirs.data(), limit, w, h);
        ASSERT_EQ(ours, theirs) << "round " << round << ", " << w << " x " << h << ", limit "
                                << limit;
    }
}

// A frame sequence with runs (flat areas), absolute runs (noise) and deltas (a moving
// block over a still background).
std::vector<aviencode::Frame> TestFrames(int w, int h, int count) {
    std::vector<aviencode::Frame> frames;
    std::mt19937 rng(11);
    aviencode::Frame base{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
    // Top third: each row one colour. Middle third: noise. Bottom third: flat bands 40 pixels
    // wide.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            base.pixels[size_t(y) * size_t(w) + size_t(x)] =
                y < h / 3 ? uint8_t(y) : (y < 2 * h / 3 ? uint8_t(rng()) : uint8_t(200 + x / 40));
    for (int i = 0; i < count; ++i) {
        aviencode::Frame f = base;
        // The remainders keep the 20 x 20 block inside the picture, so w and h must both be above
        // 20.
        int bx = (i * 3) % (w - 20), by = (i * 2) % (h - 20);
        for (int y = by; y < by + 20; ++y)
            for (int x = bx; x < bx + 20; ++x)
                f.pixels[size_t(y) * size_t(w) + size_t(x)] = uint8_t(i % 7 == 0 ? rng() : 250);
        if (i % 50 == 25) // a scene cut: every pixel new
            for (auto& p : f.pixels)
                p = uint8_t(rng() % 5);
        frames.push_back(std::move(f));
        // Redraws one random background pixel for the frames that follow, so small isolated
        // changes turn up as well.
        base.pixels[size_t(rng() % base.pixels.size())] = uint8_t(rng());
    }
    return frames;
}

TEST(AviRle8, EncoderFramesDecodeBack) {
    const int w = 64, h = 40;
    auto frames = TestFrames(w, h, 60);
    aviencode::CodeStats st;
    Bytes screen(size_t(w) * size_t(h), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The first frame has no predecessor. Later ones are coded against the frame before, so
        // `screen` must carry over from pass to pass: pixels that are skipped keep their old
        // value.
        Bytes code = aviencode::EncodeRLE8(frames[i], i ? &frames[i - 1] : nullptr, &st);
        zor_avi::DecodeRLE8(code.data(), code.size(), screen.data(), screen.size(), w, h);
        ASSERT_EQ(screen, frames[i].pixels) << "frame " << i;
        // Frame 0 and the scene cuts are noisy or wholly new and have no size bound. Frame 26,
        // which returns from a cut to the background, is still held to it: its noise band is 13 of
        // 40 rows, 832 of 2560 pixels.
        if (i > 0 && i % 50 != 25) {
            EXPECT_LT(code.size(), size_t(w * h) / 2) << "frame " << i;
        }
    }
    // These check the test pictures: without them the round trip could pass with one of the three
    // codings never used.
    EXPECT_GT(st.runPixels, 0u);
    EXPECT_GT(st.absolutePixels, 0u);
    EXPECT_GT(st.skippedPixels, 0u);
}

// The encoder's movie through ffmpeg (msrle, rgb24) against our decoder with the movie
// palette applied, frame by frame.
TEST(AviRle8, FfmpegDecodesOurMoviesToTheSameFrames) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    zor_test::TempDir dir;
    const int w = 320, h = 200, count = 300;
    aviencode::Movie movie;
    movie.width = w;
    movie.height = h;
    // Red equals the index, so no two entries are alike and a wrong index always shows as a wrong
    // colour. Entry 10 is 10, 245, 114, the last being 370 mod 256.
    for (int i = 0; i < 256; ++i) {
        movie.palette[i][0] = uint8_t(i);
        movie.palette[i][1] = uint8_t(255 - i);
        movie.palette[i][2] = uint8_t(i * 37);
    }
    movie.frames = TestFrames(w, h, count);
    movie.sound.assign(30000, 128);
    aviencode::CodeStats st;
    const std::string avi = aviencode::WriteAVI(movie, &st);
    EXPECT_GT(st.runPixels, 0u);
    EXPECT_GT(st.absolutePixels, 0u);
    EXPECT_GT(st.skippedPixels, 0u);
    const std::string in = dir.file("movie.avi"), out = dir.file("frames.rgb");
    {
        // The block closes the file, which flushes it before ffmpeg opens it.
        std::ofstream f(in, std::ios::binary);
        f.write(avi.data(), std::streamsize(avi.size()));
    }
    // Only the video stream is mapped, and passthrough stops ffmpeg from repeating or dropping
    // frames to even out the timing, so the output holds one picture per frame.
    const std::string cmd = "ffmpeg -v error -y -i '" + in +
                            "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + out +
                            "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    std::string rgb((std::istreambuf_iterator<char>(f)), {});
    // 320 * 200 * 3 = 192000 bytes, three per pixel, with no header or padding between frames.
    const size_t frameBytes = size_t(w) * size_t(h) * 3;
    ASSERT_EQ(rgb.size(), frameBytes * size_t(count));
    Bytes screen(size_t(w) * size_t(h), 0);
    for (int i = 0; i < count; ++i) {
        // The same coding the writer used, decoded by ours.
        Bytes code = aviencode::EncodeRLE8(movie.frames[size_t(i)],
                                           i ? &movie.frames[size_t(i) - 1] : nullptr);
        zor_avi::DecodeRLE8(code.data(), code.size(), screen.data(), screen.size(), w, h);
        ASSERT_EQ(screen, movie.frames[size_t(i)].pixels) << "frame " << i;
        // Counted first and asserted once per frame, so a bad frame gives one message instead of
        // thousands.
        size_t mismatches = 0;
        for (size_t p = 0; p < screen.size(); ++p)
            for (int c = 0; c < 3; ++c)
                mismatches += uint8_t(rgb[size_t(i) * frameBytes + p * 3 + size_t(c)]) !=
                              movie.palette[screen[p]][c];
        ASSERT_EQ(mismatches, 0u) << "frame " << i;
    }
}

} // namespace
