// Arbitrary bytes as a movie: the first byte chooses what the rest is. 0: an AVI file,
// walked, shown to its end, then shown again from the cache file the first showing wrote.
// 1: a cache file beside a small valid movie (read, or refused and rebuilt), then shown.
// 2: an RLE8 frame (after two size bytes) decoded into a small destination. None may crash,
// hang or write outside the frame, and every engine-heap block comes back (the reader's
// messages on standard error are left to libFuzzer's -close_fd_mask). Error reports
// return here, as under a debugger that continues.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "movie_encode.h"
#include "rle8_decode.h"
#include "test_support.h"
#include "zor_platform.h"

namespace {

std::string folder, moviePath, cachePath, goodMovie;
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
    // The decoder writes into this frame.
    videoMemory = frame.data();
    scrWidth = 64;
    scrHeight = 40;
    return true;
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
        Show();
    } else if (mode == 1) {
        Write(moviePath, goodMovie.data(), goodMovie.size());
        Write(cachePath, data, size);
        Show();
    } else if (size >= 2) {
        // A destination of a random size with a guard behind it.
        const int w = 1 + data[0] % 80, h = 1 + data[1] % 50;
        const size_t limit = size_t(w) * size_t(h) - (data[0] & 0x80 ? size_t(w) / 2 : 0);
        std::vector<uint8_t> dst(limit + 16, 0xA5);
        zor_avi::DecodeRLE8(data + 2, size - 2, dst.data(), limit, w, h);
        for (size_t i = limit; i < dst.size(); ++i)
            if (dst[i] != 0xA5) std::abort();
    }
    if (ZORError::NMaxError == traceBefore && ZORMEMTmp::Memfree() != before) std::abort();
    return 0;
}
