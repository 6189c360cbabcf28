// Bitmaps: the transparent zoom by a 16.16 step, skipping the transparent margins of each
// row when the bitmap carries a line index. Rows go through the planned vector kernel of
// zoom_row.h where the processor and the step allow, else through a column table.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zor/bitmap.h>
#include <zor/mem.h>
#include <zor/video.h>

#include "bitmap_rows.h"
#include "zoom_row.h"

namespace {

// Destination columns a row spans at most before the column table falls back to stepping.
constexpr int TableColumns = 4096;

// The widest block of the planned kernels this processor runs (0: none).
[[maybe_unused]] int PlanBlockWidth() {
#if ZOR_ZOOM_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 32;
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) return 16;
#endif
    return 0;
}

} // namespace

void ZORBitmap::zoom(const ZORVector2& position, unsigned zoom, HClass<ZORBitmap> target) const {
    if (zoom == 0x10000) {
        put(position, 1, Screen);
        return;
    }
    if (zoom == 0) return; // no step: the picture would be infinitely wide
    Bitmap* t = target.getPtr();
    if (!t || width <= 0 || height <= 0) return;
    const zor_video::Target R = zor_video::BitmapTarget(t);
    if (!R.visible()) return;
    const int64_t z = zoom;
    int64_t X = position.x - (int64_t(hotX) * 65536) / z + R.offX;
    int64_t Y = position.y - (int64_t(hotY) * 65536) / z + R.offY;
    if (X + (int64_t(width) * 65536) / z < R.left || X >= R.right) return;
    int64_t sy = 0, sx0 = 0;
    if (Y < R.top) {
        sy = (R.top - Y) * z;
        Y = R.top;
    }
    if (X < R.left) {
        sx0 = (R.left - X) * z;
        X = R.left;
    }
    const int64_t rowsEnd = int64_t(height) << 16;
    if (sy >= rowsEnd || Y >= R.bottom) return;

    // The line index, when there is one for every row.
    const uint16_t* index = nullptr;
    if (attachmentKind() == LineIndex) {
        const void* p = ZORMemHandles::GetPtr(attachment);
        if (p && ZORMem::GetPtrSize(p) >= unsigned(height) * 4u)
            index = static_cast<const uint16_t*>(p);
    }
    const uint8_t* src = pixels();
    uint8_t* dstRow = R.row(Y);
    const int64_t fullLim = int64_t(width) << 16;

    // Destination pixel i of a row reads source column (sx0 + i * zoom) >> 16 while that is
    // below the row's limit and the pixel lies left of the region's right edge. Every row
    // starts at sx0, so the columns are listed once; a row is gathered into `line` (once
    // for all the destination rows that show it) and copied with the transparent kernel.
    const int64_t reach = (fullLim - sx0 + z - 1) / z;
    const int n = int(reach < R.right - X ? reach : R.right - X);
    auto PixelsBefore = [&](int64_t limit) { // count of i >= 0 with sx0 + i * z < limit
        return limit <= sx0 ? int64_t(0) : (limit - sx0 + z - 1) / z;
    };
#if ZOR_ZOOM_X86
    static const int widest = PlanBlockWidth();
    const int blockWidth = widest == 32 && n < 32 ? 16 : widest;
    if (blockWidth && n >= blockWidth && n <= zor_zoom::PlanColumns) {
        zor_zoom::Plan plan;
        if (zor_zoom::MakePlan(sx0, z, n, blockWidth, plan)) {
            // The loads of a row read up to plan.readEnd columns from its start: a row near
            // the end of the pixels, where that would pass the last byte, is read from a copy
            // padded with zeros (pixel by pixel when the copy would be too long).
            const int64_t total = int64_t(width) * height;
            uint8_t padded[1024];
            int first = 0, end = n;
            for (; sy < rowsEnd && Y < R.bottom; ++Y, sy += z, dstRow += R.stride) {
                const int64_t r = sy >> 16;
                const uint8_t* row = src + r * width;
                if (index) {
                    first = int(std::min<int64_t>(PixelsBefore(int64_t(index[2 * r]) << 16), n));
                    end = int(std::min<int64_t>(
                        PixelsBefore(int64_t(width - index[2 * r + 1]) << 16), n));
                }
                if (end <= first) continue;
                if (r * width + plan.readEnd > total) {
                    if (plan.readEnd > int64_t(sizeof padded)) {
                        zor_zoom::RowScalar(dstRow + X, row, sx0, z, first, end);
                        continue;
                    }
                    std::memcpy(padded, row, size_t(width));
                    std::memset(padded + width, 0, size_t(plan.readEnd - width));
                    row = padded;
                }
                if (blockWidth == 32)
                    zor_zoom::Row32(dstRow + X, row, plan, first, end);
                else
                    zor_zoom::Row16(dstRow + X, row, plan, first, end);
            }
            return;
        }
    }
#endif
    if (n <= TableColumns) {
        int32_t columns[TableColumns];
        uint8_t line[TableColumns];
        for (int i = 0; i < n; ++i)
            columns[i] = int32_t((sx0 + i * z) >> 16);
        int64_t shown = -1;
        int first = 0, end = n;
        for (; sy < rowsEnd && Y < R.bottom; ++Y, sy += z, dstRow += R.stride) {
            const int64_t r = sy >> 16;
            if (r != shown) {
                shown = r;
                const uint8_t* row = src + r * width;
                if (index) {
                    // Skip the transparent lead-in and stop at the trailing margin.
                    first = int(std::min<int64_t>(PixelsBefore(int64_t(index[2 * r]) << 16), n));
                    end = int(std::min<int64_t>(
                        PixelsBefore(int64_t(width - index[2 * r + 1]) << 16), n));
                }
                for (int i = first; i < end; ++i)
                    line[i] = row[columns[i]];
            }
            if (end > first)
                zor_video::CopyRowTransparent(dstRow + X + first, line + first, end - first);
        }
        return;
    }

    // Rows wider than the table: step through each row.
    for (; sy < rowsEnd && Y < R.bottom; ++Y, sy += z, dstRow += R.stride) {
        const int64_t r = sy >> 16;
        const uint8_t* row = src + r * width;
        int64_t lim = fullLim, sx = sx0, dx = X;
        if (index) {
            lim = int64_t(width - index[2 * r + 1]) << 16;
            const int64_t k = PixelsBefore(int64_t(index[2 * r]) << 16);
            sx += k * z;
            dx += k;
        }
        for (uint8_t* d = dstRow + dx; sx < lim && dx < R.right; sx += z, ++dx, ++d) {
            const uint8_t v = row[sx >> 16];
            if (v) *d = v;
        }
    }
}
