// ZORBitmap: the engine's image, one handle block holding the 20-byte Bitmap header and
// the pixels. HClass<ZORBitmap> and HClass<Bitmap> designate the same block. The Screen
// bitmap's pixel area is the frame.
#pragma once
#include <cstdint>
#include <zor/export.h>
#include <zor/frame.h>
#include <zor/handles.h>
#include <zor/vector2.h>

class ZORFile;

class ZOR_GRAF_API ZORBitmap : public Bitmap {
  public:
    // The screen bitmap; its pixels are the frame at videoMemory.
    static HClass<ZORBitmap> Screen;

    // A bitmap of width x height (pixels not initialised), reusing the block of `reuse`
    // when it designates one (its attachment is released). Tag "ZORBitmap::Create".
    static HClass<ZORBitmap> Create(int width, int height, HClass<ZORBitmap> reuse);
    // The engine's own bitmap format from the file's current position.
    static HClass<ZORBitmap> LoadZORBitmap(ZORFile& file);

    // Releases the attachment: every clip region of a stack, or the attached block.
    void releaseAttachment();
    // Further members: bitmaps.
};
static_assert(sizeof(ZORBitmap) == 20, "ZORBitmap is the Bitmap header");
