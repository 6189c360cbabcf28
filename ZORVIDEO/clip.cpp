// The clip-region stack of a bitmap (pushClipRgn, popClipRgn), releasing a bitmap's
// attachment, and the Screen's region in force.
#include <cstring>

#include <zor/bitmap.h>
#include <zor/mem.h>
#include <zor/video.h>

#include "video_internal.h"

namespace {
Bitmap* BitmapOf(HClass<Bitmap> b) {
    return b.getPtr();
}
} // namespace

// Regions form a linked list of handles: the bitmap's attachment names the top one and each
// region's previous the one below. The region is copied, and the previous field passed in is
// ignored.
void pushClipRgn(HClass<Bitmap> bitmap, const ZORClipRgn& region) {
    Bitmap* b = BitmapOf(bitmap);
    if (!b) return;
    const unsigned char kind = b->attachmentKind();
    // The bitmap has a single attachment field, so the first push releases a palette or line index
    // held there and starts the stack from Null. An existing stack is left alone, because its top
    // handle is needed below.
    if (kind != Bitmap::ClipStack) {
        if (kind == Bitmap::OwnPalette || kind == Bitmap::LineIndex) {
            unsigned short h = b->attachment;
            ZORMemHandles::FreePtr(h);
            ZORMemHandles::RemoveHandle(h);
        }
        b->setAttachmentKind(Bitmap::NoAttachment);
        b->attachment = ZORMemHandles::Null;
    }
    b->setAttachmentKind(Bitmap::ClipStack);
    // The allocation may move the bitmap: its address is taken again afterwards.
    auto* r = static_cast<ZORClipRgn*>(ZORMEMTmp::Malloc(sizeof(ZORClipRgn)));
    if (!r) return;
    ZORMem::SetPtrData(r, "ZORClipRgn");
    r->left = region.left;
    r->top = region.top;
    r->right = region.right;
    r->bottom = region.bottom;
    r->originX = region.originX;
    r->originY = region.originY;
    unsigned short h = ZORMemHandles::AddPtr(r);
    b = BitmapOf(bitmap);
    if (!b || h == ZORMemHandles::Null) {
        ZORMEMTmp::Free(r);
        // A handle exists here only if the bitmap could not be found again. Its block is already
        // freed, so the pointer is cleared before the handle is removed.
        if (h != ZORMemHandles::Null) {
            ZORMemHandles::SetPtr(h, nullptr);
            ZORMemHandles::RemoveHandle(h);
        }
        return;
    }
    // The old top must be saved before it is overwritten: with attachment 7 and new handle 9,
    // previous becomes 7 and attachment 9, and a pop restores 7.
    r->previous = b->attachment;
    b->attachment = h;
}

void popClipRgn(HClass<Bitmap> bitmap) {
    Bitmap* b = BitmapOf(bitmap);
    if (!b) return;
    unsigned short top = b->attachment;
    if (auto* r = static_cast<ZORClipRgn*>(ZORMemHandles::GetPtr(top))) {
        // The link lives inside the block, so it is read before the block is freed.
        const uint16_t previous = uint16_t(r->previous);
        ZORMemHandles::FreePtr(top);
        ZORMemHandles::RemoveHandle(top);
        b = BitmapOf(bitmap);
        if (!b) return;
        b->attachment = previous;
    }
    // The kind stays ClipStack while a region remains below; popping the last one leaves Null
    // here.
    if (b->attachment == ZORMemHandles::Null || !ZORMemHandles::GetPtr(b->attachment))
        b->setAttachmentKind(Bitmap::NoAttachment);
}

void ZORBitmap::releaseAttachment() {
    const unsigned char kind = attachmentKind();
    if (kind == ClipStack) {
        // Pop every region; a region whose block is gone ends the walk.
        unsigned short h = attachment;
        while (auto* r = static_cast<ZORClipRgn*>(ZORMemHandles::GetPtr(h))) {
            unsigned short previous = uint16_t(r->previous);
            ZORMemHandles::FreePtr(h);
            ZORMemHandles::RemoveHandle(h);
            h = previous;
        }
    } else if (kind == OwnPalette || kind == LineIndex) {
        unsigned short h = attachment;
        ZORMemHandles::FreePtr(h);
        ZORMemHandles::RemoveHandle(h);
    }
    // Reached for every kind, so the bitmap keeps no handle that was released above.
    setAttachmentKind(NoAttachment);
    attachment = ZORMemHandles::Null;
}
