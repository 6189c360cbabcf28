// ZORSmartLine: a line drawn as putLine draws it, saving each pixel it overwrites so that
// erase can put the frame back exactly.
#include "draw_internal.h"
#include <ostream>
#include <zor/draw.h>
#include <zor/mem.h>
#include <zor/video.h>

using namespace zor_draw;

namespace {

// Bytes the buffer must hold for a line: its longer side plus one, at most the frame width.
int64_t savedLength(const int32_t* from, const int32_t* to) {
    const int64_t dx = int64_t(from[0]) - to[0], dy = int64_t(from[1]) - to[1];
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int64_t n = (adx > ady ? adx : ady) + 1;
    return n < scrWidth ? n : (scrWidth > 0 ? scrWidth : 0);
}

// A clipped line covers at most the longer side of the frame; in a frame taller than wide
// that is more than the width, so the buffer is at least that long (never written past).
int64_t capacityWanted(const int32_t* from, const int32_t* to) {
    const int64_t dx = int64_t(from[0]) - to[0], dy = int64_t(from[1]) - to[1];
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int64_t n = (adx > ady ? adx : ady) + 1;
    const int64_t side = scrWidth > scrHeight ? scrWidth : scrHeight;
    const int64_t longest = n < side ? n : side;
    const int64_t wanted = savedLength(from, to);
    return longest > wanted ? longest : wanted;
}

} // namespace

void ZORSmartLine::draw(int x0, int y0, int x1, int y1, unsigned char colour) {
    from[0] = x0, from[1] = y0, to[0] = x1, to[1] = y1;
    const int64_t want = capacityWanted(from, to);
    unsigned char* buf = buffer.getPtr();
    const unsigned have = buf ? ZORMem::GetPtrSize(buf) : 0;
    if (want > 0 && have < want) {
        if (buf)
            ZORMemHandles::ReallocPtr(buffer.h, static_cast<unsigned>(want));
        else
            ZORMemHandles::MallocPtr(buffer.h, static_cast<unsigned>(want));
        buf = buffer.getPtr();
        if (buf) ZORMem::SetPtrData(buf, "ZORSmartLine buffer");
    }
    const int64_t capacity = buf ? ZORMem::GetPtrSize(buf) : 0;
    int64_t i = 0;
    traceLine(zor_video::ScreenTarget(), x0, y0, x1, y1, [&](uint8_t* p) {
        if (i >= capacity) return false;
        buf[i++] = *p;
        *p = colour;
        return true;
    });
    drawn = -1;
}

void ZORSmartLine::erase() {
    if (!drawn) return;
    drawn = 0;
    unsigned char* buf = buffer.getPtr();
    if (!buf) return;
    const int64_t capacity = ZORMem::GetPtrSize(buf);
    int64_t i = 0;
    traceLine(zor_video::ScreenTarget(), from[0], from[1], to[0], to[1], [&](uint8_t* p) {
        if (i >= capacity) return false;
        *p = buf[i++];
        return true;
    });
}

void ZORSmartLine::free() {
    buffer.release();
    buffer.h = ZORMemHandles::Null;
    drawn = 0;
}

void ZORSmartLine::printOn(std::ostream& os) const {
    os << "ZORSmartLine from: [ " << from[0] << ", " << from[1] << " ], to: [ " << to[0] << ", "
       << to[1] << " ], line: [ ";
    const unsigned char* buf = buffer.getPtr();
    if (!buf) {
        os << "]";
        return;
    }
    int64_t n = savedLength(from, to);
    const int64_t capacity = ZORMem::GetPtrSize(buf);
    if (n > capacity) n = capacity;
    os << std::hex;
    for (int64_t i = 0; i < n; ++i) {
        os << unsigned(buf[i]);
        if (i != int64_t(scrWidth) - 1) os << " ";
    }
    os << std::dec;
}
