// midisong: checks songs for the engine's music and converts them into the form it plays
// best, ready for the archive.
//   midisong check FILE...              what each song holds and what cannot be played
//   midisong convert IN OUT [--force]   IN as a type 0 file: the tracks merged, SysEx and
//                                       meta events other than tempo dropped, an end mark
//                                       at the song's end
// The engine plays Standard MIDI Files of type 0 and 1 on 16 channels with General MIDI
// sounds; type 2 files and damaged headers are refused. Songs live in the archive's
// /CDDATA/SOUNDS, whose names hold 13 characters: longer output names are refused unless
// --force is given. Exit status 0, 1 when a song cannot be played or written, 2 for usage
// mistakes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "smf.h"

namespace {

constexpr size_t ArchiveName = 13;

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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

// Reads and reports one song; false when it cannot be played.
bool Check(const std::string& path, zor_kit::SmfSong& song, bool report) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes)) {
        std::cerr << path << ": cannot read the file\n";
        return false;
    }
    std::string error;
    if (!zor_kit::ReadSmf(bytes.data(), bytes.size(), song, error)) {
        std::cout << path << ": cannot be played: " << error << "\n";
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

} // namespace

int main(int argc, char** argv) {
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
            zor_kit::SmfSong song;
            all = Check(f, song, true) && all;
        }
        return all ? 0 : 1;
    }

    if (BaseName(out).size() > ArchiveName && !force) {
        std::cerr << "midisong: " << BaseName(out) << " is longer than the " << ArchiveName
                  << " characters an archive name holds (--force writes it anyway)\n";
        return 2;
    }
    zor_kit::SmfSong song;
    if (!Check(in, song, false)) return 1;
    for (const std::string& w : song.warnings)
        std::cerr << in << ": warning: " << w << "\n";
    std::vector<uint8_t> bytes = zor_kit::WriteSmfType0(song);
    // Written beside the target and renamed over it, so that a failure leaves no half file.
    const std::string temp = out + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        f.close();
        if (!f) {
            std::remove(temp.c_str());
            std::cerr << "midisong: cannot write " << out << "\n";
            return 1;
        }
    }
    if (std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        std::cerr << "midisong: cannot write " << out << "\n";
        return 1;
    }
    std::cerr << in << ": " << song.events.size() - 1 << " events written to " << out
              << " (type 0, " << bytes.size() << " bytes)\n";
    return 0;
}
