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

    // Opens `name` through the archive library (else from disk: `directory` followed
    // directly by `name`, then `name`) and reads it. type 0: a ".bmp" extension (any case)
    // reads a Windows BMP, anything else the own format; 1 own format; 2 BMP; other values
    // try BMP, then the own format from the start of the file.
    static HClass<ZORBitmap> Load(const char* name, const char* directory, unsigned char type);
    // Reads an open file by type (0 here: BMP, then the own format).
    static HClass<ZORBitmap> Load(ZORFile& file, unsigned char type);
    // An uncompressed 8-bit Windows BMP with a 40-byte header and 256 colours; the colour
    // table becomes the bitmap's own palette (attachment kind 2, 6-bit components).
    static HClass<ZORBitmap> LoadWinBmp30(ZORFile& file);

    // Replaces the attachment by a line index: per row the number of transparent pixels
    // before the first and after the last opaque one ((0, width) for an empty row).
    void createLineIndexes();
    // Draws this bitmap at position - hot spot into `target`, clipped to the target's top
    // clip region (or the whole target). flags bit 0: transparent copy.
    void put(const ZORVector2& position, unsigned char flags, HClass<ZORBitmap> target) const;
    // Draws this bitmap transparently, scaled: the source advances zoom / 65536 pixels per
    // destination pixel (0x10000 is put(position, 1, Screen)).
    void zoom(const ZORVector2& position, unsigned zoom, HClass<ZORBitmap> target) const;
    // Draws `rows` rows of an image strip from byte `offset` of its pixels at (x - hotX,
    // y - hotY) into the frame; flags bit 0: transparent copy.
    static void PutAggregate(int x, int y, int offset, int rows, HClass<Bitmap> strip,
                             unsigned char flags);
    // The same band of rows, drawn with bmpZoomImage (x, y, band, zoom) through a temporary
    // bitmap with the strip's width, hot spot and width shift.
    static void PutAggregateScale(int x, int y, int offset, int rows, HClass<Bitmap> strip,
                                  int zoom);
};
static_assert(sizeof(ZORBitmap) == 20, "ZORBitmap is the Bitmap header");

// Frame copies in the coordinates of the Screen's top clip region.
// The bitmap at (x - hotX, y - hotY); flags bit 1 (2): opaque, else colour 0 transparent.
ZOR_GRAF_API void putImage(int x, int y, HClass<Bitmap> bitmap, unsigned char flags);
// A glyph at (x, y) (no hot spot): every non-zero value v is drawn as colour + v - 1.
ZOR_GRAF_API void putLetter(int x, int y, HClass<Bitmap> glyph, unsigned char colour);
// Copies the frame rectangle (x, y, w, h) into a bitmap: `reuse` when it has w x h pixels
// (header kept), else a new one (reuse is freed). Pixels outside the clip region are left.
ZOR_GRAF_API HClass<Bitmap> getImage(int x, int y, int w, int h, HClass<Bitmap> reuse);
