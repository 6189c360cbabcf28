// Bitmap files for the graphics tests, built byte by byte: 8-bit Windows BMP files with
// every header field choosable, and reading a bitmap's pixels back as a string.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "video_fixture.h"

namespace grafx_test {

inline std::string U16(uint16_t v) {
    return std::string{char(v & 0xFF), char(v >> 8)};
}

struct BmpLayout {
    int32_t width = 3;
    int32_t height = 2;
    uint32_t headerSize = 40;
    uint16_t planes = 1;
    uint16_t bits = 8;
    uint32_t compression = 0;
    int colours = 256;        // colour-table entries written
    std::string rows;         // top row first, `width` bytes each (padding added here)
    char padByte = '\x7E';    // what the padding bytes hold
    uint32_t pixelOffset = 0; // 0: right after the table
};

// Colour entry i of the test table: (blue, green, red, 0) = (i, 255 - i, i ^ 0x55).
inline std::string BmpFile(const BmpLayout& s) {
    std::string table;
    for (int i = 0; i < s.colours; ++i)
        table += std::string{char(i), char(255 - i), char(i ^ 0x55), '\0'};
    const int stride = (s.width + 3) & ~3;
    std::string pixels;
    for (int row = s.height - 1; row >= 0; --row) {
        pixels += s.rows.substr(size_t(row) * size_t(s.width), size_t(s.width));
        pixels += std::string(size_t(stride - s.width), s.padByte);
    }
    const uint32_t offset = s.pixelOffset ? s.pixelOffset : uint32_t(54 + table.size());
    std::string info = U32(s.headerSize) + U32(uint32_t(s.width)) + U32(uint32_t(s.height)) +
                       U16(s.planes) + U16(s.bits) + U32(s.compression) +
                       U32(uint32_t(pixels.size())) + U32(2835) + U32(2835) +
                       U32(uint32_t(s.colours)) + U32(0);
    if (s.headerSize == 12)
        info = U32(12) + U16(uint16_t(s.width)) + U16(uint16_t(s.height)) + U16(s.planes) +
               U16(s.bits) + std::string(24, '\0');
    return "BM" + U32(uint32_t(14 + info.size() + table.size() + pixels.size())) + U32(0) +
           U32(offset) + info + table + pixels;
}

inline std::string PixelsOf(HClass<Bitmap> b) {
    const Bitmap* p = b.getPtr();
    if (!p) return std::string();
    return std::string(reinterpret_cast<const char*>(p->pixels()),
                       size_t(p->width) * size_t(p->height));
}

// Frees a bitmap with its attachment and removes its handle.
template <class T> void FreeBitmap(HClass<T>& h) {
    if (ZORBitmap* b = HClass<ZORBitmap>(h.h).getPtr()) b->releaseAttachment();
    if (h.isValid()) {
        ZORMemHandles::FreePtr(h.h);
        ZORMemHandles::RemoveHandle(h.h);
    }
    h = HClass<T>();
}

} // namespace grafx_test
