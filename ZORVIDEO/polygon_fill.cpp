// The span fillers: flat in defaultColor (and the clip-then-fill pair putPolyClockwise /
// putPolyCounterClockwise), Gouraud-shaded with the two-level and the finer dither.
//
// The spans are frame column ranges of the rows polyMinY + i. Whatever the span table and
// the globals hold, a filler reads at most PolyBufferEntries entries and writes only the
// part of a span inside the clip region; a shaded span cut on the left starts with the
// shade it would have reached there.
#include "draw_internal.h"
#include "polygon_internal.h"
#include "shade_span.h"
#include <climits>
#include <cstdio>
#include <zor/draw.h>
#include <zor/polygon.h>

using namespace zor_draw;
using namespace zor_poly;
using namespace zor_shade;

namespace {

int64_t spanCount() {
    return polyHeight < PolyBufferEntries ? polyHeight : PolyBufferEntries;
}

template <bool Enh> void fillShaded() {
    const Point* spans = spanTable();
    const Point* shades = shadeTable();
    const Target t = zor_video::ScreenTarget();
    if (!spans || !shades || !t.visible()) return;
    const uint32_t base16 = uint32_t(defaultColor) << 16;
    const SpanKernel even = Enh ? spanKernel<EnhEven>() : spanKernel<Plain>();
    const SpanKernel odd = Enh ? spanKernel<EnhOdd>() : even;
    const int64_t rows = spanCount();
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t first = spans[i].x, second = spans[i].y, n = second - first;
        if (n <= 0) continue;
        const int64_t row = int64_t(polyMinY) + i;
        if (!t.rowVisible(row)) continue;
        const int64_t a = first > t.left ? first : t.left;
        const int64_t b = second < t.right ? second : t.right;
        if (a >= b) continue;
        const int32_t c0 = int32_t(uint32_t(shades[i].x) + 0x8000u);
        const int64_t num = int64_t(shades[i].y) - c0;
        // The quotient in 32 bits where both fit (the usual case: a far quicker division).
        const uint32_t dc = (num == int32_t(num) && n <= INT32_MAX)
                                ? uint32_t(int32_t(num) / int32_t(n))
                                : uint32_t(uint64_t(num / n));
        const uint32_t c = uint32_t(c0) + uint32_t(uint64_t(a - first)) * dc + base16;
        // The two-level dither's parity is the pixel's column against the row's; the finer
        // one's the pixel's place in its span.
        const unsigned par = Enh ? unsigned(a - first) & 1u : unsigned(a ^ i) & 1u;
        ((i & 1) ? odd : even)(t.at(a, row), b - a, c, dc, par);
    }
}

} // namespace

ZOR_GRAF_API void fillPoly() {
    const Point* spans = spanTable();
    if (!spans) return;
    const Target t = zor_video::ScreenTarget();
    const uint8_t colour = defaultColor;
    const int64_t rows = spanCount();
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t first = spans[i].x, second = spans[i].y;
        if (second == first) continue;
        if (second < first) {
            std::puts("Wrong Direction.");
            std::fflush(stdout);
            return;
        }
        const int64_t row = int64_t(polyMinY) + i;
        if (!t.visible() || !t.rowVisible(row)) continue;
        const int64_t a = first > t.left ? first : t.left;
        const int64_t b = second < t.right ? second : t.right;
        if (a < b) fillRow(t.at(a, row), b - a, colour);
    }
}

ZOR_GRAF_API void fillPolyGouraud() {
    fillShaded<false>();
}

ZOR_GRAF_API void fillPolyGouraudEnh() {
    fillShaded<true>();
}

ZOR_GRAF_API void putPolyClockwise(Poly* poly) {
    clipPoly(poly, true);
    fillPoly();
}

ZOR_GRAF_API void putPolyCounterClockwise(Poly* poly) {
    clipPoly(poly, false);
    fillPoly();
}
