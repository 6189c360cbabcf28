// The frame as the display shows it, as an indexed PNG: 8-bit pixels under a palette of
// 6-bit VGA components, widened to 8 bits as the display drivers show them. Header-only,
// for the headless display driver's frames and a game's screenshots; a program that calls
// EncodeFramePng links libpng (so <zor/zor.h> does not include this header).
#pragma once
#include <png.h>

#include <cstdint>
#include <vector>

#include <zor/driver_types.h>

namespace zor_png {

// Encodes `width` x `height` pixels, rows `stride` bytes apart, under `palette6` (256
// entries of 6-bit red, green, blue) into `out` (replaced). `level` is zlib's compression
// level (1 fast ... 9 small). False, with `out` empty, when libpng fails.
inline bool EncodeFramePng(const uint8_t* pixels, int width, int height, long stride,
                           const uint8_t* palette6, std::vector<uint8_t>& out, int level = 6) {
    out.clear();
    if (!pixels || !palette6 || width <= 0 || height <= 0 || stride < width) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return false;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = zor_driver::WidenVga(palette6[i * 3]);
        colours[i].green = zor_driver::WidenVga(palette6[i * 3 + 1]);
        colours[i].blue = zor_driver::WidenVga(palette6[i * 3 + 2]);
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + long(y) * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace zor_png
