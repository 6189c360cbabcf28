// The span fillers: flat in defaultColor (and the clip-then-fill pair putPolyClockwise /
// putPolyCounterClockwise), Gouraud-shaded with the two-level and the finer dither.
//
// The spans are frame column ranges of the rows polyMinY + i. Whatever the span table and
// the globals hold, a filler reads at most PolyBufferEntries entries and writes only the
// part of a span inside the clip region; a shaded span cut on the left starts with the
// shade it would have reached there.
#include "draw_internal.h"
#include "polygon_internal.h"
#include <cstdio>
#include <zor/draw.h>
#include <zor/polygon.h>

using namespace zor_draw;
using namespace zor_poly;

namespace {

int64_t spanCount() {
    return polyHeight < PolyBufferEntries ? polyHeight : PolyBufferEntries;
}

// Two-level dither: one more when bit 15 of the shade is set and the pixel's column parity
// differs from the span's row parity. `odd` is that difference for the first pixel.
void shadeSpan(uint8_t* p, int64_t n, uint32_t c, uint32_t dc, unsigned odd, uint8_t base) {
    for (int64_t k = 0; k < n; ++k) {
        const unsigned d = (c >> 15) & (odd ^ unsigned(k)) & 1u;
        p[k] = uint8_t(base + (c >> 16) + d);
        c += dc;
    }
}

// The finer dither, by the parity p of the pixel within its span (`first` that of the
// first pixel written) and q of the span's row, with h = bit 15 and g = bit 13 of the shade:
// + ((p ^ q) & h) | (!p & g & q), - (!g & !q & p). For an even row that is p ? h + g - 1 : 0,
// for an odd row p ? 0 : (h | g).
void shadeSpanEnh(uint8_t* p, int64_t n, uint32_t c, uint32_t dc, unsigned first, bool oddRow,
                  uint8_t base) {
    if (!oddRow) {
        for (int64_t k = 0; k < n; ++k) {
            const unsigned odd = (first ^ unsigned(k)) & 1u;
            const unsigned hg = ((c >> 15) & 1u) + ((c >> 13) & 1u); // h + g
            p[k] = uint8_t(base + (c >> 16) + (odd ? hg - 1u : 0u));
            c += dc;
        }
    } else {
        for (int64_t k = 0; k < n; ++k) {
            const unsigned even = ~(first ^ unsigned(k)) & 1u;
            const unsigned hg = ((c >> 15) | (c >> 13)) & 1u; // h | g
            p[k] = uint8_t(base + (c >> 16) + (even & hg));
            c += dc;
        }
    }
}

template <bool Enh> void fillShaded() {
    const Point* spans = spanTable();
    const Point* shades = shadeTable();
    const DrawTarget t = screenTarget();
    if (!spans || !shades || !t.visible()) return;
    const uint8_t base = defaultColor;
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
        const uint32_t dc = uint32_t(uint64_t((int64_t(shades[i].y) - c0) / n));
        const uint32_t c = uint32_t(c0) + uint32_t(uint64_t(a - first)) * dc;
        if (Enh)
            shadeSpanEnh(t.at(a, row), b - a, c, dc, unsigned(a - first) & 1u, (i & 1) != 0, base);
        else
            shadeSpan(t.at(a, row), b - a, c, dc, unsigned(a ^ i) & 1u, base);
    }
}

} // namespace

ZOR_GRAF_API void fillPoly() {
    const Point* spans = spanTable();
    if (!spans) return;
    const DrawTarget t = screenTarget();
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
