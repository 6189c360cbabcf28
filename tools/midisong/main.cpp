// midisong: checks songs for the engine's music and converts them into the form it plays
// best, ready for the archive.
//   midisong check FILE...              what each song holds and what cannot be played
//   midisong convert IN OUT [--force]   IN as a type 0 file: the tracks merged, SysEx and
//                                       meta events other than tempo dropped, an end mark
//                                       at the song's end
// The engine plays Standard MIDI Files of type 0 and 1 on 16 channels with General MIDI
// sounds; type 2 files and damaged headers are refused. Songs live in the archive's
// /CDDATA/SOUNDS, whose names hold 13 characters: longer output names are refused unless
// --force is given. Song files hold at most 16 MiB. Exit status 0; 1 when a song cannot be
// read, played or written and 2 for usage mistakes, each with a line
// "midisong: error: '<file>': <reason>" on standard error (check gives one per song it
// refuses, after the others' reports). convert writes the new file beside the output and
// renames it over the output once whole; it never writes over its input.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "output_file.h"
#include "smf.h"

namespace {

constexpr size_t ArchiveName = 13;
// Songs of real games are a few hundred KiB; the events of a larger file would take
// several hundred MiB.
constexpr off_t MaxSongBytes = off_t(16) << 20;

std::string Quoted(const std::string& file) {
    return "'" + file + "'";
}

void Error(const std::string& file, const std::string& reason) {
    std::cerr << "midisong: error: " << Quoted(file) << ": " << reason << "\n";
}

// The whole file; false with `error` set for what is not a readable song file of at
// most MaxSongBytes.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        error = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        error = "is a folder, not a song";
    else if (!S_ISREG(st.st_mode))
        error = "not a regular file";
    else if (st.st_size > MaxSongBytes)
        error = "larger than the 16 MiB a song file may hold";
    ok = ok && error.empty();
    if (ok) {
        out.resize(size_t(st.st_size));
        size_t got = 0;
        while (ok && got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = std::strerror(errno);
            ok = n > 0;
            got += n > 0 ? size_t(n) : 0;
        }
        if (ok || error.empty()) out.resize(got); // a file that shrank meanwhile
        ok = error.empty();
    }
    ::close(fd);
    return ok;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The song's length in seconds as the kit plays it: each tick at the whole tick rate of
// the tempo in force.
double Seconds(const zor_kit::SmfSong& song) {
    double seconds = 0;
    uint64_t last = 0;
    unsigned rate = song.smpte ? song.ticksPerSecond : zor_kit::SmfTickRate(song.division, 500000);
    for (const zor_kit::SmfEvent& e : song.events) {
        seconds += double(e.tick - last) / rate;
        last = e.tick;
        if (e.kind == zor_kit::SmfEvent::Tempo && !song.smpte)
            rate = zor_kit::SmfTickRate(song.division, e.tempo);
    }
    return seconds;
}

// The file being worked on, for the error line of an exception.
std::string current = "-";

// Reads and reports one song; false when it cannot be played.
bool Check(const std::string& path, zor_kit::SmfSong& song, bool report) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFile(path, bytes, error)) {
        Error(path, error);
        return false;
    }
    if (!zor_kit::ReadSmf(bytes.data(), bytes.size(), song, error)) {
        Error(path, "cannot be played: " + error);
        return false;
    }
    if (!report) return true;
    unsigned notes = 0, tempos = 0;
    std::set<unsigned> channels;
    for (const zor_kit::SmfEvent& e : song.events) {
        if (e.kind == zor_kit::SmfEvent::Tempo) ++tempos;
        if (e.kind != zor_kit::SmfEvent::Channel) continue;
        channels.insert((e.status & 0x0F) + 1u);
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0) ++notes;
    }
    std::cout << path << ": type " << song.format << ", " << song.tracksRead << " track"
              << (song.tracksRead == 1 ? "" : "s") << ", ";
    if (song.smpte)
        std::cout << song.ticksPerSecond << " ticks per second";
    else
        std::cout << song.division << " ticks per quarter note";
    char length[32];
    std::snprintf(length, sizeof length, "%.3f", Seconds(song));
    std::cout << ", " << song.length << " ticks (" << length << " s), " << notes << " note"
              << (notes == 1 ? "" : "s") << ", " << tempos << " tempo change"
              << (tempos == 1 ? "" : "s") << ", channels";
    for (unsigned c : channels)
        std::cout << " " << c;
    if (channels.empty()) std::cout << " none";
    std::cout << "\n";
    if (song.sysexSkipped)
        std::cout << "  skipped: " << song.sysexSkipped << " SysEx block"
                  << (song.sysexSkipped == 1 ? "" : "s") << "\n";
    if (song.metaSkipped)
        std::cout << "  skipped: " << song.metaSkipped << " meta events (text, markers, ...)\n";
    for (const std::string& w : song.warnings)
        std::cout << "  warning: " << w << "\n";
    if (notes == 0) std::cout << "  warning: the song plays no note\n";
    return true;
}

int Run(int argc, char** argv) {
    CLI::App app{"Checks songs (Standard MIDI Files) for the engine's music and converts them"};
    app.require_subcommand(1);
    std::vector<std::string> files;
    CLI::App* check = app.add_subcommand("check", "report what each song holds and skips");
    check->add_option("files", files, "MIDI files")->required();
    std::string in, out;
    bool force = false;
    CLI::App* convert = app.add_subcommand("convert", "write a song as a type 0 file");
    convert->add_option("input", in, "MIDI file")->required();
    convert->add_option("output", out, "type 0 MIDI file to write")->required();
    convert->add_flag("--force", force, "write names longer than an archive name holds");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (check->parsed()) {
        bool all = true;
        for (const std::string& f : files) {
            current = f;
            zor_kit::SmfSong song;
            all = Check(f, song, true) && all;
        }
        std::cout.flush();
        return all ? 0 : 1;
    }

    if (BaseName(out).size() > ArchiveName && !force) {
        Error(out, "the name " + BaseName(out) + " is longer than the " +
                       std::to_string(ArchiveName) +
                       " characters an archive name holds (--force writes it anyway)");
        return 2;
    }
    std::string error;
    if (!zor_platform::CheckOutputs({in}, {out}, error)) {
        std::cerr << "midisong: error: " << error << "\n";
        return 1;
    }
    current = in;
    zor_kit::SmfSong song;
    if (!Check(in, song, false)) return 1;
    for (const std::string& w : song.warnings)
        std::cerr << in << ": warning: " << w << "\n";
    current = out;
    std::vector<uint8_t> bytes = zor_kit::WriteSmfType0(song);
    if (!zor_platform::WriteWholeFile(out, bytes.data(), bytes.size(), error)) {
        std::cerr << "midisong: error: " << error << "\n";
        return 1;
    }
    std::cerr << in << ": " << song.events.size() - 1 << " events written to " << out
              << " (type 0, " << bytes.size() << " bytes)\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // No exception ends the tool without its error line.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Error(current, "out of memory");
    } catch (const std::exception& e) {
        Error(current, e.what());
    }
    return 1;
}
