// Drawing primitives into the Screen bitmap through its top clip region: pixels, runs,
// lines, bars, outlines, bevelled boxes, their exclusive-or twins, and ZORSmartLine, a line
// that keeps the pixels it covers so that it can be erased exactly.
//
// Coordinates are relative to the clip region's origin: a caller's (x, y) is the frame point
// (x + originX + left, y + originY + top). Everything is cut to the clip region (and to the
// frame), except clrScreen, which fills the whole frame.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <zor/export.h>
#include <zor/handles.h>

// Start of the next putLineTo, and the colour of putLineTo and the polygon fills.
extern ZOR_GRAF_API int32_t currentXPos;        // 0 at load
extern ZOR_GRAF_API int32_t currentYPos;        // 0 at load
extern ZOR_GRAF_API unsigned char defaultColor; // 31 at load

ZOR_GRAF_API void clrScreen(unsigned char colour);
ZOR_GRAF_API void putPixel(int x, int y, unsigned char colour);
// The pixel's colour when visible, else 0.
ZOR_GRAF_API unsigned char getPixel(int x, int y);
ZOR_GRAF_API void putHLine(int x, int y, int length, unsigned char colour);
ZOR_GRAF_API void putVLine(int x, int y, int length, unsigned char colour);
// Both end points included.
ZOR_GRAF_API void putLine(int x0, int y0, int x1, int y1, unsigned char colour);
// putLine from (currentXPos, currentYPos) in defaultColor, then moves the position to (x, y).
ZOR_GRAF_API void putLineTo(int x, int y);
ZOR_GRAF_API void putBar(int x, int y, int w, int h, unsigned char colour);
// One-pixel outline; negative sizes extend left of x / above y; no pixel is drawn twice.
ZOR_GRAF_API void putRectangle(int x, int y, int w, int h, unsigned char colour);
// Interface box in the fixed colours 24 (face), 31 (lit edges) and 8 (shadowed edges):
// style 0 raised, 1 sunken, 2 raised with a double edge, 3 flat and sunk; others draw nothing.
ZOR_GRAF_API void putBox(int x, int y, int w, int h, unsigned char style);
// The same pixels as the plain forms, each replaced by pixel XOR colour.
ZOR_GRAF_API void putXorHLine(int x, int y, int length, unsigned char colour);
ZOR_GRAF_API void putXorVLine(int x, int y, int length, unsigned char colour);
ZOR_GRAF_API void putXorBar(int x, int y, int w, int h, unsigned char colour);
ZOR_GRAF_API void putXorRectangle(int x, int y, int w, int h, unsigned char colour);

// A rubber-band line: draw saves every pixel it overwrites (in drawing order) in an
// engine-heap buffer ("ZORSmartLine buffer"); erase puts them back along the same path,
// which needs the clip region that was in force at draw.
class ZOR_GRAF_API ZORSmartLine {
  public:
    HSimple<unsigned char> buffer; // null handle when none
    int32_t from[2] = {0, 0};      // start point of the last draw, caller coordinates
    int32_t to[2] = {0, 0};        // end point of the last draw
    signed char drawn = 0;         // -1 between draw and erase/free

    ZORSmartLine() = default;
    // The buffer is the object's own: releasing it here leaves the frame as it is.
    ~ZORSmartLine() { free(); }
    ZORSmartLine(const ZORSmartLine&) = delete;
    ZORSmartLine& operator=(const ZORSmartLine&) = delete;

    void draw(int x0, int y0, int x1, int y1, unsigned char colour);
    void erase();
    // Frees the buffer; the frame is not touched.
    void free();
    void printOn(std::ostream& os) const;
};
