// Real frames for the benchmarks: the demo's intro movie (its RLE8 packets in stored order,
// its palette, and the frames decoded from them) and 8-bit PNG frames with their palette
// (the demo's arena, kept in bench/data).
#pragma once
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rle8_decode.h"

namespace zor_bench {

struct Movie {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> packets; // video chunks in stored order
    std::vector<uint8_t> palette;              // 256 x (R, G, B), 8 bits each
};

// The video chunks and the palette (the video stream format's colour table) of an AVI
// file, by a plain RIFF walk into every LIST. The demo's intro unless ZOR_INTRO_AVI names
// another file; empty when it cannot be read.
inline Movie ReadMovie(const char* builtIntro) {
    Movie out;
    const char* env = std::getenv("ZOR_INTRO_AVI");
    std::ifstream f(env ? env : builtIntro, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return size_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16) | size_t(file[at + 3])
                                                                               << 24;
    };
    size_t at = 12;
    bool inVideo = false;
    while (at + 8 <= file.size()) {
        const uint8_t* c = file.data() + at;
        const size_t size = u32(at + 4);
        if (std::memcmp(c, "LIST", 4) == 0) {
            at += 12;
            continue;
        }
        if (at + 8 + size > file.size()) break;
        if (std::memcmp(c, "strh", 4) == 0 && size >= 4)
            inVideo = std::memcmp(c + 8, "vids", 4) == 0;
        if (std::memcmp(c, "strf", 4) == 0 && inVideo && size >= 40) {
            out.width = int(u32(at + 12));
            out.height = int(u32(at + 16));
            const size_t colours = std::min<size_t>((size - 40) / 4, 256);
            out.palette.assign(768, 0);
            for (size_t i = 0; i < colours; ++i)
                for (int k = 0; k < 3; ++k)
                    out.palette[i * 3 + size_t(k)] = c[8 + 40 + i * 4 + 2 - size_t(k)];
        }
        if (std::memcmp(c, "00dc", 4) == 0 || std::memcmp(c, "00db", 4) == 0)
            out.packets.emplace_back(c + 8, c + 8 + size);
        at += 8 + size + (size & 1);
    }
    return out;
}

// Every frame of a movie as it is shown (each packet decoded over the one before).
inline std::vector<std::vector<uint8_t>> DecodeFrames(const Movie& m) {
    std::vector<std::vector<uint8_t>> frames;
    if (m.width <= 0 || m.height <= 0) return frames;
    std::vector<uint8_t> screen(size_t(m.width) * size_t(m.height), 0);
    for (const auto& p : m.packets) {
        zor_avi::DecodeRLE8(p.data(), p.size(), screen.data(), screen.size(), m.width, m.height);
        frames.push_back(screen);
    }
    return frames;
}

struct IndexedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // palette indices, row by row
    std::vector<uint8_t> palette; // 256 x (R, G, B)
};

// Reads an 8-bit palette PNG from `f` into `img`; false when it is not one.
inline bool ReadIndexedPngFrom(FILE* f, IndexedImage& img) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    img.width = int(png_get_image_width(png, info));
    img.height = int(png_get_image_height(png, info));
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    img.palette.assign(768, 0);
    for (int i = 0; i < count && i < 256; ++i) {
        img.palette[size_t(i) * 3] = colours[i].red;
        img.palette[size_t(i) * 3 + 1] = colours[i].green;
        img.palette[size_t(i) * 3 + 2] = colours[i].blue;
    }
    img.pixels.resize(size_t(img.width) * size_t(img.height));
    std::vector<png_bytep> rows(size_t(img.height));
    for (int y = 0; y < img.height; ++y)
        rows[size_t(y)] = img.pixels.data() + size_t(y) * size_t(img.width);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// An 8-bit palette PNG file, its indices kept; empty when the file is not one.
inline IndexedImage ReadIndexedPng(const std::string& path) {
    IndexedImage img;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return img;
    if (!ReadIndexedPngFrom(f, img)) img = IndexedImage();
    std::fclose(f);
    return img;
}

} // namespace zor_bench
