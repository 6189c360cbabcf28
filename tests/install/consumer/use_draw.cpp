// The drawing primitives and polygons from outside: a bar, a line, a box, an outline, a
// smart line drawn and erased, and a triangle, on the installed headless driver's frame.
#include <zor/zor.h>

#include <sstream>

#include "consumer.h"

void UseDrawing() {
    if (!CONSUMER_CHECK(initGraphicsData() != 0)) return;
    if (!CONSUMER_CHECK(setGraphicsDriver("head.drv") != 0)) return;
    clrScreen(0);
    putBar(1, 1, 4, 4, 7);
    CONSUMER_CHECK(getPixel(4, 4) == 7 && getPixel(5, 5) == 0);
    putLine(0, 10, 9, 10, 3);
    CONSUMER_CHECK(getPixel(9, 10) == 3);
    putBox(20, 20, 10, 10, 0);
    CONSUMER_CHECK(getPixel(20, 20) == 31);
    putXorRectangle(40, 40, 5, 5, 1);
    CONSUMER_CHECK(getPixel(40, 44) == 1);
    {
        ZORSmartLine line;
        line.draw(50, 50, 60, 55, 9);
        CONSUMER_CHECK(getPixel(50, 50) == 9);
        line.erase();
        CONSUMER_CHECK(getPixel(50, 50) == 0);
        std::ostringstream text;
        line.printOn(text);
        CONSUMER_CHECK(text.str().rfind("ZORSmartLine from: [ 50, 50 ], to: [ 60, 55 ]", 0) == 0);
        line.free();
    }
    PolyOf<3> tri{3, {{0, 0}, {10, 10}, {0, 10}}};
    defaultColor = 12;
    putPolyClockwise(tri.poly());
    CONSUMER_CHECK(getPixel(0, 5) == 12 && polyHeight == 11);
    defaultColor = 31;
    deinitGraphics();
}
