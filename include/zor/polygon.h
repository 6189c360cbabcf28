// Convex polygons: edge scanners that write one side of each row's span into the span
// table polyBuffer (and shades into gouraudBuffer), a whole-polygon scanner, the clipping
// scanners for clockwise and counter-clockwise vertex order, and the span fillers (flat in
// defaultColor, and Gouraud-shaded with two dithers).
//
// After scanPoly the spans are inclusive ranges in the caller's coordinates; after the
// clipping scanners they are half-open frame column ranges of the frame rows polyMinY ..
// polyMaxY. The fillers write only inside the Screen's clip region, whatever the spans and
// the globals hold.
#pragma once
#include <cstdint>
#include <zor/export.h>
#include <zor/frame.h>

// A polygon: a vertex count n, then n vertices (x, y) in caller coordinates, listed around
// the polygon (convex, so that each row holds one span). The vertices follow the count
// directly; PolyOf<N> is a ready-made record for N vertices.
struct Poly {
    uint32_t n;
    // The i-th vertex, right after the count.
    Point& vertex(uint32_t i) {
        return reinterpret_cast<Point*>(reinterpret_cast<char*>(this) + 4)[i];
    }
    const Point& vertex(uint32_t i) const {
        return reinterpret_cast<const Point*>(reinterpret_cast<const char*>(this) + 4)[i];
    }
};
static_assert(sizeof(Poly) == 4, "the vertices follow the count");

template <uint32_t N> struct PolyOf {
    uint32_t n = N;
    Point v[N];
    Poly* poly() { return reinterpret_cast<Poly*>(this); }
};

// Span tables have this many entries (6144 bytes).
constexpr int PolyBufferEntries = 768;

// The polygon globals (see the functions for what each one holds when).
extern ZOR_GRAF_API int32_t polyMinY;
extern ZOR_GRAF_API int32_t polyMaxY;
extern ZOR_GRAF_API int32_t polyHeight;
extern ZOR_GRAF_API int32_t polyStartIndex;
extern ZOR_GRAF_API int32_t polyStopIndex; // -1 at load and when nothing is visible
extern ZOR_GRAF_API int32_t polyMinX;      // exported for the game; not written here
extern ZOR_GRAF_API int32_t polyMaxX;

// Walks one edge and stores, for each relative row y with polyStartIndex <= y <=
// polyStopIndex, the x at which the edge enters the row into entry y - polyStartIndex:
// side 0 the first value, side 1 the second. Entries past 767 are never written.
ZOR_GRAF_API void scanSide(int x0, int y0, int x1, int y1, unsigned char side);
// The same, also storing a shade interpolated from c0 to c1 into gouraudBuffer.
ZOR_GRAF_API void scanSideGouraud(int x0, int y0, int c0, int x1, int y1, int c1,
                                  unsigned char side);
// All edges, unclipped, relative to the top vertex; polyHeight is one less than the rows.
ZOR_GRAF_API void scanPoly(Poly* poly);
// Clip to the region's rows, scan, and clip the spans to its columns.
ZOR_GRAF_API void clipPolyClockwise(Poly* poly);
ZOR_GRAF_API void clipPolyCounterClockwise(Poly* poly);
// Fill the spans in defaultColor; a span ending left of its start prints "Wrong Direction."
// and stops the fill.
ZOR_GRAF_API void fillPoly();
// Fill the spans with the shades of gouraudBuffer (16.16 offsets on defaultColor).
ZOR_GRAF_API void fillPolyGouraud();
ZOR_GRAF_API void fillPolyGouraudEnh();
ZOR_GRAF_API void putPolyClockwise(Poly* poly);
ZOR_GRAF_API void putPolyCounterClockwise(Poly* poly);
