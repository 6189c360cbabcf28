// The frame as a PNG from outside the tree: a small frame under a palette of 6-bit
// components, encoded to an indexed PNG whose palette shows 63 as 255.
#include <zor/frame_png.h>

#include "consumer.h"

#include <cstring>
#include <vector>

void UseFramePng() {
    const uint8_t pixels[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    uint8_t palette[768] = {};
    palette[3] = 63; // colour 1: full red
    std::vector<uint8_t> png;
    CONSUMER_CHECK(zor_png::EncodeFramePng(pixels, 4, 2, 4, palette, png, 1));
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    CONSUMER_CHECK(png.size() > 8 && std::memcmp(png.data(), signature, 8) == 0);
    CONSUMER_CHECK(zor_driver::WidenVga(63) == 255 && zor_driver::WidenVga(0) == 0);
    CONSUMER_CHECK(!zor_png::EncodeFramePng(nullptr, 4, 2, 4, palette, png));
}
