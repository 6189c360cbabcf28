// GEM RUN, the demo game: the command line, the engine's start-up and shut-down in their
// documented order, the run modes (a window with sound, or a stepped headless run with
// PNG frames, a WAV file and a video file) and the report at exit (frame times, hashes).
//
//   gemrun [--headless] [--out DIR] [--video FILE] [--play SCRIPT] [--record SCRIPT]
//          [--no-png] [--autopilot] [--size WxH] [--frames N] [--fps] [--data DIR] [--help]
#include "gemrun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// The engine's load banner stays off standard output when that is not a terminal, so that
// the game's output holds only its own lines (zor/heap.h).
extern "C" __attribute__((visibility("default"), used)) const int zor_quiet_load_banner = 1;

namespace {

using gemrun::Options;

void Usage() {
    std::printf(
        "usage: gemrun [options]\n"
        "  --headless       no window: head.drv, a virtual clock, sound mixed into a WAV\n"
        "  --out DIR        headless output folder (PNG frames, sound.wav, hashes.txt)\n"
        "  --video FILE     headless, and the run as a video file too (60 fps, its sound)\n"
        "  --play FILE      play the event script FILE as input\n"
        "  --record FILE    record the input into the event script FILE\n"
        "  --no-png         headless: write no PNG frames\n"
        "  --autopilot      a scripted player gives the input (to make a recording)\n"
        "  --size WxH       frame size (320x200 default; 640x480 works too)\n"
        "  --frames N       stop after N frames\n"
        "  --fps            show the frame-rate overlay from the start (F1 toggles it)\n"
        "  --data DIR       the folder with tyr.ini, gemrun.ufs and intro.avi\n"
        "  --help           this text\n"
        "keys: arrows or WASD move, RETURN starts, F1 frame rate, F2 screenshot, ESC quits\n");
}

// False on a mistake; `help` is set for --help (the rest is then not looked at).
bool ParseArgs(int argc, char** argv, Options& o, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        }
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--out") {
            if (!value(o.outDir)) return false;
        } else if (a == "--video") {
            if (!value(o.video)) return false;
            o.headless = true;
        } else if (a == "--play") {
            if (!value(o.script)) return false;
        } else if (a == "--record") {
            if (!value(o.record)) return false;
        } else if (a == "--no-png") {
            o.pngs = false;
        } else if (a == "--autopilot") {
            o.autopilot = true;
        } else if (a == "--fps") {
            o.overlay = true;
        } else if (a == "--data") {
            if (!value(o.dataDir)) return false;
        } else if (a == "--frames") {
            if (!value(v)) return false;
            o.maxFrames = std::atoi(v.c_str());
        } else if (a == "--size") {
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 ||
                o.width < 320 || o.height < 200 || o.width > 1024 || o.height > 768)
                return false;
        } else {
            return false;
        }
    }
    if (!o.script.empty() && !o.record.empty()) return false;
    if (o.headless && o.outDir.empty()) o.outDir = "gemrun-out";
    return true;
}

// Takes v by value, so sorting leaves the caller's frames in played order. The index is p percent
// of the size, rounded down and held to the last element: with 10 values, p 50 gives index 5, and
// p 100 gives 10, cut to 9, the maximum.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())));
    return v[i];
}

} // namespace

int gemrun::Main(int argc, char** argv) {
    Options o;
    bool help = false;
    if (!ParseArgs(argc, argv, o, help)) {
        Usage();
        return 2;
    }
    if (help) {
        Usage();
        return 0;
    }
    if (o.dataDir.empty()) o.dataDir = GEMRUN_DATA_DIR;
    if (o.headless) {
        mkdir(o.outDir.c_str(), 0777);
        struct stat st {};
        if (stat(o.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::printf("GEM RUN: cannot make the output folder %s\n", o.outDir.c_str());
            return 1;
        }
    }
    // The configuration: tyr.ini of the working folder, else the one of the data folder.
    setenv("ZOR", o.dataDir.c_str(), 1);
    if (o.headless && o.pngs)
        setenv("ZOR_PNG_FOLDER", o.outDir.c_str(), 1);
    else
        unsetenv("ZOR_PNG_FOLDER");
    gemrun::HeadlessBegin(o);

    // Start-up, in the engine's order.
    ZORSystem::SetApplicationName("GEMRUN");
    ZORSystem::InitSystem(nullptr);
    // The frame size of this run, kept in the game's own section for the display drivers.
    ZORSystem::WriteRegistryString("GEMRUN", "VideoWidth", std::to_string(o.width).c_str(),
                                   "tyr.ini");
    ZORSystem::WriteRegistryString("GEMRUN", "VideoHeight", std::to_string(o.height).c_str(),
                                   "tyr.ini");
    // A headless run's frames follow its virtual clock, 60 a second, fades included.
    ZORSystem::WriteRegistryString("GEMRUN", "FrameRate", o.headless ? "60" : "0", "tyr.ini");
    if (!ZORUFSLib::Init()) {
        std::printf("GEM RUN: cannot open the game archive (see %s/ZOR/DATA/tyr.ini)\n",
                    o.dataDir.c_str());
        ZORSystem::DeinitSystem();
        return 1;
    }
    if (!ZORVideo::init(o.headless ? "head.drv" : "mcga.drv", nullptr, nullptr)) {
        std::printf("GEM RUN: no display\n");
        ZORSystem::DeinitSystem();
        return 1;
    }
    gemrun::VideoWriter* video = nullptr;
    if (!o.video.empty()) {
        video = gemrun::OpenVideo(o.video, scrWidth, scrHeight, 60, 44100);
        if (!video) {
            ZORVideo::deinit();
            ZORSystem::DeinitSystem();
            return 1;
        }
    }
    if (!gemrun::HeadlessVideoStarted(video))
        std::fprintf(stderr, "GEM RUN: the display driver puts out no frames\n");
    if (!ZORSound::Init()) std::printf("GEM RUN: playing without sound effects\n");
    if (!ZORMusic::Init()) std::printf("GEM RUN: playing without music\n");
    if (!ZOREvent::Init()) std::printf("GEM RUN: some input devices are missing\n");
    if (!o.script.empty() && !ZOREvent::PlayFile(o.script.c_str()))
        std::printf("GEM RUN: cannot play the script %s\n", o.script.c_str());
    if (!o.record.empty() && !ZOREvent::RecordFile(o.record.c_str()))
        std::printf("GEM RUN: cannot record into %s\n", o.record.c_str());

    gemrun::Stats stats;
    gemrun::RunGame(o, stats);
    gemrun::HeadlessFinish();

    // Shut-down, in the engine's order.
    ZOREvent::StopFile();
    ZORAVI::Deinit();
    ZOREvent::Deinit();
    ZORMusic::Deinit();
    ZORSound::Deinit();
    ZORVideo::deinit();
    uint64_t mixed = 0;
    std::vector<uint64_t> hashes;
    const uint64_t audio = gemrun::HeadlessEnd(mixed, hashes);
    ZORSystem::DeinitSystem();
    bool videoOk = true;
    if (video) {
        videoOk = video->Close();
        delete video;
    }

    const std::vector<double>& ms = stats.frameMs;
    std::printf("GEM RUN: %zu frames; frame time ms p50 %.3f p90 %.3f p99 %.3f max %.3f\n",
                ms.size(), Percentile(ms, 50), Percentile(ms, 90), Percentile(ms, 99),
                Percentile(ms, 100));
    if (o.headless) {
        const std::string hashFile = o.outDir + "/hashes.txt";
        if (FILE* f = std::fopen(hashFile.c_str(), "w")) {
            std::fprintf(f, "frames %zu\naudio %016llx\n", hashes.size(),
                         static_cast<unsigned long long>(audio));
            for (size_t i = 0; i < hashes.size(); ++i)
                std::fprintf(f, "%zu %016llx\n", i, static_cast<unsigned long long>(hashes[i]));
            std::fclose(f);
        }
        std::printf("GEM RUN: headless run written to %s: %zu frames at 60 fps, %s%s/sound.wav "
                    "(%llu sample frames), hashes.txt%s%s\n",
                    o.outDir.c_str(), hashes.size(), o.pngs ? "frame_NNNNNN.png, " : "",
                    o.outDir.c_str(), static_cast<unsigned long long>(mixed), video ? ", " : "",
                    o.video.c_str());
    }
    return videoOk ? 0 : 1;
}

// A browser page has its own entry, which runs Main on the page's frame loop.
#ifndef __EMSCRIPTEN__
int main(int argc, char** argv) {
    return gemrun::Main(argc, argv);
}
#endif
