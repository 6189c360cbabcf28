// Arbitrary bytes as a bitmap file and as a font file: the own-format reader, the BMP
// reader, Load with type 0 (BMP, then the own format), drawing and zooming what was read
// (hot spots and sizes as the file says, with and without a line index) into a small
// bitmap with a clip region, and the font loader with the text operations on the font.
// Nothing may crash, and every engine-heap block taken must come back. The glyph error
// report is a fatal stop: the target continues it as a debugger would, and sets a
// recovery point and a fast clock in case the stop jumps.
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zor/zor.h>

#include "zor_platform.h"

namespace {

std::string filePath;

uint64_t FastClock() {
    static uint64_t now = 0;
    return now += 100000000ull;
}

void Continue(int) {
    ZORError::GoingDown = false;
}

bool Setup() {
    std::signal(SIGTRAP, Continue);
    ZORSystem::IsNT = true;
    zor_platform::SetClock(FastClock);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    filePath = zor_platform::MakeTempFile("/tmp");
    if (filePath.empty()) std::abort();
    std::atexit([] { std::remove(filePath.c_str()); });
    return true;
}

void Free(HClass<ZORBitmap>& b) {
    if (ZORBitmap* p = b.getPtr()) p->releaseAttachment();
    if (b.isValid()) {
        ZORMemHandles::FreePtr(b.h);
        ZORMemHandles::RemoveHandle(b.h);
    }
    b = HClass<ZORBitmap>();
}

void Draw(HClass<ZORBitmap> b, HClass<ZORBitmap> target) {
    ZORBitmap* p = b.getPtr();
    if (!p) return;
    p->put(ZORVector2{3, -2}, 1, target);
    p->put(ZORVector2{-7, 5}, 0, target);
    p->zoom(ZORVector2{20, 20}, 0x8000, target);
    p->zoom(ZORVector2{-5, 30}, 0x23456, target);
    p->createLineIndexes();
    p = b.getPtr();
    if (p) p->zoom(ZORVector2{10, 10}, 0x13000, target);
}

// Opens the file afresh at its start.
HClass<ZORFile> Open() {
    HClass<ZORFile> f(static_cast<ZORFile*>(new ZORMemFile));
    if (!f.getPtr() || !f->open(filePath.c_str(), 1)) {
        if (f.getPtr()) f.destroy();
        return HClass<ZORFile>();
    }
    return f;
}

void Close(HClass<ZORFile>& f) {
    if (!f.getPtr()) return;
    f->close();
    f.destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    std::FILE* out = std::fopen(filePath.c_str(), "wb");
    if (!out) std::abort();
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);

    const unsigned before = ZORMEMTmp::Memfree();
    const int traceBefore = ZORError::NMaxError;
    static volatile bool jumped;
    jumped = false;
    ZORSystem::JumpSet = true;
    if (setjmp(ZORSystem::JumpBuf) != 0) {
        jumped = true;
        return 0; // a stop that jumped leaves its blocks: nothing to compare
    }

    HClass<ZORBitmap> target = ZORBitmap::Create(48, 40, HClass<ZORBitmap>());
    pushClipRgn(HClass<Bitmap>(target.h), ZORClipRgn{2, 3, 45, 38, -4, 6, 0xFFFF});
    for (unsigned char type : {1, 2, 0}) {
        HClass<ZORFile> f = Open();
        if (!f.getPtr()) continue;
        HClass<ZORBitmap> b = ZORBitmap::Load(*f.getPtr(), type);
        Close(f);
        Draw(b, target);
        Free(b);
    }
    {
        HClass<ZORFile> f = Open();
        const int slot = ZORFont::load(f);
        Close(f);
        if (slot >= 0) {
            ZORFont::setFont(slot);
            char text[257];
            for (int i = 0; i < 256; ++i)
                text[i] = char(i + 1 == 256 ? ' ' : i + 1);
            text[256] = 0;
            ZORFont::getWidth(text);
            ZORFont::getHeight(text);
            int count = 0;
            ZORFont::countVisibleChars(text, count, 100);
            ZORFont::countVisibleWords(text, count, 50);
            ZORFont::put(0, 0, text, 5);
        }
        // The table stays even when the load refused the file.
        ZORFont::unloadAll();
    }
    Free(target);
    ZORSystem::JumpSet = false;
    if (!jumped && ZORError::NMaxError == traceBefore && ZORMEMTmp::Memfree() != before)
        std::abort();
    return 0;
}
