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

inline void DecodeRLE8(const uint8_t* src, size_t size, uint8_t* dst, size_t limit, int32_t width,
                       int32_t rows) {
    if (!src || !dst || width <= 0 || rows <= 0) return;
    const size_t w = size_t(width);
    // Rows that lie whole inside the destination; rows above them are tracked but not drawn.
    const size_t fullRows = limit / w;
    int64_t r = int64_t(rows) - 1;
    size_t x = 0;
    const uint8_t* p = src;
    const uint8_t* const end = src + size;
    // Puts `n` pixels (a run of `value`, or literal bytes from `lit`) at (r, x), wrapping
    // to the row above at the end of each row.
    auto put = [&](size_t n, int value, const uint8_t* lit) {
        while (x >= w) {
            --r;
            x -= w;
        }
        while (n > 0 && r >= 0) {
            size_t take = w - x < n ? w - x : n;
            if (size_t(r) < fullRows) {
                uint8_t* out = dst + size_t(r) * w + x;
                if (lit)
                    std::memcpy(out, lit, take);
                else
                    std::memset(out, value, take);
            }
            if (lit) lit += take;
            n -= take;
            x += take;
            // The wrap to the row above happens before the next pixel, so that a run
            // ending at the row's end leaves x == w for an end of line to follow.
            if (n > 0) {
                x = 0;
                --r;
            }
        }
    };
    while (r >= 0 && end - p >= 2) {
        const unsigned count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            // The common case first: a run inside the current row.
            if (x + count <= w && size_t(r) < fullRows) {
                std::memset(dst + size_t(r) * w + x, int(value), count);
                x += count;
            } else {
                put(count, int(value), nullptr);
            }
            continue;
        }
        if (value == 0) { // end of line: once more for every full row x is past
            r -= 1 + (x > 0 ? int64_t((x - 1) / w) : 0);
            x = 0;
        } else if (value == 1) { // end of picture
            return;
        } else if (value == 2) { // delta
            if (end - p < 2) return;
            x += p[0];
            r -= p[1];
            p += 2;
        } else { // literal pixels
            size_t n = value;
            size_t avail = size_t(end - p);
            if (n > avail) n = avail;
            if (x + n <= w && size_t(r) < fullRows) {
                std::memcpy(dst + size_t(r) * w + x, p, n);
                x += n;
            } else {
                put(n, 0, p);
            }
            p += n;
            if ((value & 1) && p < end) ++p;
        }
    }
}

} // namespace zor_avi
