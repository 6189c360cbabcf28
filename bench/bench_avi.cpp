// The RLE8 decoder beside libavcodec's msrle decoder on the same frames in one run, on two
// sets of 320 x 200 frames coded by the movie encoder: a cut scene of the kind the demo's
// intro is (sky gradient, ground, sprites moving over a still background, a scene cut),
// the same over scrolling noisy ground, and noisy textures, the last two with at least
// 30 % of their pixels in absolute runs. Each
// iteration decodes one frame, in showing order, wrapping round at the end of the set. The
// demo's own intro movie (built with the demo; ZOR_INTRO_AVI names another file) is a
// further set, read from the file as it is stored.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench_frames.h"
#include "movie_encode.h"
#include "rate_reporter.h"
#include "rle8_decode.h"

namespace {

// Everything here is decoded at this size: the generated frames, the screen in Ours and the codec
// context in Libavcodec. Intro takes no dimensions from its file, so that movie has to be 320 x
// 200 as well.
constexpr int W = 320, H = 200;

// Packets stay in showing order, since a coded frame may build on the one before it. Only Encode
// fills stats; Intro leaves them untouched.
struct Set {
    std::vector<std::vector<uint8_t>> packets;
    aviencode::CodeStats stats;
};

Set Encode(const std::vector<aviencode::Frame>& frames) {
    Set s;
    // Frame 0 has no predecessor and passes null; each later frame is coded against the one before
    // it. All calls share one stats object, which Describe then sets against the pixels of the
    // whole set.
    for (size_t i = 0; i < frames.size(); ++i)
        s.packets.push_back(
            aviencode::EncodeRLE8(frames[i], i ? &frames[i - 1] : nullptr, &s.stats));
    return s;
}

aviencode::Frame Blank() {
    return aviencode::Frame{W, H, std::vector<uint8_t>(size_t(W) * H)};
}

// A cut scene: sky, hills, three sprites crossing, a scene cut half-way.
const Set& CutScene() {
    // Built on the first call and kept, so repeated calls of a benchmark function do not encode
    // the frames again.
    static Set set = [] {
        std::vector<aviencode::Frame> frames;
        // A fixed seed gives the same frames in each run, which keeps results comparable.
        std::mt19937 rng(3);
        aviencode::Frame bg = Blank();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The hill line stays within 20 rows of row 130. Above it each colour fills a band
                // of eight rows, which gives long runs; below it are 16 x 16 tiles of colours 64
                // to 67, with about one pixel in eight replaced by 68 to 71.
                int hill = 130 + int(20 * std::sin(x * 0.03));
                uint8_t c = y < hill ? uint8_t(16 + y / 8) : uint8_t(64 + ((x / 16 + y / 16) & 3));
                if (y >= hill && rng() % 8 == 0) c = uint8_t(68 + rng() % 4);
                bg.pixels[size_t(y) * W + x] = c;
            }
        for (int i = 0; i < 120; ++i) {
            // The cut changes the background itself, so it lasts through frame 119. Only colours
            // under 64, the sky, move up by 100; the ground keeps its colours.
            if (i == 60)
                for (auto& p : bg.pixels)
                    p = uint8_t(p < 64 ? p + 100 : p);
            aviencode::Frame f = bg;
            for (int s = 0; s < 3; ++s) {
                // The wrap at W - 32 = 288 keeps sx + 31 at 318 or less, and the lowest sprite
                // ends at row 171, so no clipping is needed. Sprite 2 at frame 60: (300 + 180) %
                // 288 = 192.
                int sx = (i * (3 + s) + s * 90) % (W - 32), sy = 60 + s * 40;
                // Draws a disc of radius about 14 and leaves the corners as background. Mixing i
                // into the low three bits changes the sprite's pattern from frame to frame.
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x)
                        if ((x - 16) * (x - 16) + (y - 16) * (y - 16) < 200)
                            f.pixels[size_t(sy + y) * W + size_t(sx + x)] =
                                uint8_t(200 + s * 10 + ((x ^ y ^ i) & 7));
            }
            frames.push_back(std::move(f));
        }
        return Encode(frames);
    }();
    return set;
}

// Noisy textures scrolling: most pixels change and few repeat.
const Set& Noisy() {
    static Set set = [] {
        std::vector<aviencode::Frame> frames;
        std::mt19937 rng(5);
        // Twice the frame width leaves room to scroll: the last frame reads up to column 319 + 118
        // = 437 of 640.
        std::vector<uint8_t> texture(size_t(W) * 2 * H);
        for (auto& t : texture)
            t = uint8_t(rng() % 3 == 0 ? 40 : rng());
        // The top 40 rows never change; the other 160 move two pixels to the left per frame.
        for (int i = 0; i < 60; ++i) {
            aviencode::Frame f = Blank();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    f.pixels[size_t(y) * W + x] =
                        y < 40 ? uint8_t(10) : texture[size_t(y) * W * 2 + size_t(x + i * 2)];
            frames.push_back(std::move(f));
        }
        return Encode(frames);
    }();
    return set;
}

// The cut scene over scrolling noisy ground: a third or so of the pixels in absolute runs.
const Set& Mixed() {
    static Set set = [] {
        std::vector<aviencode::Frame> frames;
        std::mt19937 rng(9);
        // Scrolling one pixel per frame reaches column 319 + 119 = 438 at most, inside the 640
        // stored.
        std::vector<uint8_t> ground(size_t(W) * 2 * H);
        for (auto& g : ground)
            g = uint8_t(rng() % 3 == 0 ? 64 : 64 + rng() % 32);
        for (int i = 0; i < 120; ++i) {
            aviencode::Frame f = Blank();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    f.pixels[size_t(y) * W + x] =
                        y < 120 ? uint8_t(16 + y / 8) : ground[size_t(y) * W * 2 + size_t(x + i)];
            for (int s = 0; s < 2; ++s) {
                // Both sprites stay over the sky: the lower one ends at row 70 + 31 = 101, and the
                // ground starts at row 120.
                int sx = (i * (3 + s) + s * 90) % (W - 32), sy = 40 + s * 30;
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x)
                        if ((x - 16) * (x - 16) + (y - 16) * (y - 16) < 200)
                            f.pixels[size_t(sy + y) * W + size_t(sx + x)] = uint8_t(200 + s);
            }
            frames.push_back(std::move(f));
        }
        return Encode(frames);
    }();
    return set;
}

// The demo's intro as it is stored.
const Set& Intro() {
    static Set set = [] {
        Set out;
        out.packets = zor_bench::ReadMovie(ZOR_DEMO_INTRO).packets;
        return out;
    }();
    return set;
}

void Ours(benchmark::State& state, const Set& set) {
    if (set.packets.empty()) {
        state.SkipWithError("no frames (build the demo first, or set ZOR_INTRO_AVI)");
        return;
    }
    // One screen serves the whole run and is not cleared between frames, because pixels a packet
    // skips must keep their earlier value.
    std::vector<uint8_t> screen(size_t(W) * H, 1);
    size_t i = 0;
    for (auto _ : state) {
        const auto& p = set.packets[i];
        zor_avi::DecodeRLE8(p.data(), p.size(), screen.data(), screen.size(), W, H);
        benchmark::DoNotOptimize(screen.data());
        if (++i == set.packets.size()) i = 0;
    }
    // One item is one frame, so the reported rate is frames per second.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Libavcodec(benchmark::State& state, const Set& set) {
    if (set.packets.empty()) {
        state.SkipWithError("no frames (build the demo first, or set ZOR_INTRO_AVI)");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSRLE);
    if (!codec) {
        state.SkipWithError("no msrle decoder");
        return;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = W;
    ctx->height = H;
    ctx->bits_per_coded_sample = 8;
    // Comes from libavutil's allocator because avcodec_free_context releases it. The size set
    // below leaves out the padding, and both must be in place before avcodec_open2.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(1024 + AV_INPUT_BUFFER_PADDING_SIZE));
    ctx->extradata_size = 1024;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("msrle does not open");
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Packets with the padding libavcodec asks for.
    std::vector<std::vector<uint8_t>> padded;
    // The copies are made ahead of the timed loop, so they do not count; pkt->size below still
    // gives the unpadded length.
    for (const auto& p : set.packets) {
        padded.push_back(p);
        padded.back().resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    size_t i = 0;
    for (auto _ : state) {
        pkt->data = padded[i].data();
        pkt->size = int(set.packets[i].size());
        // Expects one picture for each packet; a negative result from either call, even a request
        // for more input, ends the run with an error.
        if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, frame) < 0) {
            state.SkipWithError("msrle refused a frame");
            break;
        }
        benchmark::DoNotOptimize(frame->data[0]);
        av_frame_unref(frame);
        if (++i == set.packets.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

// Needs a set with frames and stats, as it divides by the packet count. For 120 frames total is
// 7,680,000 pixels.
void Describe(const char* name, const Set& s) {
    const double total = double(s.packets.size()) * W * H;
    size_t bytes = 0;
    for (auto& p : s.packets)
        bytes += p.size();
    std::printf("%s: %zu frames, %.0f bytes a frame; pixels in runs %.1f %%, absolute runs %.1f "
                "%%, left by deltas %.1f %%\n",
                name, s.packets.size(), double(bytes) / double(s.packets.size()),
                100.0 * double(s.stats.runPixels) / total,
                100.0 * double(s.stats.absolutePixels) / total,
                100.0 * double(s.stats.skippedPixels) / total);
}

} // namespace

// The second argument becomes part of the name, such as "Ours/intro", which the PrintRatio calls
// in main must match exactly.
BENCHMARK_CAPTURE(Ours, intro, Intro());
BENCHMARK_CAPTURE(Libavcodec, intro, Intro());
BENCHMARK_CAPTURE(Ours, cutscene, CutScene());
BENCHMARK_CAPTURE(Libavcodec, cutscene, CutScene());
BENCHMARK_CAPTURE(Ours, mixed, Mixed());
BENCHMARK_CAPTURE(Libavcodec, mixed, Mixed());
BENCHMARK_CAPTURE(Ours, absolute, Noisy());
BENCHMARK_CAPTURE(Libavcodec, absolute, Noisy());

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("intro: %zu frames of the demo's movie\n", Intro().packets.size());
    Describe("cutscene", CutScene());
    Describe("mixed", Mixed());
    Describe("absolute", Noisy());
    zor_bench::RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("RLE8 frames decoded per second, ours / libavcodec msrle:\n");
    zor_bench::PrintRatio(reporter, "Ours/intro", "Libavcodec/intro", 1, "frames/s", "2 (1.5)");
    zor_bench::PrintRatio(reporter, "Ours/cutscene", "Libavcodec/cutscene", 1, "frames/s",
                          "2 (1.5)");
    zor_bench::PrintRatio(reporter, "Ours/mixed", "Libavcodec/mixed", 1, "frames/s", "2 (1.5)");
    zor_bench::PrintRatio(reporter, "Ours/absolute", "Libavcodec/absolute", 1, "frames/s",
                          "2 (1.5)");
    benchmark::Shutdown();
    return 0;
}
