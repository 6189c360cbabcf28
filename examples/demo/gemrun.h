// GEM RUN: what the demo's sources share: the run options, the stepped clock and sound
// of a headless run, the frame record, and the scenes.
#pragma once
#include <zor/zor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gemrun {

struct Options {
    bool headless = false;  // head.drv, virtual clock, manual timer, mixed WAV
    std::string outDir;     // headless: PNG frames, sound.wav, hashes.txt
    std::string script;     // event script played back as input
    std::string record;     // --record FILE: RecordFile
    bool pngs = true;       // headless: write every frame as a PNG
    bool autopilot = false; // posts the input of a scripted player (to make a recording)
    bool overlay = false;   // frame-rate overlay shown from the start
    int width = 320;
    int height = 200;
    int maxFrames = 0; // stop after this many frames (0: play to the end)
    std::string dataDir;
    std::string video; // --video FILE: the headless run as a video file
};

// The game from its command line to its exit status (main.cpp).
int Main(int argc, char** argv);
// In a browser page: offers the file at `path` of the page's file system as a download
// (web/gemrun_web.cpp).
void OfferFile(const std::string& path);

// --- the video file of a headless run (video.cpp) ---
// Frames and sound in the order they come, encoded into one file (libavformat picks the
// container from the file name).
class VideoWriter {
  public:
    virtual ~VideoWriter() = default;
    // One frame: width x height palette indices and 256 6-bit palette entries.
    virtual void Frame(const uint8_t* pixels, const uint8_t* palette) = 0;
    // `frames` interleaved stereo 16-bit sample frames.
    virtual void Audio(const int16_t* samples, unsigned frames) = 0;
    // Writes what is left and closes the file; false (with the reason said) on failure.
    virtual bool Close() = 0;
};
// A writer for `path`: frames of width x height at `fps`, stereo sound at `rate` Hz; null
// (with the reason said on standard error) when it cannot be opened.
VideoWriter* OpenVideo(const std::string& path, int width, int height, int fps, int rate);

// --- the clock, sound and frames of a headless run (headless.cpp) ---
// Installs the virtual clock and the manual timer; nothing for a window run.
void HeadlessBegin(const Options& o);
// Once the display is on: the driver's frames are hashed and handed to `video` (if any).
// False when the display driver puts out no frames.
bool HeadlessVideoStarted(VideoWriter* video);
// After a frame's callbacks: the clock moves on to the next frame moment (1/60 s), the
// timer runs what is due and the kit mixes the samples up to it.
void HeadlessEndFrame();
// Around a blocking wait (fades): each clock reading moves time on a little and the
// sound keeps up with it; the wait ends on a frame moment.
void WaitBegin();
void WaitEnd();
int WaitStep(int elapsedMs);
// Before the shut-down: the clock moves on to a frame moment, so that the sound is as
// long as the frames.
void HeadlessFinish();
// The audio hash, the count of sample frames mixed and the frames' hashes; restores the
// clock.
uint64_t HeadlessEnd(uint64_t& mixedFrames, std::vector<uint64_t>& frameHashes);
bool Headless();

// FNV-1a over bytes, continued from `h`.
uint64_t Hash(const void* data, size_t size, uint64_t h = 1469598103934665603ull);
// The frame as an 8-bit palettised PNG through the palette last sent.
bool SavePng(const std::string& path);

// --- the game (game.cpp) ---
struct Stats {
    std::vector<double> frameMs; // logic, drawing and refresh of each played frame
};
// Intro movie, title, levels, end screens until the player quits or the script ends.
void RunGame(const Options& o, Stats& stats);

// --- drawing helpers (draw.cpp) ---
struct Assets {
    HClass<ZORBitmap> floor, wall, title, gem, drone, ship;
    HClass<ZORBitmap> gemShadow, droneShadow; // signed shade bytes
    int smallFont = -1, bigFont = -1;
};
bool LoadAssets(Assets& a);
void FreeAssets(Assets& a);
// The floor texture over the rectangle, scrolled by (sx, sy).
void FillFloor(const Assets& a, int x0, int y0, int x1, int y1, int sx, int sy);
// The walls around the arena rectangle, their faces shaded as if lit from the top left.
void DrawWalls(const Assets& a, int x0, int y0, int x1, int y1);
// A perspective floor below a horizon at a third of the frame, moving and turning with t.
void FloorView(const Assets& a, int t);
// A Gouraud-shaded convex polygon: n vertices (x, y, shade 0..15) in one ramp.
void GouraudPoly(const int* xy, const int* shade, int n, unsigned char base);

} // namespace gemrun
