// Arbitrary bytes as a movie: the first byte chooses what the rest is. 0: an AVI file,
// walked, shown to its end, then shown again from the cache file the first showing wrote.
// 1: a cache file beside a small valid movie (read, or refused and rebuilt), then shown.
// 2: an RLE8 frame (after two size bytes) decoded into a small destination. None may crash,
// hang or write outside the frame, and every engine-heap block comes back (the reader's
// messages on standard error are left to libFuzzer's -close_fd_mask). Error reports
// return here, as under a debugger that continues.
// What is read is compared with an independent reading here: the decoded pixels with the
// decoding rules applied pixel by pixel, and, for a movie with the valid movie's headers,
// the sound bytes and frame places the cache holds with a walk of the file's chunks.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "movie_encode.h"
#include "rle8_decode.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

std::string folder, moviePath, cachePath, goodMovie;
size_t goodHeaders = 0; // the valid movie's bytes up to its frames and sound
std::vector<uint8_t> frame(size_t(64) * 40);

void Continue(int) {
    ZORError::GoingDown = false;
}

void Write(const std::string& path, const void* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

bool Setup() {
    std::signal(SIGTRAP, Continue);
    ZORSystem::IsNT = true;
    zor_platform::SetClock(zor_test::FastClock);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    char tmpl[] = "/tmp/zoraviXXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    folder = tmpl;
    moviePath = folder + "/movie.avi";
    cachePath = folder + "/movie.PCA";
    std::atexit([] {
        std::remove(moviePath.c_str());
        std::remove(cachePath.c_str());
        std::remove(folder.c_str());
    });
    // A small movie of the frame's size, with sound.
    aviencode::Movie m;
    m.width = 64;
    m.height = 40;
    for (int i = 0; i < 256; ++i)
        m.palette[i][0] = m.palette[i][1] = m.palette[i][2] = uint8_t(i);
    for (int i = 0; i < 4; ++i) {
        aviencode::Frame f{64, 40, std::vector<uint8_t>(64 * 40)};
        for (size_t k = 0; k < f.pixels.size(); ++k)
            f.pixels[k] = uint8_t(k % 7 == 0 ? k * 31 : i);
        m.frames.push_back(f);
    }
    m.sound.assign(12000, 128);
    goodMovie = aviencode::WriteAVI(m);
    goodHeaders = goodMovie.find("movi") + 4;
    // The decoder writes into this frame.
    videoMemory = frame.data();
    scrWidth = 64;
    scrHeight = 40;
    return true;
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The decoding rules pixel by pixel: bottom-up rows of `w`, the wrap to the row above
// before each pixel at or past the row's end, whole rows of the destination drawn,
// nothing above the top.
void Reference(const uint8_t* d, size_t size, uint8_t* dst, size_t limit, int w, int h) {
    int64_t r = h - 1;
    size_t x = 0, i = 0;
    const size_t W = size_t(w), rowsIn = limit / W;
    auto pixel = [&](uint8_t v) {
        while (x >= W) {
            --r;
            x -= W;
        }
        if (r < 0) return;
        if (size_t(r) < rowsIn) dst[size_t(r) * W + x] = v;
        ++x;
    };
    while (r >= 0 && i + 2 <= size) {
        const unsigned c = d[i], v = d[i + 1];
        i += 2;
        if (c > 0) {
            for (unsigned k = 0; k < c; ++k)
                pixel(uint8_t(v));
        } else if (v == 0) {
            r -= 1 + (x > 0 ? int64_t((x - 1) / W) : 0);
            x = 0;
        } else if (v == 1) {
            return;
        } else if (v == 2) {
            if (i + 2 > size) return;
            x += d[i];
            r -= d[i + 1];
            i += 2;
        } else {
            const size_t n = std::min<size_t>(v, size - i);
            for (size_t k = 0; k < n; ++k)
                pixel(d[i + k]);
            i += n;
            if ((v & 1) && i < size) ++i;
        }
    }
}

// What the cache beside the movie should hold for a movie with the valid movie's headers
// (stream 0 video, stream 1 sound): the walk of its chunks from the frames on, lists
// opened, up to the end of the RIFF chunk or the first chunk that runs past the file.
struct Expected {
    std::string sound;                                 // the sound chunks' bytes
    std::vector<std::pair<uint32_t, uint32_t>> frames; // data offset (0: empty), size
};
Expected Walk(const uint8_t* file, size_t size) {
    Expected e;
    int64_t remaining = int64_t(Get32(file + 4)) - 4;
    size_t pos = 12;
    const char* skipped[] = {"JUNK", "DISP", "ISBJ", "00AM", "idx1", "vedt", "strd",
                             "hdrl", "strl", "vids", "avih", "strh", "strf"};
    while (pos + 8 <= size) {
        const uint8_t* h = file + pos;
        const uint32_t n = Get32(h + 4);
        pos += 8;
        if (std::memcmp(h, "LIST", 4) == 0 || std::memcmp(h, "RIFF", 4) == 0) {
            if (pos + 4 > size) break;
            remaining = h[0] == 'R' ? int64_t(n) - 4 : remaining - 12;
            pos += 4;
            continue;
        }
        const uint64_t padded = uint64_t(n) + (n & 1);
        if (pos + uint64_t(n) > size) break;
        const size_t at = pos;
        pos += size_t(padded);
        bool skip = false;
        for (const char* code : skipped)
            skip = skip || std::memcmp(h, code, 4) == 0;
        if (!skip) {
            if (remaining < 1) break;
            if (h[0] == '0' && h[1] == '0') {
                const uint32_t held = uint32_t(std::min<uint64_t>(padded, size - at));
                e.frames.emplace_back(n ? uint32_t(at) : 0, n ? held : 0);
            } else if (h[0] == '0' && h[1] == '1') {
                e.sound.append(reinterpret_cast<const char*>(file + at), n);
            }
        }
        remaining -= int64_t(padded) + 8;
    }
    return e;
}

// The sound bytes and frame records of the cache file (its order: video state, colour
// registers, total frames, sound chunks, frame records).
bool ReadCache(Expected& c) {
    std::FILE* f = std::fopen(cachePath.c_str(), "rb");
    if (!f) return false;
    std::string b;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        b.append(buf, n);
    std::fclose(f);
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    size_t at = 2084;
    auto u32 = [&](uint32_t& v) {
        if (at + 4 > b.size()) return false;
        v = Get32(p + at);
        at += 4;
        return true;
    };
    uint32_t flag = 0, v = 0, kind = 0, offset = 0;
    if (!u32(flag)) return false;
    if (flag == 1) {
        if (!u32(v)) return false;
        at += size_t(v) * 8;
    }
    if (!u32(v)) return false; // total frames
    while (u32(flag) && flag == 1) {
        if (!u32(v) || !u32(v) || at + v > b.size()) return false;
        c.sound.append(b, at, v);
        at += v;
    }
    while (u32(flag) && flag == 1) {
        if (!u32(kind) || !u32(offset) || !u32(v)) return false;
        c.frames.emplace_back(offset, v);
    }
    return at == b.size();
}

void Show() {
    char name[260];
    std::snprintf(name, sizeof name, "%s", moviePath.c_str());
    if (ZORAVI::Init(name, nullptr)) {
        for (int i = 0; i < 40 && ZORAVI::Events(0x80000026u, 0, 0); ++i) {
        }
        ZORAVI::Events(0x10000, 0, 0);
    }
    ZORAVI::Deinit();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    if (size < 1) return 0;
    const unsigned before = ZORMEMTmp::Memfree();
    const int traceBefore = ZORError::NMaxError;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        std::remove(cachePath.c_str());
        Write(moviePath, data, size);
        Show();
        Expected cached;
        if (size >= goodHeaders && std::memcmp(data, goodMovie.data(), goodHeaders) == 0 &&
            ReadCache(cached)) {
            const Expected walked = Walk(data, size);
            if (cached.sound != walked.sound || cached.frames != walked.frames) std::abort();
        }
        Show();
    } else if (mode == 1) {
        Write(moviePath, goodMovie.data(), goodMovie.size());
        Write(cachePath, data, size);
        Show();
    } else if (size >= 2) {
        // A destination of a random size with a guard behind it.
        const int w = 1 + data[0] % 80, h = 1 + data[1] % 50;
        const size_t limit = size_t(w) * size_t(h) - (data[0] & 0x80 ? size_t(w) / 2 : 0);
        std::vector<uint8_t> dst(limit + 16, 0xA5), ref(limit + 16, 0xA5);
        zor_avi::DecodeRLE8(data + 2, size - 2, dst.data(), limit, w, h);
        Reference(data + 2, size - 2, ref.data(), limit, w, h);
        if (dst != ref) std::abort();
    }
    if (ZORError::NMaxError == traceBefore && ZORMEMTmp::Memfree() != before) std::abort();
    return 0;
}
