// aviplay: plays an RLE8 AVI movie through the engine's movie player, with the display set
// to the movie's size: in the SDL2 window with sound (a key, a button or closing the window
// stops it), or headless on a virtual clock into PNG frames and a WAV file. Every check is
// made before the engine starts; the WAV is written whole or not at all.
#include <CLI/CLI.hpp>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <zor/zor.h>

#include "kit_digital.h"
#include "output_file.h"

// The engine's load banner stays off standard output when that is not a terminal, and its
// report lines go to standard error (zor/heap.h).
extern "C" __attribute__((visibility("default"), used)) const int zor_quiet_load_banner = 1;
extern "C" __attribute__((visibility("default"), used)) const int zor_reports_to_stderr = 1;

namespace fs = std::filesystem;

namespace {

// A failure on `file`: the one error line and status 1.
struct Failure {
    std::string file, reason;
};
[[noreturn]] void Fail(const std::string& file, const std::string& reason) {
    throw Failure{file, reason};
}

// The mix of a headless run: 16-bit mono at this rate.
constexpr unsigned HeadlessRate = 22050;
// The engine keeps the movie's name in 260 bytes.
constexpr size_t MaxMoviePath = 259;

struct Header {
    uint32_t usPerFrame = 0, frames = 0, width = 0, height = 0;
};

// The main header of the movie (the display is set to its size).
Header ReadHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, std::strerror(errno));
    std::string head(65536, '\0');
    in.read(&head[0], std::streamsize(head.size()));
    if (in.bad()) Fail(path, "cannot be read");
    head.resize(size_t(in.gcount()));
    if (head.empty()) Fail(path, "the file is empty");
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "AVI ") != 0)
        Fail(path, "not an AVI movie (no RIFF header of form 'AVI ')");
    const size_t at = head.find("avih");
    if (at == std::string::npos || at + 8 > head.size())
        Fail(path, "no main header (chunk 'avih') in the first 64 KiB");
    auto u32 = [&](size_t i) {
        return uint32_t(uint8_t(head[i])) | uint32_t(uint8_t(head[i + 1])) << 8 |
               uint32_t(uint8_t(head[i + 2])) << 16 | uint32_t(uint8_t(head[i + 3])) << 24;
    };
    const std::string where = "chunk 'avih' at offset " + std::to_string(at) + ": ";
    if (u32(at + 4) != 56)
        Fail(path,
             where + "the main header holds " + std::to_string(u32(at + 4)) + " bytes, not 56");
    if (at + 8 + 56 > head.size()) Fail(path, where + "the file ends inside the main header");
    Header h;
    h.usPerFrame = u32(at + 8);
    h.frames = u32(at + 8 + 16);
    h.width = u32(at + 8 + 32);
    h.height = u32(at + 8 + 36);
    if (h.width == 0 || h.height == 0 || h.width > 4096 || h.height > 4096)
        Fail(path, where + "width " + std::to_string(h.width) + ", height " +
                       std::to_string(h.height) + ": each must be between 1 and 4096");
    return h;
}

// The cache the player writes beside the movie: the file name cut at its first '.'.
std::string CacheOf(const std::string& movie) {
    const fs::path p(movie);
    std::string name = p.filename().string();
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    return (p.parent_path() / (name + ".PCA")).string();
}

// True for a name the headless display writes its frames under (frame_NNNNNN.png).
bool IsFrameName(const std::string& name) {
    if (name.size() != 16 || name.compare(0, 6, "frame_") != 0 || name.compare(12, 4, ".png") != 0)
        return false;
    for (size_t i = 6; i < 12; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The folder of the engine libraries (its drivers and kit files lie beside them).
std::string LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ZORAVI::Init), &info) && info.dli_fname)
        return fs::absolute(fs::path(info.dli_fname)).parent_path().string();
    return fs::current_path().string();
}

// The private folder the engine runs in and its tyr.ini, removed by a stopping signal too
// (which then takes its course).
char gWorkFolder[4096], gWorkIni[4096 + 8];
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gPreviousStop[4];
extern "C" void RemoveWorkFolderAndResignal(int sig) {
    if (gWorkFolder[0]) {
        ::unlink(gWorkIni);
        ::rmdir(gWorkFolder);
    }
    for (int i = 0; i < 4; ++i)
        if (kStopSignals[i] == sig) ::sigaction(sig, &gPreviousStop[i], nullptr);
    ::raise(sig);
}

// The private folder the engine runs in, removed at the end whatever happens.
struct WorkFolder {
    fs::path path, home;
    WorkFolder() {
        // The handlers and the folder's name are in place before a stopping signal can
        // come in.
        struct Held {
            sigset_t old;
            Held() {
                sigset_t stop;
                sigemptyset(&stop);
                for (int sig : kStopSignals)
                    sigaddset(&stop, sig);
                ::sigprocmask(SIG_BLOCK, &stop, &old);
            }
            ~Held() { ::sigprocmask(SIG_SETMASK, &old, nullptr); }
            Held(const Held&) = delete;
            Held& operator=(const Held&) = delete;
        } held;
        for (int i = 0; i < 4; ++i) {
            struct sigaction now {};
            if (::sigaction(kStopSignals[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
                continue;
            struct sigaction mine {};
            mine.sa_handler = RemoveWorkFolderAndResignal;
            sigemptyset(&mine.sa_mask);
            ::sigaction(kStopSignals[i], &mine, &gPreviousStop[i]);
        }
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        std::string tmpl = ((ec ? fs::path("/tmp") : temp) / "aviplay-XXXXXX").string();
        if (tmpl.size() >= sizeof gWorkFolder || !mkdtemp(&tmpl[0]))
            Fail(tmpl, std::string("no temporary folder: ") + std::strerror(errno));
        path = tmpl;
        std::snprintf(gWorkIni, sizeof gWorkIni, "%s/tyr.ini", tmpl.c_str());
        std::snprintf(gWorkFolder, sizeof gWorkFolder, "%s", tmpl.c_str());
        home = fs::current_path();
    }
    ~WorkFolder() {
        gWorkFolder[0] = '\0';
        std::error_code ec;
        fs::current_path(home, ec);
        fs::remove_all(path, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
};

// The reason of an "'<file>': <reason>" message.
std::string Reason(const std::string& message) {
    const size_t at = message.find("': ");
    return at == std::string::npos ? message : message.substr(at + 3);
}

// What a failed run made is removed again: the frames and the folder it made, a cache it
// wrote where there was none. (Frames of an earlier run that it wrote over stay as they are
// now: the user named that folder.)
struct LeftOvers {
    std::string cache, folder;
    bool cacheWasThere = true, folderWasThere = true;
    std::vector<std::string> framesBefore;
    bool done = false;
    ~LeftOvers() {
        if (done) return;
        std::error_code ec;
        if (!cacheWasThere && !cache.empty()) fs::remove(cache, ec);
        if (folder.empty()) return;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (IsFrameName(name) &&
                std::find(framesBefore.begin(), framesBefore.end(), name) == framesBefore.end())
                fs::remove(e.path(), ec);
        }
        if (!folderWasThere) fs::remove(folder, ec);
    }
};

// The 44-byte header of a 16-bit PCM WAV file of `frames` mono frames.
std::string WavHeader(uint32_t rate, uint64_t frames) {
    std::string h;
    auto put = [&h](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h += char((v >> (8 * i)) & 255);
    };
    const uint32_t data = uint32_t(frames * 2);
    h += "RIFF";
    put(36 + data, 4);
    h += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    h += "data";
    put(data, 4);
    return h;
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

struct Options {
    std::string movie, pngFolder, wavFile;
    int scale = 0; // 0: the window driver's default, the largest that fits the desktop
    bool fullscreen = false;
};

// Headless: every frame shown once, the sound mixed while it plays (never longer than the
// movie's sound, whatever its frame interval says), at most 10 s of it after the last
// frame. Returns the frames shown.
unsigned PlayHeadless(const Header& header, std::vector<int16_t>& sound) {
    const uint64_t msPerFrame = header.usPerFrame / 1000;
    const uint64_t interval = msPerFrame * 1000000ull;
    const uint64_t mixPerFrame = msPerFrame * HeadlessRate / 1000;
    constexpr unsigned Slice = HeadlessRate / 10;
    int16_t buffer[Slice];
    auto mix = [&](uint64_t frames) {
        while (frames > 0 && !ZORSound::IsDone()) {
            const unsigned n = unsigned(frames < Slice ? frames : Slice);
            const unsigned got = zor_kit::HeadlessMix(n, buffer);
            if (got == 0) return;
            sound.insert(sound.end(), buffer, buffer + got);
            frames -= n;
        }
    };
    unsigned frames = 0;
    signed char last = ZORAVI::NextState(); // the first frame and the fade-in
    refresh();
    ++frames;
    clockStep = 0;
    while (!last && !stopped) {
        clockNow += interval;
        last = ZORAVI::NextState();
        refresh();
        ++frames;
        mix(mixPerFrame);
    }
    mix(uint64_t(HeadlessRate) * 10); // the sound that is still playing
    clockStep = 1000000;
    ZORAVI::Events(0x80000026u, 0, 0); // stops with the fade-out
    if (!stopped) ZORAVI::Events(0x10000, 0, 0);
    return frames;
}

void PlayInWindow() {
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

int Run(Options& o) {
    const bool headless = !o.pngFolder.empty();
    std::error_code ec;
    const fs::file_status status = fs::status(o.movie, ec);
    if (!fs::exists(status)) Fail(o.movie, "no such file");
    if (fs::is_directory(status)) Fail(o.movie, "is a folder, not a movie");
    if (!fs::is_regular_file(status)) Fail(o.movie, "not a regular file");
    const Header header = ReadHeader(o.movie);
    const std::string moviePath = fs::absolute(o.movie).string();
    if (moviePath.size() > MaxMoviePath)
        Fail(o.movie, "the path is longer than " + std::to_string(MaxMoviePath) + " characters");

    // The outputs: the cache beside the movie (none for a movie named like it), the WAV and
    // the frames, none of them the movie and no two the same.
    std::vector<std::string> outputs;
    const std::string cache = CacheOf(moviePath);
    if (cache != moviePath && !zor_platform::SameFile(cache, moviePath)) outputs.push_back(cache);
    if (!o.wavFile.empty()) outputs.push_back(o.wavFile);
    std::string error;
    if (!zor_platform::CheckOutputs({moviePath}, outputs, error)) throw Failure{"", error};
    LeftOvers left;
    left.cache = outputs.empty() || outputs.front() != cache ? "" : cache;
    left.cacheWasThere = fs::exists(cache, ec);
    if (headless) {
        left.folderWasThere = fs::exists(o.pngFolder, ec);
        if (fs::exists(o.pngFolder, ec) && !fs::is_directory(o.pngFolder, ec))
            Fail(o.pngFolder, "not a folder");
        fs::create_directories(o.pngFolder, ec);
        if (!fs::is_directory(o.pngFolder, ec))
            Fail(o.pngFolder, "cannot be made: " + ec.message());
        if (::access(o.pngFolder.c_str(), W_OK | X_OK) != 0)
            Fail(o.pngFolder, std::strerror(errno));
        o.pngFolder = fs::absolute(o.pngFolder).string();
        left.folder = o.pngFolder;
        for (const auto& e : fs::directory_iterator(o.pngFolder, ec))
            if (IsFrameName(e.path().filename().string()))
                left.framesBefore.push_back(e.path().filename().string());
        const fs::path movie(moviePath);
        if (fs::equivalent(movie.parent_path(), o.pngFolder, ec) &&
            IsFrameName(movie.filename().string()))
            Fail(o.movie, "the movie would be overwritten by a frame in '" + o.pngFolder + "'");
    }
    // The WAV's new file is made now, with room for the sound of the frames the header
    // counts (at most 10 minutes): a folder or device that cannot take it stops the run here.
    zor_platform::OutputFile wav;
    const uint64_t expectedUs =
        std::min<uint64_t>(uint64_t(header.frames) * header.usPerFrame, 600ull * 1000000ull);
    const uint64_t expectedBytes = 44 + expectedUs * HeadlessRate / 1000000 * 2;
    if (!o.wavFile.empty() && !wav.Open(fs::absolute(o.wavFile).string(), expectedBytes))
        Fail(o.wavFile, Reason(wav.Error()));

    // The engine runs in a private folder with its own tyr.ini.
    WorkFolder work;
    {
        std::ofstream ini(work.path / "tyr.ini");
        ini << "[System]\n"
            << "append=" << LibraryFolder() << "\n"
            << "graphics=" << (headless ? "head.drv" : "mcga.drv") << "\n"
            << "VideoWidth=" << header.width << "\nVideoHeight=" << header.height << "\n"
            << (o.scale > 0 ? "VideoScale=" + std::to_string(o.scale) + "\n" : std::string())
            << "VideoFullscreen=" << (o.fullscreen ? 1 : 0) << "\n"
            << "PNGFolder=" << o.pngFolder << "\n";
        // The window as the game shows it: 4:3, sound at the game's rate and buffer.
        if (!headless) ini << "VideoAspect=1\ninputs=2\ninput1=keyboard.dll\ninput2=mouse.dll\n";
        ini << "[DIGITAL]\n"
            << "DeviceName  =SDL2 audio\nDeviceID    = 0xE003\nDevicePort  = 0x220\n"
            << "DeviceIRQ   = 5\nDeviceDMA   = 1\n";
        if (headless)
            ini << "Output=headless\nOutputRate=" << HeadlessRate << "\nOutputChannels=1\n";
        else
            ini << "Output=device\nOutputRate=44100\nOutputBuffer=512\n";
        if (!ini) Fail((work.path / "tyr.ini").string(), "cannot be written");
    }
    fs::current_path(work.path);
    if (headless) {
        clockNow = 1000000000ull;
        clockStep = 1000000; // 1 ms a read while fading
        zor_platform::SetClock(VirtualClock);
    }

    ZORSystem::SetApplicationName("AVIPLAY");
    ZORSystem::InitSystem("AVIPLAY");
    std::string failed; // the reason, once the engine is down again
    std::vector<int16_t> sound;
    unsigned frames = 0;
    initGraphicsData();
    if (!setGraphicsDriver(headless ? "head.drv" : "mcga.drv")) {
        failed = "the display driver does not start";
    } else {
        const bool soundOn = ZORSound::Init() != 0;
        // The sound library's "Loading sounds" ends its line only after sounds it loaded:
        // there are none here.
        std::fputc('\n', stderr);
        if (!soundOn) std::fprintf(stderr, "aviplay: warning: sound is off\n");
        std::string name = moviePath;
        if (ZORAVI::Init(&name[0], Callback) != (signed char)255) {
            failed = std::string("the movie does not load: ") + ZORAVI::LoadError();
        } else {
            for (const char* w = ZORAVI::LoadWarnings(); *w;) {
                const char* nl = std::strchr(w, '\n');
                const size_t n = nl ? size_t(nl - w) : std::strlen(w);
                std::fprintf(stderr, "aviplay: warning: '%s': %.*s\n", o.movie.c_str(), int(n), w);
                w += n + (nl ? 1 : 0);
            }
            if (headless)
                frames = PlayHeadless(header, sound);
            else
                PlayInWindow();
        }
        ZORAVI::Deinit();
        ZORSound::Deinit();
    }
    deinitGraphics();
    ZORSystem::DeinitSystem();
    zor_platform::SetClock(nullptr);
    if (!failed.empty()) Fail(o.movie, failed);

    if (headless) {
        // The display writes the frames: the last one missing means they did not all fit.
        char last[32];
        std::snprintf(last, sizeof last, "frame_%06u.png", frames - 1);
        if (!fs::exists(fs::path(o.pngFolder) / last, ec))
            Fail(o.pngFolder,
                 "the frames could not all be written (" + std::string(last) + " is missing)");
    }
    if (wav.IsOpen()) {
        const std::string head = WavHeader(HeadlessRate, sound.size());
        std::vector<unsigned char> pcm(sound.size() * 2);
        for (size_t i = 0; i < sound.size(); ++i) {
            pcm[i * 2] = uint8_t(uint16_t(sound[i]));
            pcm[i * 2 + 1] = uint8_t(uint16_t(sound[i]) >> 8);
        }
        if (!wav.Write(head.data(), head.size()) || !wav.Write(pcm.data(), pcm.size()) ||
            !wav.Commit())
            Fail(o.wavFile, Reason(wav.Error()));
    }
    left.done = true;
    if (headless) std::printf("aviplay: %u frames into %s\n", frames, o.pngFolder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"aviplay: plays an RLE8 AVI movie with its sound, in a window or headless "
                 "into PNG frames and a WAV file"};
    Options o;
    app.add_option("movie", o.movie, "the AVI movie")->required();
    app.add_option("--headless", o.pngFolder,
                   "play without a window or audio device on a virtual clock, writing every "
                   "frame shown as a PNG file into this folder");
    app.add_option("--wav", o.wavFile, "headless: write the sound into this WAV file");
    app.add_option("--scale", o.scale,
                   "window size as a multiple of the movie (default: the largest that fits the "
                   "desktop, as for the game)")
        ->check(CLI::Range(1, 8));
    app.add_flag("--fullscreen", o.fullscreen, "play on the whole desktop");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "aviplay: error: %s\nRun with --help for more information.\n",
                     e.what());
        return 2;
    }
    if (!o.wavFile.empty() && o.pngFolder.empty()) {
        std::fprintf(stderr, "aviplay: error: --wav needs --headless\n");
        return 2;
    }
    try {
        return Run(o);
    } catch (const Failure& f) {
        if (f.file.empty())
            std::fprintf(stderr, "aviplay: error: %s\n", f.reason.c_str());
        else
            std::fprintf(stderr, "aviplay: error: '%s': %s\n", f.file.c_str(), f.reason.c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "aviplay: error: '%s': not enough memory\n", o.movie.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aviplay: error: '%s': %s\n", o.movie.c_str(), e.what());
    }
    return 1;
}
