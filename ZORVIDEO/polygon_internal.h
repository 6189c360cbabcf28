// The polygon scanners as the rest of the graphics library uses them (the rotation and
// texture blitters fill the span table with the clipping scanners and read it back).
#pragma once
#include <cstdint>
#include <zor/frame.h>
#include <zor/polygon.h>

namespace zor_poly {

// The span and shade tables, PolyBufferEntries entries each; null when not allocated.
Point* spanTable();
Point* shadeTable();

// One edge: relative rows lo .. hi are written into entries row - lo, and never an entry
// past PolyBufferEntries - 1. The first value of an entry is side 0 (x), the second side 1
// (y). Coordinates are 64-bit so that rows relative to a far vertex stay exact.
void scanEdge(Point* spans, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int side, int64_t lo,
              int64_t hi);
// The same with the shades c0 .. c1 stored into the parallel shade table.
void scanEdgeGouraud(Point* spans, Point* shades, int64_t x0, int64_t y0, int32_t c0, int64_t x1,
                     int64_t y1, int32_t c1, int side, int64_t lo, int64_t hi);

// clipPolyClockwise (clockwise true) or clipPolyCounterClockwise: the globals and the
// span table as those leave them; false when nothing is visible (polyStopIndex = -1).
bool clipPoly(const Poly* poly, bool clockwise);

} // namespace zor_poly
