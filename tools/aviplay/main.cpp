// aviplay: plays an RLE8 AVI movie through the engine's movie player, with the display set
// to the movie's size: in the SDL2 window with sound (a key, a button or closing the window
// stops it), or headless on a virtual clock into PNG frames and a WAV file.
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <zor/zor.h>

#include "kit_digital.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "aviplay: error: %s\n", message.c_str());
    std::exit(1);
}

struct Header {
    uint32_t usPerFrame = 0, width = 0, height = 0;
};

// The main header of the movie (the display is set to its size).
bool ReadHeader(const std::string& path, Header& h) {
    std::ifstream in(path, std::ios::binary);
    std::string head(65536, '\0');
    in.read(&head[0], std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "AVI ") != 0)
        return false;
    size_t at = head.find("avih");
    if (at == std::string::npos || at + 8 + 56 > head.size()) return false;
    auto u32 = [&](size_t i) {
        return uint32_t(uint8_t(head[i])) | uint32_t(uint8_t(head[i + 1])) << 8 |
               uint32_t(uint8_t(head[i + 2])) << 16 | uint32_t(uint8_t(head[i + 3])) << 24;
    };
    if (u32(at + 4) != 56) return false;
    h.usPerFrame = u32(at + 8);
    h.width = u32(at + 8 + 32);
    h.height = u32(at + 8 + 36);
    return h.width > 0 && h.height > 0 && h.width <= 4096 && h.height <= 4096;
}

// The folder of the engine libraries (its drivers and kit files lie beside them).
std::string LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ZORAVI::Init), &info) && info.dli_fname)
        return fs::absolute(fs::path(info.dli_fname)).parent_path().string();
    return fs::current_path().string();
}

// The virtual clock of a headless run: moves by `step` on every read (so that the fades'
// waits end) and by whole frame intervals between steps.
uint64_t clockNow = 0, clockStep = 0;
uint64_t VirtualClock() {
    return clockNow += clockStep;
}

bool stopped = false;
void Callback(signed char v) {
    if (v == 0) stopped = true;
}

// The window's close ends the frame: stop the movie as a key would.
bool quit = false;
signed char Handler(unsigned code, unsigned a, unsigned b) {
    if (code == ZOR_EVENT_QUIT) quit = true;
    return ZORAVI::Events(code, a, b);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"aviplay: plays an RLE8 AVI movie with its sound, in a window or headless "
                 "into PNG frames and a WAV file"};
    std::string movie, pngFolder, wavFile;
    int scale = 3;
    bool fullscreen = false;
    app.add_option("movie", movie, "the AVI movie")->required();
    app.add_option("--headless", pngFolder,
                   "play without a window or audio device on a virtual clock, writing every "
                   "frame shown as a PNG file into this folder");
    app.add_option("--wav", wavFile, "headless: write the sound into this WAV file");
    app.add_option("--scale", scale, "window size as a multiple of the movie (default 3)")
        ->check(CLI::Range(1, 8));
    app.add_flag("--fullscreen", fullscreen, "play on the whole desktop");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "aviplay: error: %s\nRun with --help for more information.\n",
                     e.what());
        return 2;
    }
    const bool headless = !pngFolder.empty();
    if (!wavFile.empty() && !headless) Fail("--wav needs --headless");

    std::error_code missing;
    if (!fs::is_regular_file(movie, missing)) Fail(movie + ": no such file");
    Header header;
    if (!ReadHeader(movie, header)) Fail(movie + ": not an AVI movie with a main header");
    const std::string moviePath = fs::absolute(movie).string();
    if (headless) {
        std::error_code ec;
        fs::create_directories(pngFolder, ec);
        if (!fs::is_directory(pngFolder)) Fail(pngFolder + ": cannot be made");
        pngFolder = fs::absolute(pngFolder).string();
        if (!wavFile.empty()) wavFile = fs::absolute(wavFile).string();
    }

    // The engine runs in a private folder with its own tyr.ini.
    char tmpl[] = "/tmp/aviplay-XXXXXX";
    if (!mkdtemp(tmpl)) Fail("no temporary folder");
    const fs::path work = tmpl;
    const fs::path home = fs::current_path();
    {
        std::ofstream ini(work / "tyr.ini");
        ini << "[System]\n"
            << "append=" << LibraryFolder() << "\n"
            << "graphics=" << (headless ? "head.drv" : "mcga.drv") << "\n"
            << "VideoWidth=" << header.width << "\nVideoHeight=" << header.height << "\n"
            << "VideoScale=" << scale << "\nVideoFullscreen=" << (fullscreen ? 1 : 0) << "\n"
            << "PNGFolder=" << pngFolder << "\n";
        if (!headless) ini << "inputs=2\ninput1=keyboard.dll\ninput2=mouse.dll\n";
        ini << "[DIGITAL]\n"
            << "DeviceName  =SDL2 audio\nDeviceID    = 0xE003\nDevicePort  = 0x220\n"
            << "DeviceIRQ   = 5\nDeviceDMA   = 1\n"
            << "Output=" << (headless ? "headless" : "device") << "\n"
            << "OutputRate=22050\nOutputChannels=1\n";
        if (!wavFile.empty()) ini << "OutputFile=" << wavFile << "\n";
        if (!ini) Fail("cannot write the player's configuration");
    }
    fs::current_path(work);
    if (headless) {
        clockNow = 1000000000ull;
        clockStep = 1000000; // 1 ms a read while fading
        zor_platform::SetClock(VirtualClock);
    }

    ZORSystem::SetApplicationName("AVIPLAY");
    ZORSystem::InitSystem("AVIPLAY");
    int result = 0;
    initGraphicsData();
    if (!setGraphicsDriver(headless ? "head.drv" : "mcga.drv")) {
        std::fprintf(stderr, "aviplay: error: the display driver does not start\n");
        result = 1;
    } else {
        const bool sound = ZORSound::Init() != 0;
        if (!sound) std::printf("aviplay: sound is off\n");
        std::string name = moviePath;
        if (ZORAVI::Init(&name[0], Callback) != (signed char)255) {
            std::fprintf(stderr, "aviplay: error: %s: the movie does not load\n", movie.c_str());
            result = 1;
        } else if (headless) {
            const uint64_t interval = uint64_t(header.usPerFrame / 1000) * 1000000ull;
            const unsigned mixPerFrame =
                unsigned(uint64_t(header.usPerFrame / 1000) * 22050 / 1000);
            unsigned frames = 0;
            signed char last = ZORAVI::NextState(); // the first frame and the fade-in
            refresh();
            ++frames;
            clockStep = 0;
            while (!last) {
                clockNow += interval;
                last = ZORAVI::NextState();
                refresh();
                ++frames;
                zor_kit::HeadlessMix(mixPerFrame);
            }
            // The sound that is still playing, at most 10 s of it.
            for (int i = 0; i < 1000 && !ZORSound::IsDone(); ++i)
                zor_kit::HeadlessMix(2205);
            clockStep = 1000000;
            ZORAVI::Events(0x80000026u, 0, 0); // stops with the fade-out
            if (!stopped) ZORAVI::Events(0x10000, 0, 0);
            std::printf("aviplay: %u frames into %s\n", frames, pngFolder.c_str());
        } else {
            ZOREvent::Init();
            ZOREvent::AddHandler(Handler);
            while (!stopped && !quit) {
                ZORDevice::Poll();
                if (!ZOREvent::Process()) break;
                if (refresh) refresh();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!stopped) ZORAVI::Events(0x10000, 0, 0);
            ZOREvent::RemoveHandler(Handler);
            ZOREvent::Deinit();
        }
        ZORAVI::Deinit();
        ZORSound::Deinit();
    }
    deinitGraphics();
    ZORSystem::DeinitSystem();
    zor_platform::SetClock(nullptr);
    fs::current_path(home);
    std::error_code ec;
    fs::remove_all(work, ec);
    return result;
}
