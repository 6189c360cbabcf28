// Making bitmaps: ZORBitmap::Create (the readers are in bitmap_load.cpp).
#include <cstdint>

#include <zor/bitmap.h>
#include <zor/mem.h>

HClass<ZORBitmap> ZORBitmap::Screen;

namespace {

void WriteHeader(Bitmap* b, int width, int height) {
    b->width = width;
    b->height = height;
    b->hotX = 0;
    b->hotY = 0;
    b->flags = 0;
    // The width shift goes in after the flags are zeroed, so nothing from a reused block's old
    // flags survives.
    b->setWidthShift(widthShift(width));
    b->setAttachmentKind(Bitmap::NoAttachment);
    b->attachment = ZORMemHandles::Null;
}

} // namespace

HClass<ZORBitmap> ZORBitmap::Create(int width, int height, HClass<ZORBitmap> reuse) {
    // The product is taken in 64 bits so that large sides cannot wrap to a small size before the
    // limit test. Two negative sides give a positive product, which is why the signs are tested
    // separately.
    const uint64_t bytes = uint64_t(int64_t(width) * int64_t(height)) + HeaderSize;
    // Sizes the heap cannot hold give a handle that designates nothing.
    const unsigned size = (width < 0 || height < 0 || bytes > 0x3FFFFFFFu) ? 0u : unsigned(bytes);
    HClass<ZORBitmap> h = reuse;
    if (ZORBitmap* old = reuse.getPtr()) {
        // The attachment's handle is stored in the header, so it is released before the block is
        // freed or resized and before WriteHeader sets that field to Null.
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
