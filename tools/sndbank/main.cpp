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
// compiled bank. "-" for either is standard output. Exit status 0, 1 on a failure, 2 for
// usage mistakes. Progress lines go to standard error.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bank_reader.h"
#include "convert.h"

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

bool WriteAll(const std::string& path, const std::string& bytes) {
    if (path == "-") {
        std::cout.write(bytes.data(), std::streamsize(bytes.size()));
        std::cout.flush();
        return bool(std::cout);
    }
    // Beside the target first, then renamed over it: a failed write keeps the old file.
    const std::string temp = path + ".new";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), std::streamsize(bytes.size()));
        f.close();
        if (!f) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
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

    struct Entry {
        std::string name;
        size_t size;
    };
    std::vector<Entry> entries;
    std::set<std::string> used;
    for (const std::string& in : inputs) {
        std::string name = BaseName(in);
        if (name.empty()) {
            std::cerr << "sndbank: " << in << ": no name to store it under\n";
            return 2;
        }
        if (name.size() > MaxName || used.count(name)) {
            if (!shorten) {
                std::cerr << "sndbank: " << in << ": the name '" << name << "' "
                          << (used.count(name) ? "is used twice"
                                               : "has " + std::to_string(name.size()) +
                                                     " characters; at most 9 fit")
                          << " (--shorten makes unique names)\n";
                return 2;
            }
            std::string cut = Shorten(name, used);
            std::cerr << "sndbank: " << in << ": '" << name << "' stored as '" << cut << "'\n";
            name = cut;
        }
        used.insert(name);
        sndbank::Converted c;
        std::string error;
        if (!sndbank::Convert(in, c, error)) {
            std::cerr << "sndbank: " << in << ": " << error << "\n";
            return 1;
        }
        std::string raw = outDir;
        raw += "/";
        raw += name;
        raw += ".RAW";
        if (!WriteAll(raw, std::string(c.samples.begin(), c.samples.end()))) {
            std::cerr << "sndbank: " << raw << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        std::cerr << in << " -> " << raw << " (" << c.samples.size() << " samples from "
                  << c.sourceRate << " Hz, " << c.sourceChannels << " channel"
                  << (c.sourceChannels == 1 ? "" : "s") << ")\n";
        entries.push_back({name, c.samples.size()});
    }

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
        if (!WriteAll(ini, o.str())) {
            std::cerr << "sndbank: " << ini << ": cannot write\n";
            return 1;
        }
    }
    if (!bank.empty()) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[size_t(i)] = char(uint32_t(entries.size()) >> (8 * i));
        for (size_t i = 0; i < entries.size(); ++i) {
            ZORSoundEntry e{};
            std::snprintf(e.name, sizeof e.name, "%s", entries[i].name.c_str());
            e.size = uint32_t(entries[i].size);
            e.loopCount = uint16_t(loopCount);
            e.volume = uint16_t(volume);
            e.id = uint16_t(i);
            unsigned char rec[zor_snd::StoredEntry];
            zor_snd::EncodeBankEntry(e, rec);
            b.append(reinterpret_cast<const char*>(rec), sizeof rec);
        }
        if (!WriteAll(bank, b)) {
            std::cerr << "sndbank: " << bank << ": cannot write\n";
            return 1;
        }
    }
    return 0;
}
