// The blitters' common ground: reading a source bitmap and the frame, the kernel choice, and
// the axis-aligned drawer of the zoom and scale members (a table of source offsets per
// destination column, one gathered line per source row, then the pixel operation).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zor/mem.h>

#include "bitmap_rows.h"
#include "blit_internal.h"
#include "zoom_row.h"

namespace zor_blit {

namespace {

bool& VectorChosen() {
    static bool on = true;
    return on;
}

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// Destination columns handled per pass (the offset table and the gathered line live on the
// stack); wider rectangles take several passes.
constexpr int Chunk = 2048;

// A transparent copy of the gathered bytes base[off[i]] straight into the row, eight at a
// time: the bytes are assembled in a register, and the frame keeps the bytes where they are
// 0 (a byte is non-zero when its low seven bits, plus 0x7F, or its top bit carry into bit 7).
void GatherTransparent(uint8_t* d, const uint8_t* base, const uint32_t* off, int n) {
    constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w = 0;
        for (int k = 0; k < 8; ++k)
            w |= uint64_t(base[off[i + k]]) << (8 * k);
        if (w == 0) continue;
        const uint64_t nonZero = ((((w & Low7) + Low7) | w) & ~Low7) >> 7;
        const uint64_t keep = nonZero * 0xFF;
        uint64_t old;
        std::memcpy(&old, d + i, 8);
        const uint64_t out = (w & keep) | (old & ~keep);
        std::memcpy(d + i, &out, 8);
    }
    for (; i < n; ++i)
        if (const uint8_t v = base[off[i]]) d[i] = v;
}

#if ZOR_ZOOM_X86
// The transparent copy of rows j = 0 .. rows - 1 (source position q0 + j * dq) through a
// column plan, into the frame from d on, one stride a row. A row whose loads would pass the
// source's last byte is read from a copy padded with zeros, or stepped through when that
// copy would be too long.
template <int BlockWidth>
__attribute__((target("avx2"))) void
PlannedRows(const Source& s, uint8_t* d, int64_t stride, int64_t q0, int64_t dq, int64_t rows,
            const zor_zoom::Plan& plan, int64_t p0, int64_t dp, int n) {
    const int64_t total = s.width * s.height;
    uint8_t padded[1024];
    int64_t q = q0;
    for (int64_t j = 0; j < rows; ++j, q += dq, d += stride) {
        const int64_t start = s.rowOffset(q >> 16);
        const uint8_t* row = s.pixels + start;
        if (start + plan.readEnd > total) {
            if (plan.readEnd > int64_t(sizeof padded)) {
                zor_zoom::RowScalar(d, row, p0, dp, 0, n);
                continue;
            }
            std::memcpy(padded, row, size_t(total - start));
            std::memset(padded + (total - start), 0, size_t(plan.readEnd - (total - start)));
            row = padded;
        }
        if (BlockWidth == 32)
            zor_zoom::Row32(d, row, plan, 0, n);
        else
            zor_zoom::Row16(d, row, plan, 0, n);
    }
}
#endif

} // namespace

bool UseAvx2() {
    return VectorChosen() && HasAvx2();
}

bool SourceOf(HClass<Bitmap> bitmap, Source& s) {
    const Bitmap* b = bitmap.getPtr();
    if (!b || b->width <= 0 || b->height <= 0) return false;
    const uint64_t need = uint64_t(Bitmap::HeaderSize) + uint64_t(b->width) * uint64_t(b->height);
    // A block smaller than its header says is never read past its end.
    const unsigned size = ZORMem::GetPtrSize(b);
    if (size != 0 && need > size) return false;
    if (need > (uint64_t(1) << 32)) return false;
    s.pixels = b->pixels();
    s.width = b->width;
    s.height = b->height;
    s.hotX = b->hotX;
    s.hotY = b->hotY;
    const unsigned shift = b->getWidthShift();
    s.shift = (shift != 0 && shift < 31 && (int64_t(1) << shift) == s.width) ? shift : 0;
    return true;
}

Run Place(const Axis& a, int64_t lo, int64_t hi) {
    Run r;
    if (a.dp == 0 || a.p0 < 0 || a.p0 >= a.limit || lo >= hi) return r;
    // Source positions inside [0, limit).
    int64_t count = a.dp > 0 ? (a.limit - a.p0 + a.dp - 1) / a.dp : a.p0 / -a.dp + 1;
    int64_t d0 = a.d0, p0 = a.p0;
    // Move the start into the clip range on its side; the far side ends the run.
    const int64_t skip = a.dir > 0 ? lo - d0 : d0 - (hi - 1);
    if (skip > 0) {
        if (skip >= count) return r;
        p0 += skip * a.dp;
        count -= skip;
        d0 = a.dir > 0 ? lo : hi - 1;
    }
    const int64_t room = a.dir > 0 ? hi - d0 : d0 - lo + 1;
    count = std::min(count, std::max<int64_t>(room, 0));
    if (count <= 0) return r;
    r.count = count;
    if (a.dir > 0) {
        r.start = d0;
        r.p0 = p0;
        r.dp = a.dp;
    } else {
        r.start = d0 - count + 1;
        r.p0 = p0 + (count - 1) * a.dp;
        r.dp = -a.dp;
    }
    return r;
}

void DrawAxes(const Source& s, const Target& f, const Run& x, const Run& y, bool turned,
              const PixelOp& op) {
    if (x.count <= 0 || y.count <= 0) return;
    uint32_t off[Chunk];
    uint8_t line[Chunk];
    for (int64_t c0 = 0; c0 < x.count; c0 += Chunk) {
        const int n = int(std::min<int64_t>(Chunk, x.count - c0));
        uint8_t* d = f.row(y.start) + x.start + c0;
#if ZOR_ZOOM_X86
        // Copies along source rows go through a plan of shuffled loads.
        if (op.kind == PixelOp::Copy && !turned && n >= 16 && UseAvx2()) {
            zor_zoom::Plan plan;
            const int width = n >= 32 ? 32 : 16;
            const int64_t p0 = x.p0 + c0 * x.dp;
            if (zor_zoom::MakePlan(p0, x.dp, n, width, plan)) {
                if (width == 32)
                    PlannedRows<32>(s, d, f.stride, y.p0, y.dp, y.count, plan, p0, x.dp, n);
                else
                    PlannedRows<16>(s, d, f.stride, y.p0, y.dp, y.count, plan, p0, x.dp, n);
                continue;
            }
        }
#endif
        // Source offsets of the pass's columns: the position advances by its step.
        int64_t p = x.p0 + c0 * x.dp;
        if (turned)
            for (int i = 0; i < n; ++i, p += x.dp)
                off[i] = uint32_t(s.rowOffset(p >> 16));
        else
            for (int i = 0; i < n; ++i, p += x.dp)
                off[i] = uint32_t(p >> 16);
        int64_t q = y.p0, shown = -1;
        for (int64_t j = 0; j < y.count; ++j, q += y.dp, d += f.stride) {
            const int64_t index = q >> 16;
            if (op.kind == PixelOp::Copy && index != shown &&
                (j + 1 == y.count || ((q + y.dp) >> 16) != index)) {
                // A source line shown on this row only goes straight into the frame.
                GatherTransparent(d, s.pixels + (turned ? index : s.rowOffset(index)), off, n);
                continue;
            }
            if (index != shown) { // a source line shown on several rows is gathered once
                shown = index;
                const uint8_t* base = s.pixels + (turned ? index : s.rowOffset(index));
                for (int i = 0; i < n; ++i)
                    line[i] = base[off[i]];
            }
            switch (op.kind) {
            case PixelOp::Copy:
                zor_video::CopyRowTransparent(d, line, n);
                break;
            case PixelOp::ShadeSource:
                for (int i = 0; i < n; ++i)
                    if (line[i]) d[i] = op.lut[line[i]];
                break;
            case PixelOp::ShadeFrame:
                for (int i = 0; i < n; ++i)
                    if (const uint8_t* t = op.shadeOf[line[i]]) d[i] = t[unsigned(d[i]) * 64u];
                break;
            }
        }
    }
}

} // namespace zor_blit

void bmpBlitUseVector(signed char on) {
    zor_blit::VectorChosen() = on != 0;
}
