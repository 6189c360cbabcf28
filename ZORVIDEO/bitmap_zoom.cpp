// Bitmaps: the transparent zoom by a 16.16 step, skipping the transparent margins of each
// row when the bitmap carries a line index.
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/mem.h>
#include <zor/video.h>

#include "bitmap_rows.h"

namespace {

// Destination columns a row spans at most before the column table falls back to stepping.
constexpr int TableColumns = 4096;

} // namespace

void ZORBitmap::zoom(const ZORVector2& position, unsigned zoom, HClass<ZORBitmap> target) const {
    if (zoom == 0x10000) {
        put(position, 1, Screen);
        return;
    }
    if (zoom == 0) return; // no step: the picture would be infinitely wide
    Bitmap* t = target.getPtr();
    if (!t || width <= 0 || height <= 0) return;
    const zor_video::Clip R = zor_video::TargetClip(t);
    const int64_t z = zoom;
    int64_t X = position.x - (int64_t(hotX) * 65536) / z + R.originX + R.left;
    int64_t Y = position.y - (int64_t(hotY) * 65536) / z + R.originY + R.top;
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
    uint8_t* dstRow = t->pixels() + Y * t->width;
    const int64_t fullLim = int64_t(width) << 16;

    // Without an index every row reads the same source columns: list them once.
    int32_t columns[TableColumns];
    int count = -1;
    if (!index) {
        count = 0;
        for (int64_t sx = sx0, dx = X; sx < fullLim && dx < R.right && count < TableColumns;
             sx += z, ++dx)
            columns[count++] = int32_t(sx >> 16);
        if (count == TableColumns) count = -1;
    }

    for (; sy < rowsEnd && Y < R.bottom; ++Y, sy += z, dstRow += t->width) {
        const int64_t r = sy >> 16;
        const uint8_t* row = src + r * width;
        uint8_t* d = dstRow + X;
        if (count >= 0) {
            for (int i = 0; i < count; ++i) {
                const uint8_t v = row[columns[i]];
                if (v) d[i] = v;
            }
            continue;
        }
        int64_t lim = fullLim, sx = sx0, dx = X;
        if (index) {
            lim = int64_t(width - index[2 * r + 1]) << 16;
            const int64_t lead = int64_t(index[2 * r]) << 16;
            if (lead > sx) {
                // Skip the transparent lead-in: the destination pixels whose source
                // column lies before the first opaque one.
                const int64_t k = (lead - sx + z - 1) / z;
                sx += k * z;
                dx += k;
            }
        }
        for (d = dstRow + dx; sx < lim && dx < R.right; sx += z, ++dx, ++d) {
            const uint8_t v = row[sx >> 16];
            if (v) *d = v;
        }
    }
}
