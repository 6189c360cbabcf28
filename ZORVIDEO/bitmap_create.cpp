// Making bitmaps: ZORBitmap::Create and the reader of the engine's own bitmap format
// (width, height, hot spot x and y, 4 unused bytes, then the pixels; little-endian).
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/file.h>
#include <zor/mem.h>

HClass<ZORBitmap> ZORBitmap::Screen;

namespace {

void WriteHeader(Bitmap* b, int width, int height) {
    b->width = width;
    b->height = height;
    b->hotX = 0;
    b->hotY = 0;
    b->flags = 0;
    b->setWidthShift(widthShift(width));
    b->setAttachmentKind(Bitmap::NoAttachment);
    b->attachment = ZORMemHandles::Null;
}

bool ReadI32(ZORFile& f, int32_t& out) {
    unsigned char b[4];
    if (f.read(b, 1, 4) != 4) return false;
    out =
        int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

} // namespace

HClass<ZORBitmap> ZORBitmap::Create(int width, int height, HClass<ZORBitmap> reuse) {
    const uint64_t bytes = uint64_t(int64_t(width) * int64_t(height)) + HeaderSize;
    // Sizes the heap cannot hold give a handle that designates nothing.
    const unsigned size = (width < 0 || height < 0 || bytes > 0x3FFFFFFFu) ? 0u : unsigned(bytes);
    HClass<ZORBitmap> h = reuse;
    if (ZORBitmap* old = reuse.getPtr()) {
        old->releaseAttachment();
        if (size == 0) {
            ZORMemHandles::FreePtr(h.h);
            return h;
        }
        ZORMemHandles::ReallocPtr(h.h, size);
    } else {
        if (size == 0) return HClass<ZORBitmap>(ZORMemHandles::AddPtr(nullptr));
        ZORMemHandles::MallocPtr(h.h, size);
    }
    if (ZORBitmap* b = h.getPtr()) {
        ZORMem::SetPtrData(b, "ZORBitmap::Create");
        WriteHeader(b, width, height);
    }
    return h;
}

HClass<ZORBitmap> ZORBitmap::LoadZORBitmap(ZORFile& file) {
    int32_t width = 0, height = 0;
    if (!ReadI32(file, width) || !ReadI32(file, height)) return HClass<ZORBitmap>();
    HClass<ZORBitmap> h = Create(width, height, HClass<ZORBitmap>());
    ZORBitmap* b = h.getPtr();
    if (!b) return h;
    int32_t hotX = 0, hotY = 0, unused = 0;
    ReadI32(file, hotX);
    ReadI32(file, hotY);
    ReadI32(file, unused);
    b = h.getPtr();
    b->hotX = hotX;
    b->hotY = hotY;
    // A short file leaves the rest of the pixels as they were.
    const int count = width * height;
    if (count > 0) file.read(b->pixels(), 1, count);
    return h;
}
