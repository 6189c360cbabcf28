// sndbank: turns sound files into the engine's sample files and describes them as a
// sound bank.
//   sndbank [-o DIR] [--ini FILE] [--bank FILE] [--app SECTION] [--shorten]
//           [--volume V] [--loopcount N] FILE...
// Each FILE (WAV, FLAC, OGG or anything else libsndfile reads) becomes DIR/NAME.RAW, the
// name being the file's name without its extension, in capitals. A stored sample name
// is NAME plus ".RAW" and archive names hold 13 characters, so names are at most 9
// characters: longer ones are refused, or with --shorten cut to a unique 9-character
// name, and the tool says which. --ini writes the configuration lines ("sounds",
// "sound<n>" in the section given by --app, one section per entry); --bank writes the
// compiled bank. "-" for either is standard output. Every input is read and converted
// and every output checked before anything is written; each output is then written whole
// beside its target and renamed over it. Exit status 0; 1 on a failure and 2 for usage
// mistakes, with one line "sndbank: error: '<file>': <reason>" on standard error. Progress
// lines and warnings go to standard error.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bank_reader.h"
#include "convert.h"
#include "output_file.h"

namespace {

constexpr size_t MaxName = 9;

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// A name of at most 9 characters not yet in `used`: the first 9, or the first 9 - k
// with "~" and a number of k - 1 digits.
std::string Shorten(const std::string& name, const std::set<std::string>& used) {
    std::string cut = name.substr(0, MaxName);
    if (!used.count(cut)) return cut;
    for (int n = 1; n < 100000000; ++n) {
        std::string tail = "~" + std::to_string(n);
        std::string candidate = name.substr(0, MaxName - tail.size()) + tail;
        if (!used.count(candidate)) return candidate;
    }
    return std::string();
}

// The one error line; `what` is "'<file>': <reason>".
int Fail(const std::string& what, int status = 1) {
    std::cerr << "sndbank: error: " << what << "\n";
    return status;
}

std::string Quoted(const std::string& file) {
    return "'" + file + "'";
}

// The file being worked on, for the error line of an exception.
std::string current = "-";

struct Output {
    std::string path, bytes;
};

int Run(int argc, char** argv) {
    CLI::App app{"Sound files into the engine's raw 8-bit 11025 Hz samples and a sound bank"};
    std::vector<std::string> inputs;
    std::string outDir = ".", ini, bank, section = "System";
    bool shorten = false;
    int volume = 32767, loopCount = 0;
    app.add_option("files", inputs, "sound files (WAV, FLAC, OGG)")->required();
    app.add_option("-o,--output-dir", outDir, "folder for the .RAW files");
    app.add_option("--ini", ini, "write the configuration lines to this file (- for stdout)");
    app.add_option("--bank", bank, "write the compiled bank to this file (- for stdout)");
    app.add_option("--app", section, "section for the sounds and sound<n> keys");
    app.add_flag("--shorten", shorten, "cut names over 9 characters to unique ones");
    app.add_option("--volume", volume, "each effect's volume (0..32767)")
        ->check(CLI::Range(0, 32767));
    app.add_option("--loopcount", loopCount, "each effect's loop count (65535: endless)")
        ->check(CLI::Range(0, 65535));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    // Every input read and converted, and its name settled, before anything is written.
    struct Entry {
        std::string input, name;
        sndbank::Converted sound;
    };
    std::vector<Entry> entries;
    std::set<std::string> used;
    for (const std::string& in : inputs) {
        current = in;
        Entry entry{in, BaseName(in), {}};
        std::string error;
        if (!sndbank::Convert(in, entry.sound, error)) return Fail(Quoted(in) + ": " + error);
        if (!entry.sound.warning.empty())
            std::cerr << "sndbank: warning: " << Quoted(in) << ": " << entry.sound.warning << "\n";
        std::string& name = entry.name;
        if (name.empty()) return Fail(Quoted(in) + ": no name to store it under", 2);
        if (name.size() > MaxName || used.count(name)) {
            if (!shorten)
                return Fail(Quoted(in) + ": the name '" + name + "' " +
                                (used.count(name) ? "is used twice"
                                                  : "has " + std::to_string(name.size()) +
                                                        " characters; at most 9 fit") +
                                " (--shorten makes unique names)",
                            2);
            std::string cut = Shorten(name, used);
            std::cerr << "sndbank: " << in << ": '" << name << "' stored as '" << cut << "'\n";
            name = cut;
        }
        used.insert(name);
        entries.push_back(std::move(entry));
    }
    current = "-";

    std::vector<Output> files;
    for (const Entry& e : entries)
        files.push_back({outDir + "/" + e.name + ".RAW",
                         std::string(e.sound.samples.begin(), e.sound.samples.end())});
    if (!ini.empty()) {
        std::ostringstream o;
        o << "[" << section << "]\nsounds=" << entries.size() << "\n";
        for (size_t i = 0; i < entries.size(); ++i)
            o << "sound" << i + 1 << "=" << entries[i].name << "\n";
        for (const Entry& e : entries) {
            o << "[" << e.name << "]\nsample=" << e.name << ".RAW\n";
            if (volume != 32767) o << "volume=" << volume << "\n";
            if (loopCount != 0) o << "loopcount=" << loopCount << "\n";
        }
        files.push_back({ini, o.str()});
    }
    if (!bank.empty()) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[size_t(i)] = char(uint32_t(entries.size()) >> (8 * i));
        for (size_t i = 0; i < entries.size(); ++i) {
            ZORSoundEntry e{};
            std::snprintf(e.name, sizeof e.name, "%s", entries[i].name.c_str());
            e.size = uint32_t(entries[i].sound.samples.size());
            e.loopCount = uint16_t(loopCount);
            e.volume = uint16_t(volume);
            e.id = uint16_t(i);
            unsigned char rec[zor_snd::StoredEntry];
            zor_snd::EncodeBankEntry(e, rec);
            b.append(reinterpret_cast<const char*>(rec), sizeof rec);
        }
        files.push_back({bank, b});
    }

    // No output onto an input or onto another output; then each one whole beside its
    // target. Up to `Batch` outputs are all on disk before the first is renamed into place,
    // so that a full device or a signal there leaves every old file as it was.
    constexpr size_t Batch = zor_platform::OutputFile::MaxOpen - 8;
    std::vector<std::string> targets;
    for (const Output& f : files)
        if (f.path != "-") targets.push_back(f.path);
    std::string error;
    if (!zor_platform::CheckOutputs(inputs, targets, error)) return Fail(error);
    std::vector<std::unique_ptr<zor_platform::OutputFile>> open;
    for (size_t i = 0; i < files.size(); ++i) {
        const Output& f = files[i];
        if (f.path != "-") {
            current = f.path;
            auto out = std::make_unique<zor_platform::OutputFile>();
            if (!out->Open(f.path, f.bytes.size()) || !out->Write(f.bytes.data(), f.bytes.size()))
                return Fail(out->Error());
            open.push_back(std::move(out));
        }
        if (open.size() == Batch || (i + 1 == files.size() && !open.empty())) {
            for (auto& out : open)
                if (!out->Commit()) return Fail(out->Error());
            open.clear();
        }
    }
    for (const Output& f : files) {
        if (f.path != "-") continue;
        std::cout.write(f.bytes.data(), std::streamsize(f.bytes.size()));
        std::cout.flush();
        if (!std::cout) return Fail("'-': cannot write to standard output");
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const sndbank::Converted& c = entries[i].sound;
        std::cerr << entries[i].input << " -> " << files[i].path << " (" << c.samples.size()
                  << " samples from " << c.sourceRate << " Hz, " << c.sourceChannels << " channel"
                  << (c.sourceChannels == 1 ? "" : "s") << ")\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // No exception ends the tool without its error line.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail(Quoted(current) + ": out of memory");
    } catch (const std::exception& e) {
        return Fail(Quoted(current) + ": " + e.what());
    }
}
