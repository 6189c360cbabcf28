// GEM RUN's drawing: its bitmaps and fonts from the archive, the shadow masks made from
// the sprites, the textured arena floor and walls, the perspective floor view and the Gouraud
// polygons.
#include "gemrun.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gemrun {
namespace {

const char* const kPics = "/CDDATA/PICS";
const char* const kSystem = "/CDDATA/SYSTEM";

HClass<ZORBitmap> Load(const char* name) {
    HClass<ZORBitmap> b = ZORBitmap::Load(name, kPics, 1);
    if (!b.isValid()) std::printf("GEM RUN: cannot load %s%s\n", kPics, name);
    return b;
}

// A shade mask of the sprite: `shade` where it is opaque, 0 (no change) elsewhere.
HClass<ZORBitmap> ShadowOf(HClass<ZORBitmap> sprite, signed char shade) {
    const int w = sprite->width, h = sprite->height;
    HClass<ZORBitmap> s = ZORBitmap::Create(w, h, HClass<ZORBitmap>());
    if (!s.isValid()) return s;
    const uint8_t* from = sprite->pixels();
    uint8_t* to = s->pixels();
    for (int i = 0; i < w * h; ++i)
        to[i] = from[i] ? uint8_t(shade) : 0;
    s->hotX = sprite->hotX;
    s->hotY = sprite->hotY;
    return s;
}

void Centre(HClass<ZORBitmap> b) {
    b->hotX = b->width / 2;
    b->hotY = b->height / 2;
}

// Rows y0..y1-1, columns x0..x1-1 of the frame from a 64 x 64 texture, scrolled.
void FillTexture(const Bitmap& tex, int x0, int y0, int x1, int y1, int sx, int sy) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, int(scrWidth)), y1 = std::min(y1, int(scrHeight));
    const uint8_t* t = tex.pixels();
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = videoMemory + ZORVideo::lineOff[y];
        const uint8_t* trow = t + ((y + sy) & 63) * 64;
        int x = x0;
        // Whole texture rows where they fit, the ends pixel by pixel.
        while (x < x1 && ((x + sx) & 63) != 0)
            row[x] = trow[(x + sx) & 63], ++x;
        for (; x + 64 <= x1; x += 64)
            std::memcpy(row + x, trow, 64);
        for (; x < x1; ++x)
            row[x] = trow[(x + sx) & 63];
    }
}

} // namespace

bool LoadAssets(Assets& a) {
    a.floor = Load("floor.pic");
    a.wall = Load("wall.pic");
    a.title = Load("title.pic");
    a.gem = Load("gem.pic");
    a.drone = Load("drone.pic");
    a.ship = Load("ship.pic");
    if (!a.floor.isValid() || !a.wall.isValid() || !a.title.isValid() || !a.gem.isValid() ||
        !a.drone.isValid() || !a.ship.isValid())
        return false;
    Centre(a.gem), Centre(a.drone), Centre(a.ship);
    a.gemShadow = ShadowOf(a.gem, 16);
    a.droneShadow = ShadowOf(a.drone, 20);
    a.smallFont = ZORFont::load("small.fnt", kSystem);
    a.bigFont = ZORFont::load("big.fnt", kSystem);
    return a.gemShadow.isValid() && a.droneShadow.isValid() && a.smallFont >= 0 && a.bigFont >= 0;
}

void FreeAssets(Assets& a) {
    for (HClass<ZORBitmap>* b :
         {&a.floor, &a.wall, &a.title, &a.gem, &a.drone, &a.ship, &a.gemShadow, &a.droneShadow})
        if (b->isValid()) b->destroy();
    if (a.bigFont >= 0) ZORFont::unload(a.bigFont);
    if (a.smallFont >= 0) ZORFont::unload(a.smallFont);
    a.bigFont = a.smallFont = -1;
}

void FillFloor(const Assets& a, int x0, int y0, int x1, int y1, int sx, int sy) {
    FillTexture(*a.floor.getPtr(), x0, y0, x1, y1, sx, sy);
}

void DrawWalls(const Assets& a, int x0, int y0, int x1, int y1) {
    const int t = 10; // wall thickness
    const Bitmap& w = *a.wall.getPtr();
    FillTexture(w, x0 - t, y0 - t, x1 + t, y0, 0, 0);
    FillTexture(w, x0 - t, y1, x1 + t, y1 + t, 0, 0);
    FillTexture(w, x0 - t, y0, x0, y1, 0, 0);
    FillTexture(w, x1, y0, x1 + t, y1, 0, 0);
    // Lit top and left faces, dark bottom and right ones, and the walls' shadow on the floor.
    ZORVideo::putShadedBar(x0 - t, y0 - t, x1 - x0 + 2 * t, 2, -6);
    ZORVideo::putShadedBar(x0 - t, y0 - t, 2, y1 - y0 + 2 * t, -6);
    ZORVideo::putShadedBar(x0 - t, y1 + t - 2, x1 - x0 + 2 * t, 2, 12);
    ZORVideo::putShadedBar(x1 + t - 2, y0 - t, 2, y1 - y0 + 2 * t, 12);
    ZORVideo::putShadedBar(x0, y0, x1 - x0, 6, 14);
    ZORVideo::putShadedBar(x0, y0 + 6, 6, y1 - y0 - 6, 14);
}

void FloorView(const Assets& a, int t) {
    // Rows below the horizon, each a span over the whole width, for the perspective filler.
    const int horizon = scrHeight / 3;
    const int rows = std::min(scrHeight - horizon - 1, PolyBufferEntries);
    Point* spans = polyBuffer.getPtr();
    if (!spans || rows <= 0) return;
    for (int i = 0; i < rows; ++i)
        spans[i] = Point{0, scrWidth - 1};
    polyMinY = horizon + 1;
    polyStartIndex = 0;
    polyStopIndex = rows - 1;
    int v[3] = {t * 96, 260, t * 160}; // across, height, along
    bmpFloorFill(scrWidth / 2, horizon, v, a.floor, unsigned(t * 40) & 0xFFFF);
    // Distance haze: the far rows darker.
    for (int i = 0; i < 6; ++i)
        ZORVideo::putShadedBar(0, horizon + 1 + i * 4, scrWidth, 4, (signed char)(30 - i * 5));
}

void GouraudPoly(const int* xy, const int* shade, int n, unsigned char base) {
    int top = 0, bottom = 0;
    for (int i = 1; i < n; ++i) {
        if (xy[2 * i + 1] < xy[2 * top + 1]) top = i;
        if (xy[2 * i + 1] >= xy[2 * bottom + 1]) bottom = i;
    }
    const int minY = xy[2 * top + 1], maxY = xy[2 * bottom + 1];
    if (maxY <= minY || minY < 0 || maxY >= scrHeight || maxY - minY >= PolyBufferEntries) return;
    for (int i = 0; i < n; ++i)
        if (xy[2 * i] < 0 || xy[2 * i] >= scrWidth) return;
    polyMinY = minY;
    polyStartIndex = 0;
    polyStopIndex = maxY - minY;
    // Clockwise on the screen: forward from the top vertex is the right side (1), backward
    // the left side (0); shades are 16.16 offsets on the ramp's base colour.
    for (int side = 1, step = 1; side >= 0; --side, step = -step)
        for (int i = top; i != bottom;) {
            const int j = (i + step + n) % n;
            scanSideGouraud(xy[2 * i], xy[2 * i + 1] - minY, shade[i] << 16, xy[2 * j],
                            xy[2 * j + 1] - minY, shade[j] << 16, (unsigned char)side);
            i = j;
        }
    polyHeight = maxY - minY;
    defaultColor = base;
    fillPolyGouraud();
}

} // namespace gemrun
