// Arbitrary bytes as an image file read the way the asset tools read one
// (zor_assets::DecodeImage: the size limits, what the file can hold, then stb_image) and,
// for a PNG, by libpng as well: an image read must lie within the limits, where both read
// a PNG their RGBA pixels must be equal, and a small image written as a PNG by the tools'
// writer must read back to the same pixels.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size, at;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->size - s->at) png_error(png, "cut short");
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

void Quiet(png_structp, png_const_charp) {}
[[noreturn]] void Stop(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The PNG as libpng gives it in 8-bit RGBA with no gamma applied (as stb_image reads it),
// or false. Indexed images whose palette has fewer entries than their indices can name,
// and transparent colours beyond the samples' range, are left out: what they mean is not
// settled (the two readers differ).
bool LibpngRgba(const uint8_t* data, size_t size, int& width, int& height,
                std::vector<uint8_t>& rgba) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Stop, Quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        Source src{data, size, 0};
        png_set_read_fn(png, &src, ReadBytes);
        // stb_image checks neither chunk CRCs nor the zlib checksum.
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
        png_set_user_limits(png, zor_assets::MaxImageSide, zor_assets::MaxImageSide);
        png_read_info(png, info);
        const int type = png_get_color_type(png, info);
        const int depth = png_get_bit_depth(png, info);
        png_colorp palette = nullptr;
        int entries = 0;
        if (type == PNG_COLOR_TYPE_PALETTE &&
            (!png_get_PLTE(png, info, &palette, &entries) || entries < (1 << depth)))
            png_longjmp(png, 1);
        // Nor has a transparent colour beyond the samples' range.
        png_bytep alphas = nullptr;
        int count = 0;
        png_color_16p key = nullptr;
        const unsigned most = (1u << depth) - 1;
        if (type != PNG_COLOR_TYPE_PALETTE && depth < 16 &&
            png_get_tRNS(png, info, &alphas, &count, &key) && key &&
            (key->gray > most || key->red > most || key->green > most || key->blue > most))
            png_longjmp(png, 1);
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        width = int(png_get_image_width(png, info));
        height = int(png_get_image_height(png, info));
        if (png_get_rowbytes(png, info) != size_t(width) * 4) png_longjmp(png, 1);
        rgba.assign(size_t(width) * size_t(height) * 4, 0);
        for (int y = 0; y < height; ++y)
            rows.push_back(rgba.data() + size_t(y) * size_t(width) * 4);
        png_read_image(png, rows.data());
        ok = true;
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

// How many chunks of `type` the PNG's chunk list holds, as far as it is whole. A second
// tRNS breaks the format's rule of one, and the readers differ on it (libpng keeps the
// first, stb_image the last).
int ChunksOf(const uint8_t* data, size_t size, const char* type) {
    int n = 0;
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                                uint32_t(data[at + 2]) << 8 | data[at + 3];
        if (std::memcmp(data + at + 4, type, 4) == 0) ++n;
        if (length > size - at - 12) break;
        at += 12 + length;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zor_assets::Image img;
    try {
        img = zor_assets::DecodeImage(data, size, "fuzz.png");
    } catch (const zor_assets::Failure&) {
        return 0;
    }
    if (img.width < 1 || img.height < 1 || img.width > zor_assets::MaxImageSide ||
        img.height > zor_assets::MaxImageSide ||
        int64_t(img.width) * img.height > zor_assets::MaxImagePixels ||
        img.rgba.size() != size_t(img.width) * size_t(img.height) * 4)
        std::abort();

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (size >= 8 && std::memcmp(data, signature, 8) == 0 &&
        ::memmem(data, size, "CgBI", 4) == nullptr && ChunksOf(data, size, "tRNS") <= 1 &&
        LibpngRgba(data, size, w, h, rgba) &&
        (w != img.width || h != img.height || rgba != img.rgba))
        std::abort();

    if (int64_t(img.width) * img.height <= 4096) {
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < img.rgba.size(); i += 4)
            rgb.insert(rgb.end(), img.rgba.begin() + long(i), img.rgba.begin() + long(i) + 3);
        const std::vector<uint8_t> png = zor_assets::EncodePng(img.width, img.height, rgb);
        const zor_assets::Image back = zor_assets::DecodeImage(png.data(), png.size(), "again.png");
        if (back.width != img.width || back.height != img.height) std::abort();
        for (size_t i = 0; i < img.rgba.size(); i += 4)
            if (std::memcmp(&back.rgba[i], &img.rgba[i], 3) != 0 || back.rgba[i + 3] != 0xFF)
                std::abort();
    }
    return 0;
}
