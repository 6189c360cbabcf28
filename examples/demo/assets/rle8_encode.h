// The intro movie's frame encoder: 8-bit run-length encoding as Windows bitmaps use it,
// header-only so that the movie tool and its test share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace demo_movie {

// One frame, bottom row first: runs of three or more equal pixels as (count, value),
// other pixels as literal groups (0, n, pixels, pad) or single runs, each row ended.
inline std::vector<uint8_t> EncodeRle8(const std::vector<uint8_t>& px, int w, int h) {
    std::vector<uint8_t> b;
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* row = &px[size_t(y) * size_t(w)];
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x])
                ++run;
            if (run >= 3) {
                b.push_back(uint8_t(run)), b.push_back(row[x]);
                x += run;
                continue;
            }
            // A literal group up to the next run of three.
            int lit = 0;
            while (x + lit < w && lit < 255) {
                if (x + lit + 2 < w && row[x + lit] == row[x + lit + 1] &&
                    row[x + lit] == row[x + lit + 2])
                    break;
                ++lit;
            }
            if (lit < 3) {
                for (int i = 0; i < lit; ++i)
                    b.push_back(1), b.push_back(row[x + i]);
            } else {
                b.push_back(0), b.push_back(uint8_t(lit));
                b.insert(b.end(), row + x, row + x + lit);
                if (lit & 1) b.push_back(0);
            }
            x += lit;
        }
        b.push_back(0), b.push_back(y == 0 ? 1 : 0);
    }
    return b;
}

} // namespace demo_movie
