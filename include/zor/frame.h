// The records every drawing family and every display driver share: the Bitmap header,
// the clip region ZORClipRgn, the width-shift rule, the video settings record handed to
// a driver's setVideoMode, and the drawing statistics. Nothing here refers to the
// library's globals, so a display driver can include it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <zor/export.h>
#include <zor/handles.h>
#include <zor/heap.h>

// A clip region: the rectangle [left, right) x [top, bottom) of a bitmap that may be
// drawn, and the origin that drawing operations add (together with left and top) to every
// coordinate. Regions of a bitmap form a stack through `previous` (a handle kept in a
// 32-bit slot, 0xFFFF for none). 28 bytes, one heap block per region ("ZORClipRgn").
//
// Every drawing call (primitives, lines, polygons, bitmaps, text, blitters, the shade
// members) draws through the top region of its target, cut to the target bitmap, so no
// region makes it write outside. A bitmap with no region left, the Screen included, is
// drawn whole, as if its region were the bitmap itself with origin (0, 0).
struct ZORClipRgn {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t originX;
    int32_t originY;
    uint32_t previous;
};
static_assert(sizeof(ZORClipRgn) == 28, "ZORClipRgn is 28 bytes");
static_assert(offsetof(ZORClipRgn, left) == 0 && offsetof(ZORClipRgn, top) == 4 &&
                  offsetof(ZORClipRgn, right) == 8 && offsetof(ZORClipRgn, bottom) == 12 &&
                  offsetof(ZORClipRgn, originX) == 16 && offsetof(ZORClipRgn, originY) == 20 &&
                  offsetof(ZORClipRgn, previous) == 24,
              "ZORClipRgn layout");

// log2(width) when width is a power of two, else 0; 31 for width 0.
inline unsigned char widthShift(int32_t width) {
    if (width == 0) return 31;
    uint32_t w = uint32_t(width);
    unsigned b = 31u - unsigned(__builtin_clz(w));
    return (w == (uint32_t(1) << b)) ? (unsigned char)b : 0;
}

// The 20-byte header of a bitmap block; the width x height pixel bytes follow it, row
// major, top row first. flags: bits 0-4 width shift, bits 5-7 the attachment kind
// (0 none, 1 clip-region stack, 2 palette, 3 line index).
struct Bitmap : ZORHeapObject {
    enum : unsigned char { NoAttachment = 0, ClipStack = 1, OwnPalette = 2, LineIndex = 3 };
    static constexpr unsigned HeaderSize = 20;

    int32_t width;
    int32_t height;
    int32_t hotX;
    int32_t hotY;
    uint16_t flags;
    uint16_t attachment;

    unsigned char getWidthShift() const { return (unsigned char)(flags & 0x1F); }
    void setWidthShift(unsigned char s) { flags = uint16_t((flags & ~0x1Fu) | (s & 0x1Fu)); }
    unsigned char attachmentKind() const { return (unsigned char)((flags >> 5) & 7); }
    void setAttachmentKind(unsigned char k) {
        flags = uint16_t((flags & ~0xE0u) | ((unsigned(k) & 7u) << 5));
    }
    // The pixel area right after the header.
    uint8_t* pixels() { return reinterpret_cast<uint8_t*>(this) + HeaderSize; }
    const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(this) + HeaderSize; }
    // The top clip region when the attachment is a clip-region stack, else null. The
    // address is valid until the next allocation.
    ZORClipRgn* clipRgn() const {
        if (attachmentKind() != ClipStack) return nullptr;
        return static_cast<ZORClipRgn*>(ZORMemHandles::GetPtr(attachment));
    }
};
static_assert(sizeof(Bitmap) == 20, "Bitmap header is 20 bytes");
static_assert(offsetof(Bitmap, width) == 0 && offsetof(Bitmap, height) == 4 &&
                  offsetof(Bitmap, hotX) == 8 && offsetof(Bitmap, hotY) == 12 &&
                  offsetof(Bitmap, flags) == 16 && offsetof(Bitmap, attachment) == 18,
              "Bitmap header layout");

// Filled by the game before ZORVideo::init; its address is the argument of the driver's
// setVideoMode. Its meaning is agreed between the game and the driver; the shipped
// drivers read their settings from tyr.ini and ignore it.
class VideoSettings {
  public:
    uint32_t mode = 0;
    uint8_t flags = 0;
};

// Counters of the blitters, copied out by ZORVideo::getStat in this order.
struct ZORVideoStatistics {
    uint32_t zoomCalls;
    uint32_t zoomSteps;
    uint32_t rotateCalls;
    uint32_t rotateSteps;
    uint32_t scaleCalls;
    uint32_t scaleSteps;
    uint32_t reserved;
    uint32_t sideFillSteps;
};
static_assert(sizeof(ZORVideoStatistics) == 32, "eight 32-bit counters");

// A polygon or span-table entry: two signed 32-bit values (x, y) or (first, second).
struct Point {
    int32_t x;
    int32_t y;
};
static_assert(sizeof(Point) == 8, "Point is two 32-bit values");
