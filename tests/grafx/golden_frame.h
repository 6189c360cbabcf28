// Golden frames: a frame's bytes and palette hashed (FNV-1a, 64 bits) and compared with
// tests/grafx/golden/<name>.hash. With ZOR_UPDATE_GOLDEN set, the hash and the PNG the
// headless driver wrote are stored there instead, as <name>.hash and <name>.png.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace grafx_test {

inline uint64_t Fnv1a(const std::string& bytes, uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

inline void CompareWithGolden(const std::string& name, const std::string& frame,
                              const std::vector<uint8_t>& palette, const std::string& png) {
    const std::string dir = std::string(ZOR_SOURCE_DIR) + "/tests/grafx/golden";
    const uint64_t hash = Fnv1a(std::string(palette.begin(), palette.end()), Fnv1a(frame));
    char text[32];
    std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(hash));
    ASSERT_TRUE(std::filesystem::exists(png));
    if (std::getenv("ZOR_UPDATE_GOLDEN")) {
        zor_test::WriteFile(dir + "/" + name + ".hash", text);
        std::filesystem::copy_file(png, dir + "/" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::printf("golden %s written: %s", name.c_str(), text);
    }
    EXPECT_EQ(zor_test::ReadFile(dir + "/" + name + ".hash"), text)
        << "the frame differs from the golden one; compare " << png << " with " << dir << "/"
        << name << ".png";
}

} // namespace grafx_test
