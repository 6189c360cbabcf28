// The stepped clock and sound of a headless run, the frame hash and the PNG screenshot.
// A headless run replaces the platform clock by a virtual one that moves 1/60 s per frame
// (and 1 ms per reading inside a blocking wait, so that fades end), runs the kit's timer
// in its manual mode on the game's thread, and mixes exactly the samples of the time that
// passed, after the callbacks of that time, into the WAV file.
#include "gemrun.h"
#include "sound/kit/kit_digital.h"
#include "sound/kit/kit_timer.h"

#include <png.h>

#include <cstdio>

namespace gemrun {
namespace {

constexpr uint64_t kRate = 44100;
constexpr uint64_t kStart = 1000000000ull; // a second in, so that no reading is 0

struct HeadlessState {
    bool on = false;
    bool inWait = false;
    uint64_t now = 0;    // virtual nanoseconds
    uint64_t frame = 0;  // frames ended
    uint64_t waited = 0; // virtual nanoseconds spent in waits
    uint64_t mixed = 0;  // sample frames mixed
    uint64_t audioHash = 1469598103934665603ull;
};
HeadlessState& State() {
    static HeadlessState s;
    return s;
}

uint64_t VirtualClock() {
    HeadlessState& s = State();
    if (s.inWait) {
        s.waited += 1000000;
        s.now = kStart + s.frame * 1000000000ull / 60 + s.waited;
    }
    return s.now;
}

// Mixes the samples of the virtual time not mixed yet, after the timer's due callbacks.
void CatchUp() {
    HeadlessState& s = State();
    zor_kit::TimerPoll();
    const uint64_t want = s.now * kRate / 1000000000ull;
    int16_t buf[2 * 1024];
    while (s.mixed < want) {
        const unsigned n = unsigned(std::min<uint64_t>(want - s.mixed, 1024));
        const unsigned got = zor_kit::HeadlessMix(n, buf);
        if (got == 0) { // sound is off: time still passes
            s.mixed = want;
            break;
        }
        s.audioHash = Hash(buf, size_t(got) * zor_kit::CurrentOutput().channels * 2, s.audioHash);
        s.mixed += got;
    }
}

} // namespace

bool Headless() {
    return State().on;
}

void HeadlessBegin(const Options& o) {
    if (!o.headless) return;
    HeadlessState& s = State();
    s = HeadlessState{};
    s.on = true;
    s.now = kStart;
    s.mixed = kStart * kRate / 1000000000ull;
    zor_platform::SetClock(VirtualClock);
    zor_kit::TimerSetManual(true);
    zor_kit::OutputOptions out;
    out.kind = zor_kit::OutputKind::Headless;
    out.rate = unsigned(kRate);
    out.channels = 2;
    out.file = o.outDir + "/sound.wav";
    zor_kit::SetOutputOptions(&out);
}

void HeadlessEndFrame() {
    HeadlessState& s = State();
    if (!s.on) return;
    ++s.frame;
    s.now = kStart + s.frame * 1000000000ull / 60 + s.waited;
    CatchUp();
}

void WaitBegin() {
    State().inWait = State().on;
}

void WaitEnd() {
    State().inWait = false;
}

int WaitStep(int /*elapsedMs*/) {
    if (State().on) CatchUp();
    return 0;
}

uint64_t HeadlessEnd(uint64_t& mixedFrames) {
    HeadlessState& s = State();
    mixedFrames = s.mixed - kStart * kRate / 1000000000ull;
    if (s.on) zor_platform::SetClock(nullptr);
    s.on = false;
    return s.audioHash;
}

uint64_t Hash(const void* data, size_t size, uint64_t h) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool SavePng(const std::string& path) {
    if (!videoMemory) return false;
    unsigned char pal[768];
    getPalette(pal);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(scrWidth), png_uint_32(scrHeight), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        // 6-bit components widened to 8 bits as the drivers show them.
        colours[i].red = png_byte(pal[i * 3] << 2 | pal[i * 3] >> 4);
        colours[i].green = png_byte(pal[i * 3 + 1] << 2 | pal[i * 3 + 1] >> 4);
        colours[i].blue = png_byte(pal[i * 3 + 2] << 2 | pal[i * 3 + 2] >> 4);
    }
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int y = 0; y < scrHeight; ++y)
        png_write_row(png, videoMemory + size_t(y) * size_t(scrWidth));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

} // namespace gemrun
