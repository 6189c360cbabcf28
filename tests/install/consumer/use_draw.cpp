// The drawing primitives and polygons from outside the tree: a bar, a line, a box, a smart
// line drawn and erased, and a triangle, on the installed headless driver's frame.
#include <zor/zor.h>

#include <cstdio>
#include <cstring>
#include <sstream>

int use_draw() {
    if (!initGraphicsData()) return 30;
    if (!setGraphicsDriver("head.drv")) return 31;
    clrScreen(0);
    putBar(1, 1, 4, 4, 7);
    if (getPixel(4, 4) != 7 || getPixel(5, 5) != 0) return 32;
    putLine(0, 10, 9, 10, 3);
    putBox(20, 20, 10, 10, 0);
    putXorRectangle(40, 40, 5, 5, 1);
    ZORSmartLine line;
    const unsigned char before = getPixel(50, 50);
    line.draw(50, 50, 60, 55, 9);
    if (getPixel(50, 50) != 9) return 33;
    line.erase();
    if (getPixel(50, 50) != before) return 34;
    std::ostringstream text;
    line.printOn(text);
    PolyOf<3> tri{3, {{0, 0}, {10, 10}, {0, 10}}};
    defaultColor = 12;
    putPolyClockwise(tri.poly());
    if (getPixel(0, 5) != 12 || polyHeight != 11) return 35;
    std::printf("drawing ok, %s\n", text.str().c_str());
    line.free();
    deinitGraphics();
    return 0;
}
