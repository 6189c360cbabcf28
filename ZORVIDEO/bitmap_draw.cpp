// Bitmaps: copies to and from the frame (putImage, putLetter, getImage, PutAggregate),
// drawing into another bitmap (put) and the per-row transparency index.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zor/bitmap.h>
#include <zor/mem.h>
#include <zor/video.h>

#include "bitmap_rows.h"

using zor_video::Span;
using zor_video::Target;

namespace {

// Copies the visible part of a source rectangle into the frame. `rows` source rows of
// `width` bytes start at `src`; kind: 0 opaque, 1 transparent, 2 tinted.
void ToFrame(int x, int y, int width, int rows, const uint8_t* src, int kind, uint8_t colour) {
    const Target f = zor_video::FrameTarget();
    Span s;
    if (!zor_video::ClipRect(f, x, y, width, rows, s)) return;
    const int n = s.x1 - s.x0;
    // First visible pixel of the source; rows lie `width` bytes apart, so a span with srcY 2 and
    // srcX 3 in a source 10 wide starts at byte 23. The product is taken in 64 bits so that it
    // cannot overflow an int.
    const uint8_t* from = src + int64_t(s.srcY) * width + s.srcX;
    if (kind == 0) {
        // One block when whole frame rows are copied from whole bitmap rows.
        if (s.x0 == 0 && s.srcX == 0 && width == f.stride && n == f.stride) {
            // One memcpy can cover all rows only because both sides have the same row pitch and no
            // bytes lie between one row's end and the next row's start.
            std::memcpy(f.row(s.y0), from, size_t(n) * size_t(s.y1 - s.y0));
            return;
        }
        for (int py = s.y0; py < s.y1; ++py, from += width)
            std::memcpy(f.at(s.x0, py), from, size_t(n));
    } else {
        // Transparent copies are tinted copies in colour 1.
        const uint8_t c = kind == 1 ? 1 : colour;
        // Spans narrower than 16 pixels are handed over as a whole rectangle, along with the ends
        // of the complete source and of the frame, not just of the visible part. Wider ones go row
        // by row.
        if (n < 16) {
            const uint8_t* end = src + int64_t(width) * rows;
            const uint8_t* frameEnd = f.row(f.height);
            zor_video::CopyRectTinted(f.at(s.x0, s.y0), int(f.stride), from, width, n, s.y1 - s.y0,
                                      c, end, frameEnd);
        } else if (kind == 1) {
            for (int py = s.y0; py < s.y1; ++py, from += width)
                zor_video::CopyRowTransparent(f.at(s.x0, py), from, n);
        } else {
            for (int py = s.y0; py < s.y1; ++py, from += width)
                zor_video::CopyRowTinted(f.at(s.x0, py), from, n, c);
        }
    }
}

} // namespace

// Places the bitmap so that its hot spot lands on (x, y). Copies are transparent unless bit 2 of
// `flags` asks for an opaque one; put and PutAggregate work the other way round, opaque unless bit
// 1 is set.
void putImage(int x, int y, HClass<Bitmap> bitmap, unsigned char flags) {
    const Bitmap* b = bitmap.getPtr();
    if (!b) return;
    ToFrame(int(int64_t(x) - b->hotX), int(int64_t(y) - b->hotY), b->width, b->height, b->pixels(),
            (flags & 2) ? 0 : 1, 0);
}

// Unlike putImage, ignores the hot spot: (x, y) is the glyph's top left corner.
void putLetter(int x, int y, HClass<Bitmap> glyph, unsigned char colour) {
    const Bitmap* b = glyph.getPtr();
    if (!b) return;
    ToFrame(x, y, b->width, b->height, b->pixels(), 2, colour);
}

// Captures a frame rectangle. `reuse` is kept when its pixel count equals w * h; otherwise it is
// freed and a new bitmap made, so callers must go on with the returned handle. A negative size
// returns an empty handle and leaves `reuse` alone.
HClass<Bitmap> getImage(int x, int y, int w, int h, HClass<Bitmap> reuse) {
    if (w < 0 || h < 0) return HClass<Bitmap>();
    Bitmap* b = reuse.getPtr();
    if (b && int64_t(b->width) * b->height != int64_t(w) * h) {
        // The attachment is released first, while the bitmap that refers to it still exists.
        static_cast<ZORBitmap*>(b)->releaseAttachment();
        ZORMemHandles::FreePtr(reuse.h);
        ZORMemHandles::RemoveHandle(reuse.h);
        b = nullptr;
    }
    if (!b) {
        const uint64_t pixels = uint64_t(w) * uint64_t(h);
        // Keeps the byte count below within an unsigned. A `reuse` of another size is already gone
        // when this refuses.
        if (pixels > (uint64_t(1) << 30) - 64) return HClass<Bitmap>();
        reuse = HClass<Bitmap>();
        ZORMemHandles::MallocPtr(reuse.h, unsigned(pixels) + 20);
        b = reuse.getPtr();
        if (!b) return reuse;
        ZORMem::SetPtrData(b, "ZORBitmap (getImage)");
        // The block comes from a plain allocation, so each header field has to be set here.
        b->width = w;
        b->height = h;
        b->hotX = b->hotY = 0;
        b->flags = widthShift(w);
        b->attachment = ZORMemHandles::Null;
    }
    const Target f = zor_video::FrameTarget();
    Span s;
    // Only the part inside the frame is copied; pixels of the result that fall outside it are not
    // written.
    if (!zor_video::ClipRect(f, x, y, w, h, s)) return reuse;
    uint8_t* to = b->pixels() + int64_t(s.srcY) * w + s.srcX;
    for (int py = s.y0; py < s.y1; ++py, to += w)
        std::memcpy(to, f.at(s.x0, py), size_t(s.x1 - s.x0));
    return reuse;
}

void ZORBitmap::put(const ZORVector2& position, unsigned char flags,
                    HClass<ZORBitmap> target) const {
    Bitmap* t = target.getPtr();
    if (!t) return;
    const Target c = zor_video::BitmapTarget(t);
    Span s;
    if (!zor_video::ClipRect(c, int(int64_t(position.x) - hotX), int(int64_t(position.y) - hotY),
                             width, height, s))
        return;
    const int n = s.x1 - s.x0;
    const uint8_t* from = pixels() + int64_t(s.srcY) * width + s.srcX;
    uint8_t* to = c.at(s.x0, s.y0);
    for (int py = s.y0; py < s.y1; ++py, from += width, to += c.stride) {
        // Source and target rows can overlap when a bitmap is drawn into itself, which memmove
        // allows and memcpy does not.
        if (flags & 1)
            zor_video::CopyRowTransparent(to, from, n);
        else
            std::memmove(to, from, size_t(n));
    }
}

void ZORBitmap::PutAggregate(int x, int y, int offset, int rows, HClass<Bitmap> strip,
                             unsigned char flags) {
    const Bitmap* b = strip.getPtr();
    if (!b || offset < 0 || rows <= 0 || b->width <= 0) return;
    // Only rows that lie within the strip are drawn.
    const int64_t area = int64_t(b->width) * b->height;
    if (offset > area) return;
    // `offset` counts pixels, not rows. In a strip 10 wide and 30 high, offset 250 leaves (300 -
    // 250) / 10 = 5 rows, so a request for 8 draws 5.
    rows = int(std::min<int64_t>(rows, (area - offset) / b->width));
    ToFrame(int(int64_t(x) - b->hotX), int(int64_t(y) - b->hotY), b->width, rows,
            b->pixels() + offset, (flags & 1) ? 1 : 0, 0);
}

// Stores two 16-bit counts per row, the zero pixels at its left end and at its right end: 0 0 5 0
// 7 0 gives 2 and 1. An earlier attachment is dropped first, so a failed allocation leaves the
// bitmap without an index.
void ZORBitmap::createLineIndexes() {
    releaseAttachment();
    const int h = height > 0 ? height : 0;
    uint16_t* index = static_cast<uint16_t*>(ZORMEMTmp::Malloc(h > 0 ? unsigned(h) * 4u : 4u));
    if (!index) return;
    const uint8_t* row = pixels();
    for (int r = 0; r < h; ++r, row += width) {
        int lead = 0, trail = 0;
        while (lead < width && row[lead] == 0)
            ++lead;
        if (lead == width) {
            // A row of zeros counts wholly as trailing.
            index[2 * r] = 0;
            index[2 * r + 1] = uint16_t(width);
            continue;
        }
        // Needs no bound: the row is known to hold a non-zero pixel, which stops the scan.
        while (row[width - 1 - trail] == 0)
            ++trail;
        index[2 * r] = uint16_t(lead);
        index[2 * r + 1] = uint16_t(trail);
    }
    attachment = ZORMemHandles::AddPtr(index);
    setAttachmentKind(LineIndex);
}
