// What the asset tools' fault tests share: a folder the tools run in (reachable for an
// ordinary user), small PNG files made byte by byte (a real one, or only a header that
// claims a size), and the check of one case of a table: the status, the one error line,
// and the folder's files byte for byte as they were, with a memory limit of 1 GiB.
#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_faults.h"

namespace zor_asset_test {

using namespace zor_tool_test;

inline std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string Chunk(const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()));
    return Be32(uint32_t(body.size())) + typed + Be32(uint32_t(crc));
}

// A PNG of `width` x `height` pixels of colour type `type` (8 bits per sample) whose image
// data is `idat` as it stands.
inline std::string PngWithData(uint32_t width, uint32_t height, int type, const std::string& idat) {
    const std::string ihdr = Be32(width) + Be32(height) + char(8) + char(type) + '\0' + '\0' + '\0';
    return std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) +
           Chunk("IEND", "");
}

// A real RGB PNG: every pixel `rgb` (3 bytes).
inline std::string RgbPng(uint32_t width, uint32_t height, const std::string& rgb) {
    std::string row(1, '\0');
    for (uint32_t x = 0; x < width; ++x)
        row += rgb;
    std::string raw;
    raw.reserve(row.size() * height);
    for (uint32_t y = 0; y < height; ++y)
        raw += row;
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    z.resize(size);
    return PngWithData(width, height, 2, z);
}

// A palette file: entry i is (i, 255 - i, i / 2).
inline std::string PaletteBytes() {
    std::string p;
    for (int i = 0; i < 256; ++i)
        p += {char(i), char(255 - i), char(i / 2)};
    return p;
}

struct Case {
    std::string what;              // for the failure message
    std::vector<std::string> args; // the tool's command line
    std::string reason;            // in the error line
    RunOptions options{};          // the memory limit is set for every case
    int status = 1;
};

// Each test runs in a new folder that an ordinary user may enter and read.
class AssetFaults : public ::testing::Test {
  protected:
    AssetFaults() : dir_(true) { ::chmod(dir_.path().c_str(), 0755); }

    // One case: the tool fails cleanly and every file of the folder is as it was.
    void Expect(const std::string& tool, const Case& c) {
        SCOPED_TRACE(c.what);
        const Snapshot before = TakeSnapshot();
        RunOptions o = c.options;
        o.memoryLimitMb = 1024;
        const Outcome r = RunProgram(tool, c.args, o);
        const std::string name = tool.substr(tool.rfind('/') + 1);
        EXPECT_TRUE(FailedCleanly(r, name, c.reason, c.status)) << c.what;
        EXPECT_TRUE(TakeSnapshot() == before) << c.what << ": the folder changed";
    }

    static bool Root() { return ::geteuid() == 0; }

    zor_test::TempDir dir_;
};

} // namespace zor_asset_test
