// Screen effects: fades to and from black timed on the platform clock, the screen shake,
// and the shaded bar and shaded image built on the shade rule.
#include <cstring>

#include <zor/bitmap.h>
#include <zor/video.h>

#include "draw_target.h"
#include "video_internal.h"
#include "zor_platform.h"

using zor_video::Video;

namespace {

// One step's wait: busy until `stepMs` have passed since `last` on the platform clock,
// then the elapsed milliseconds; `last` becomes the reading that ended the wait. A host
// (a browser page) gets its turns meanwhile, to show the steps.
int WaitStep(uint64_t& last, uint64_t frequency, int stepMs) {
    for (;;) {
        zor_platform::HostYieldWhileWaiting();
        const uint64_t now = zor_platform::Counter();
        const int elapsed = int32_t(int64_t(now - last) * 1000 / int64_t(frequency));
        if (elapsed >= stepMs) {
            last = now;
            return elapsed;
        }
    }
}

// palette minus `level` on every component, never below 0.
void Darken(uint8_t* out, const uint8_t* palette, int level) {
    for (int i = 0; i < 768; ++i)
        out[i] = uint8_t(palette[i] - (palette[i] < level ? palette[i] : level));
}

uint8_t* Row(int y) {
    return videoMemory + (ZORVideo::lineOff ? ZORVideo::lineOff[y] : y * scrWidth);
}

} // namespace

void ZORVideo::FadeOut(int milliseconds, HSimple<unsigned char> palette, int (*callback)(int)) {
    auto& d = Video().driver;
    if (!palette.getPtr() || !d.setPalette) return;
    const int stepMs = milliseconds >> 6;
    const uint64_t frequency = zor_platform::Frequency();
    uint64_t last = zor_platform::Counter();
    uint8_t temp[768];
    bool first = true;
    int level = 0;
    do {
        // The callback may allocate: the palette's address is taken for every step.
        const uint8_t* p = palette.getPtr();
        if (!p) return;
        Darken(temp, p, level);
        ++level;
        const int elapsed = WaitStep(last, frequency, stepMs);
        if (callback) callback(elapsed);
        // The driver's own service: the shown palette keeps what was there before.
        d.setPalette(0, 256, temp);
        if (first) {
            d.disableLowerBar();
            first = false;
        }
    } while (level != 63);
    std::memset(temp, 0, sizeof temp);
    d.setPalette(0, 256, temp);
}

void ZORVideo::FadeIn(int milliseconds, HSimple<unsigned char> palette, int (*callback)(int)) {
    auto& d = Video().driver;
    if (!palette.getPtr() || !d.setPalette) return;
    uint8_t temp[768] = {};
    d.setPalette(0, 256, temp);
    d.disableLowerBar();
    d.refresh();
    const int stepMs = milliseconds >> 6;
    const uint64_t frequency = zor_platform::Frequency();
    int level = 63;
    uint64_t last = zor_platform::Counter();
    do {
        const uint8_t* p = palette.getPtr();
        if (!p) return;
        Darken(temp, p, level);
        --level;
        const int elapsed = WaitStep(last, frequency, stepMs);
        if (callback) callback(elapsed);
        d.setPalette(0, 256, temp);
    } while (level != 0);
    if (const uint8_t* p = palette.getPtr()) ::setPalette(0, 256, p);
}

void ZORVideo::Shake(int amount) {
    if (auto shake = Video().driver.shake) shake(amount);
}

void ZORVideo::putShadedBar(int x, int y, int w, int h, signed char shade) {
    if (!videoMemory || !shadeDark || !shadeLight) return;
    zor_video::Span c;
    if (!zor_video::ClipRect(zor_video::FrameTarget(), x, y, w, h, c)) return;
    const int x0 = c.x0, x1 = c.x1, y0 = c.y0, y1 = c.y1;
    // One table row per level: the shade is a fixed column offset into it, limited to the
    // tables' shades -63 .. 64.
    const int level = shade > 64 ? 64 : shade < -63 ? -63 : shade;
    const uint8_t* table = level >= 1 ? shadeDark + (level - 1) : shadeLight + (-level);
    for (int row = y0; row < y1; ++row) {
        uint8_t* p = Row(row);
        for (int col = x0; col < x1; ++col)
            p[col] = table[unsigned(p[col]) * 64];
    }
}

void ZORVideo::putShadedImage(int x, int y, HClass<Bitmap> shades) {
    const Bitmap* b = shades.getPtr();
    if (!b || !videoMemory || !shadeDark || !shadeLight) return;
    zor_video::Span c;
    if (!zor_video::ClipRect(zor_video::FrameTarget(), int(int64_t(x) - b->hotX),
                             int(int64_t(y) - b->hotY), b->width, b->height, c))
        return;
    const uint8_t* src = b->pixels();
    for (int row = c.y0; row < c.y1; ++row) {
        uint8_t* p = Row(row);
        const signed char* s = reinterpret_cast<const signed char*>(src) +
                               size_t(c.srcY + row - c.y0) * size_t(b->width) + size_t(c.srcX);
        for (int col = c.x0; col < c.x1; ++col) {
            const signed char v = s[col - c.x0];
            if (v) p[col] = shadeColor(p[col], v);
        }
    }
}
