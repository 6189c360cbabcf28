// The frame as the display shows it, as an indexed PNG: 8-bit pixels under a palette of
// 6-bit VGA components, widened to 8 bits as the display drivers show them. Header-only,
// for the headless display driver's frames and a game's screenshots; a program that calls
// EncodeFramePng links libpng (so <zor/zor.h> does not include this header). The browser
// build has no libpng: there the PNG is put together here, compressed with stb's deflate
// (Debian's libstb-dev, header-only).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include <zor/driver_types.h>

#ifdef __EMSCRIPTEN__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace zor_png {

namespace detail {
inline uint32_t Crc(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu) {
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}
inline void Chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t n) {
    const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), len, len + 4);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    const uint32_t c = ~Crc(out.data() + start, n + 4);
    const uint8_t crc[4] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    out.insert(out.end(), crc, crc + 4);
}
} // namespace detail

inline bool EncodeFramePng(const uint8_t* pixels, int width, int height, long stride,
                           const uint8_t* palette6, std::vector<uint8_t>& out, int level = 6) {
    out.clear();
    if (!pixels || !palette6 || width <= 0 || height <= 0 || stride < width) return false;
    // Each row behind filter byte 0 (none), as the zlib stream of IDAT.
    std::vector<uint8_t> rows(size_t(width + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        rows[size_t(y) * size_t(width + 1)] = 0;
        std::memcpy(&rows[size_t(y) * size_t(width + 1) + 1], pixels + long(y) * stride,
                    size_t(width));
    }
    int zlen = 0;
    (void)level; // stb has one setting of its own
    unsigned char* z = stbi_zlib_compress(rows.data(), int(rows.size()), &zlen, 8);
    if (!z) return false;
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out.assign(signature, signature + 8);
    const uint8_t ihdr[13] = {uint8_t(width >> 24),
                              uint8_t(width >> 16),
                              uint8_t(width >> 8),
                              uint8_t(width),
                              uint8_t(height >> 24),
                              uint8_t(height >> 16),
                              uint8_t(height >> 8),
                              uint8_t(height),
                              8,
                              3,
                              0,
                              0,
                              0};
    detail::Chunk(out, "IHDR", ihdr, sizeof ihdr);
    uint8_t plte[768];
    for (int i = 0; i < 768; ++i)
        plte[i] = zor_driver::WidenVga(palette6[i]);
    detail::Chunk(out, "PLTE", plte, sizeof plte);
    detail::Chunk(out, "IDAT", z, size_t(zlen));
    STBIW_FREE(z);
    detail::Chunk(out, "IEND", nullptr, 0);
    return true;
}

} // namespace zor_png

#else
#include <png.h>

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

#endif
