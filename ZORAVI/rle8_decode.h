// The RLE8 frame decoder (Windows bitmap run-length encoding, 8 bits per pixel), header-only
// so that the reader, the tests, the benchmark and the fuzz target share one copy.
//
// Rows are written bottom-up into a frame of `width` x `rows` pixels with `width` as the
// row pitch. Pairs (count, value): a run of count pixels; (0, 0) end of line; (0, 1) end
// of picture; (0, 2, dx, dy) delta; (0, n >= 3) n literal pixels padded to an even length.
// Runs and literal pixels that pass the end of a row go on at the start of the row above.
// A run that ends at the row's end leaves the position there (x == width) until the next
// pixel, so the usual run-to-the-end-then-end-of-line rows move up one row.
// Nothing is written outside the first `limit` bytes of `dst` nor outside the frame, and
// no byte is read past `size`, whatever the data and the sizes say.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zor_avi {

// Stores of 1 to 255 bytes without a library call or a loop for the short ones: each size
// class writes a fixed number of overlapping blocks. Every store stays inside [d, d + n)
// and every load inside [s, s + n).
inline void FillBytes(uint8_t* d, uint8_t v, size_t n) {
    if (n >= 16) {
        if (n > 64) {
            std::memset(d, v, n);
            return;
        }
        uint8_t pattern[16];
        std::memset(pattern, v, 16);
        const size_t last = n - 16;
        std::memcpy(d, pattern, 16);
        std::memcpy(d + (last < 16 ? last : 16), pattern, 16);
        std::memcpy(d + (last < 32 ? last : 32), pattern, 16);
        std::memcpy(d + last, pattern, 16);
    } else if (n >= 4) {
        const uint32_t pattern = uint32_t(v) * 0x01010101u;
        const size_t last = n - 4;
        std::memcpy(d, &pattern, 4);
        std::memcpy(d + (last < 4 ? last : 4), &pattern, 4);
        std::memcpy(d + (last < 8 ? last : 8), &pattern, 4);
        std::memcpy(d + last, &pattern, 4);
    } else if (n > 0) {
        d[0] = v;
        d[n >> 1] = v;
        d[n - 1] = v;
    }
}
inline void CopyBytes(uint8_t* d, const uint8_t* s, size_t n) {
    if (n >= 16) {
        if (n > 64) {
            if (n > 128) {
                std::memcpy(d, s, n);
                return;
            }
            // 65 to 128: 64 bytes, then 64 ending at the last byte.
            uint8_t b[128];
            std::memcpy(b, s, 64);
            std::memcpy(b + 64, s + n - 64, 64);
            std::memcpy(d, b, 64);
            std::memcpy(d + n - 64, b + 64, 64);
            return;
        }
        const size_t last = n - 16;
        const size_t o1 = last < 16 ? last : 16, o2 = last < 32 ? last : 32;
        uint8_t b0[16], b1[16], b2[16], b3[16];
        std::memcpy(b0, s, 16);
        std::memcpy(b1, s + o1, 16);
        std::memcpy(b2, s + o2, 16);
        std::memcpy(b3, s + last, 16);
        std::memcpy(d, b0, 16);
        std::memcpy(d + o1, b1, 16);
        std::memcpy(d + o2, b2, 16);
        std::memcpy(d + last, b3, 16);
    } else if (n >= 4) {
        const size_t last = n - 4;
        const size_t o1 = last < 4 ? last : 4, o2 = last < 8 ? last : 8;
        uint32_t a, b, c, e;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + o1, 4);
        std::memcpy(&c, s + o2, 4);
        std::memcpy(&e, s + last, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + o1, &b, 4);
        std::memcpy(d + o2, &c, 4);
        std::memcpy(d + last, &e, 4);
    } else if (n > 0) {
        const uint8_t a = s[0], b = s[n >> 1], c = s[n - 1];
        d[0] = a;
        d[n >> 1] = b;
        d[n - 1] = c;
    }
}

inline void DecodeRLE8(const uint8_t* src, size_t size, uint8_t* dst, size_t limit, int32_t width,
                       int32_t rows) {
    if (!src || !dst || width <= 0 || rows <= 0) return;
    const size_t w = size_t(width);
    // Rows that lie whole inside the destination; rows above them are tracked but not drawn.
    const size_t fullRows = limit / w;
    int64_t r = int64_t(rows) - 1;
    size_t x = 0;
    // Start of row r when it is drawn, else null.
    uint8_t* line = nullptr;
    auto setRow = [&]() { line = r >= 0 && size_t(r) < fullRows ? dst + size_t(r) * w : nullptr; };
    setRow();
    const uint8_t* p = src;
    const uint8_t* const end = src + size;
    // Puts `n` pixels (a run of `value`, or literal bytes from `lit`) at (r, x), wrapping
    // to the row above at the end of each row.
    auto put = [&](size_t n, uint8_t value, const uint8_t* lit) {
        while (x >= w) {
            --r;
            x -= w;
        }
        setRow();
        while (n > 0 && r >= 0) {
            size_t take = w - x < n ? w - x : n;
            if (line) {
                if (lit)
                    CopyBytes(line + x, lit, take);
                else
                    FillBytes(line + x, value, take);
            }
            if (lit) lit += take;
            n -= take;
            x += take;
            // The wrap to the row above happens before the next pixel, so that a run
            // ending at the row's end leaves x == w for an end of line to follow.
            if (n > 0) {
                x = 0;
                --r;
                setRow();
            }
        }
    };
    while (end - p >= 2) {
        const unsigned count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            // The common case first: a run inside the current row.
            if (line && x + count <= w) {
                FillBytes(line + x, uint8_t(value), count);
                x += count;
            } else {
                put(count, uint8_t(value), nullptr);
                if (r < 0) return;
            }
            continue;
        }
        if (value >= 3) { // literal pixels
            size_t n = value;
            const size_t avail = size_t(end - p);
            if (n > avail) n = avail;
            if (line && x + n <= w) {
                CopyBytes(line + x, p, n);
                x += n;
            } else {
                put(n, 0, p);
            }
            p += n;
            if ((value & 1) && p < end) ++p;
            continue;
        }
        if (value == 0) { // end of line: once more for every full row x is past
            r -= 1 + (x > 0 ? int64_t((x - 1) / w) : 0);
            x = 0;
        } else if (value == 1) { // end of picture
            return;
        } else { // delta
            if (end - p < 2) return;
            x += p[0];
            r -= p[1];
            p += 2;
        }
        if (r < 0) return;
        setRow();
    }
}

} // namespace zor_avi
