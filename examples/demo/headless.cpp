// The stepped clock and sound of a headless run, its frames, the frame hash and the PNG
// screenshot. A headless run replaces the platform clock by a virtual one and runs the
// kit's timer in its manual mode on the game's thread. The video frames are the headless
// driver's, one per 1/60 s of virtual time (fades included), and each one has exactly 735
// sample frames of sound (44,100 Hz / 60), so the PNG files and the WAV make a video whose
// picture and sound agree. A game frame ends on the next frame moment; inside a blocking
// wait (fades, the movie) each clock reading moves time on 1 ms, and the wait's end moves
// it on to the next frame moment.
#include "gemrun.h"

#include <zor/frame_png.h>
#include <zor/headless.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace gemrun {
namespace {

constexpr uint64_t kRate = 44100;
constexpr uint64_t kFps = 60;
constexpr uint64_t kStart = 1000000000ull; // a second in, so that no reading is 0

struct HeadlessState {
    bool on = false;
    bool inWait = false;
    uint64_t now = 0;   // virtual nanoseconds
    uint64_t mixed = 0; // sample frames mixed since the start
    uint64_t audioHash = 1469598103934665603ull;
    std::vector<uint64_t> frameHashes; // of the driver's frames, picture and palette
    VideoWriter* video = nullptr;
};
HeadlessState& State() {
    static HeadlessState s;
    return s;
}

uint64_t VirtualClock() {
    HeadlessState& s = State();
    if (s.inWait) s.now += 1000000;
    return s.now;
}

// The index of the last frame moment at or before `t`.
uint64_t FrameAt(uint64_t t) {
    return (t - kStart) * kFps / 1000000000ull;
}

// The timer's due callbacks, then the samples of the virtual time not mixed yet. The
// timer's own reading of the clock is not a waiting one: it does not move time.
void CatchUp() {
    HeadlessState& s = State();
    const bool inWait = s.inWait;
    s.inWait = false;
    zor_kit::TimerPoll();
    const uint64_t want = (s.now - kStart) * kRate / 1000000000ull;
    int16_t buf[2 * 1024];
    while (s.mixed < want) {
        const unsigned n = unsigned(std::min<uint64_t>(want - s.mixed, 1024));
        const unsigned got = zor_kit::HeadlessMix(n, buf);
        if (got == 0) { // sound is off: time still passes, in silence
            std::fill(std::begin(buf), std::end(buf), int16_t(0));
            if (s.video) s.video->Audio(buf, n);
            s.mixed += n;
            continue;
        }
        const unsigned channels = zor_kit::CurrentOutput().channels;
        s.audioHash = Hash(buf, size_t(got) * channels * 2, s.audioHash);
        if (s.video) s.video->Audio(buf, got);
        s.mixed += got;
    }
    s.inWait = inWait;
}

// Moves the clock to the next frame moment (`strictly`: even when it is on one).
void NextFrameMoment(bool strictly) {
    HeadlessState& s = State();
    const uint64_t at = zor_headless::FrameTime(kStart, FrameAt(s.now), kFps);
    if (strictly || at != s.now) s.now = zor_headless::FrameTime(kStart, FrameAt(s.now) + 1, kFps);
    CatchUp();
}

void OnFrame(void*, const uint8_t* pixels, int32_t width, int32_t height, const uint8_t* palette) {
    HeadlessState& s = State();
    s.frameHashes.push_back(Hash(palette, 768, Hash(pixels, size_t(width) * size_t(height))));
    if (s.video) s.video->Frame(pixels, palette);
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
    zor_platform::SetClock(VirtualClock);
    zor_kit::TimerSetManual(true);
    zor_kit::OutputOptions out;
    out.kind = zor_kit::OutputKind::Headless;
    out.rate = unsigned(kRate);
    out.channels = 2;
    out.file = o.outDir + "/sound.wav";
    zor_kit::SetOutputOptions(&out);
}

bool HeadlessVideoStarted(VideoWriter* video) {
    HeadlessState& s = State();
    if (!s.on) return true;
    s.video = video;
    return zor_headless::SetFrameSink(OnFrame, nullptr);
}

void HeadlessEndFrame() {
    if (State().on) NextFrameMoment(true);
}

void WaitBegin() {
    State().inWait = State().on;
}

void WaitEnd() {
    HeadlessState& s = State();
    if (!s.on || !s.inWait) return;
    s.inWait = false;
    NextFrameMoment(false);
}

int WaitStep(int /*elapsedMs*/) {
    if (State().on) CatchUp();
    return 0;
}

void HeadlessFinish() {
    if (State().on) NextFrameMoment(false);
}

uint64_t HeadlessEnd(uint64_t& mixedFrames, std::vector<uint64_t>& frameHashes) {
    HeadlessState& s = State();
    mixedFrames = s.mixed;
    frameHashes = s.frameHashes;
    if (s.on) zor_platform::SetClock(nullptr);
    s.on = false;
    s.video = nullptr;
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
    std::vector<uint8_t> bytes;
    if (!zor_png::EncodeFramePng(videoMemory, scrWidth, scrHeight, scrWidth, pal, bytes))
        return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    return bool(f);
}

} // namespace gemrun
