// Screen effects: fades to and from black timed on the platform clock, the screen shake,
// and the shaded bar and shaded image built on the shade rule.
#include <cstring>

#include <zor/bitmap.h>
#include <zor/video.h>

#include "video_internal.h"
#include "zor_platform.h"

using zor_video::Video;

namespace {

// One step's wait: busy until `stepMs` have passed since `last` on the platform clock,
// then the elapsed milliseconds; `last` becomes the reading that ended the wait.
int WaitStep(uint64_t& last, uint64_t frequency, int stepMs) {
    for (;;) {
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

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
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
    const ZORClipRgn r = zor_video::ScreenRegion();
    const int x0 = Clamp(x + r.originX + r.left, r.left, r.right);
    const int x1 = Clamp(x + w + r.originX + r.left, r.left, r.right);
    const int y0 = Clamp(y + r.originY + r.top, r.top, r.bottom);
    const int y1 = Clamp(y + h + r.originY + r.top, r.top, r.bottom);
    if (x1 <= x0 || y1 <= y0) return;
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
    const ZORClipRgn r = zor_video::ScreenRegion();
    const int X = x - b->hotX + r.originX + r.left;
    const int Y = y - b->hotY + r.originY + r.top;
    const int x0 = Clamp(X, r.left, r.right);
    const int x1 = Clamp(X + b->width, r.left, r.right);
    const int y0 = Clamp(Y, r.top, r.bottom);
    const int y1 = Clamp(Y + b->height, r.top, r.bottom);
    if (x1 <= x0 || y1 <= y0) return;
    const uint8_t* src = b->pixels();
    for (int row = y0; row < y1; ++row) {
        uint8_t* p = Row(row);
        const signed char* s =
            reinterpret_cast<const signed char*>(src) + size_t(row - Y) * size_t(b->width);
        for (int col = x0; col < x1; ++col) {
            const signed char v = s[col - X];
            if (v) p[col] = shadeColor(p[col], v);
        }
    }
}
