// Random calls of every blitter (positions far outside the frame, steps from the smallest to
// the largest, any angle, random span tables and fillers' vectors) never touch memory
// outside the source bitmap and the clip region. The source bitmaps and the frame live in
// buffers of exactly their size from the C allocator, so the sanitizer build stops at any
// read or write past them; the frame outside the clip region must stay as it was, and the
// copying members may only write colours of their source.
#include <climits>
#include <cstdlib>
#include <random>

#include "blit_fixture.h"

namespace {

using namespace blit_test;

// A bitmap in a buffer of exactly its header and pixels, registered under a handle.
class Exact {
  public:
    Exact(int w, int h, int hx, int hy, std::mt19937& rng, bool transparent = true) {
        buf_ = static_cast<uint8_t*>(std::malloc(Bitmap::HeaderSize + size_t(w) * size_t(h)));
        Bitmap* b = reinterpret_cast<Bitmap*>(buf_);
        b->width = w;
        b->height = h;
        b->hotX = hx;
        b->hotY = hy;
        b->flags = widthShift(w);
        b->attachment = ZORMemHandles::Null;
        for (int i = 0; i < w * h; ++i)
            b->pixels()[i] = uint8_t(transparent && rng() % 4 == 0 ? 0 : 1 + rng() % 100);
        handle = HClass<Bitmap>(b);
    }
    ~Exact() {
        ZORMemHandles::RemoveHandle(handle.h);
        std::free(buf_);
    }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    HClass<Bitmap> handle;

  private:
    uint8_t* buf_ = nullptr;
};

class BlitProperty : public BlitTest {
  protected:
    void SetUp() override {
        BlitTest::SetUp();
        saved_ = videoMemory;
        frame_ = static_cast<uint8_t*>(std::malloc(size_t(W) * size_t(H)));
        videoMemory = frame_;
    }
    void TearDown() override {
        videoMemory = saved_;
        std::free(frame_);
        BlitTest::TearDown();
    }
    uint8_t* saved_ = nullptr;
    uint8_t* frame_ = nullptr;
};

int Coordinate(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0:
        return int(rng()); // anywhere in the 32-bit range
    case 1:
        return rng() % 2 ? INT_MAX - int(rng() % 4) : INT_MIN + int(rng() % 4);
    case 2:
        return int(rng() % 20001) - 10000;
    default:
        return int(rng() % 1000) - 350;
    }
}
unsigned Zoom(std::mt19937& rng) {
    switch (rng() % 6) {
    case 0:
        return 1 + rng() % 0x400; // enormous pictures
    case 1:
        return rng(); // tiny ones
    default:
        return 0x2000 + rng() % 0x40000;
    }
}

TEST_F(BlitProperty, NothingOutsideTheSourceOrTheClipRegionIsTouched) {
    std::mt19937 rng(20261224);
    const int kCalls = 2500;
    int drawn = 0;
    for (int call = 0; call < kCalls; ++call) {
        if (call % 500 == 0) {
            // A new clip region (and origin) now and then.
            if (call) Unclip();
            const int l = int(rng() % 100), t = int(rng() % 80);
            Region(l, t, l + 20 + int(rng() % 200), t + 10 + int(rng() % 110),
                   int(rng() % 401) - 200, int(rng() % 401) - 200);
        }
        bmpBlitUseVector(call % 2 ? -1 : 0);
        zoomFactor = (unsigned char)(rng() % 3 ? 6 + rng() % 6 : rng());
        for (int i = 0; i < W * H; ++i)
            frame_[i] = uint8_t(200 + i % 50);
        const std::string before(reinterpret_cast<const char*>(frame_), size_t(W) * H);
        const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 70);
        Exact src(w, h, int(rng() % 241) - 60, int(rng() % 241) - 60, rng);
        const int x = Coordinate(rng), y = Coordinate(rng);
        const int family = int(rng() % 9);
        bool copies = true; // writes only source colours
        switch (family) {
        case 0: {
            void (*f[])(int, int, HClass<Bitmap>, unsigned) = {
                bmpZoomImage, bmpZoomFlipImage, bmpZoomInvImage, bmpZoomInvFlipImage};
            f[rng() % 4](x, y, src.handle, Zoom(rng));
            break;
        }
        case 1:
            copies = false;
            if (rng() % 2)
                ZORVideo::bmpZoomShadedImage(x, y, src.handle, Zoom(rng));
            else
                ZORVideo::bmpZoomShadedImage(x, y, src.handle, Zoom(rng), rng() % 12);
            break;
        case 2: {
            void (*f[])(int, int, HClass<Bitmap>, unsigned char) = {
                bmpZoomImageScale,          bmpZoomImageScaleRot90,    bmpZoomImageScaleRot180,
                bmpZoomImageScaleRot270,    bmpZoomImageScaleMap,      bmpZoomImageScaleMapRot90,
                bmpZoomImageScaleMapRot180, bmpZoomImageScaleMapRot270};
            f[rng() % 8](x, y, src.handle, (unsigned char)(rng() % 36));
            break;
        }
        case 3: {
            copies = false;
            void (*f[])(int, int, HClass<Bitmap>, unsigned char, signed char) = {
                ZORVideo::bmpZoomImageShadeScale, ZORVideo::bmpZoomImageShadeScaleRot90,
                ZORVideo::bmpZoomImageShadeScaleRot180, ZORVideo::bmpZoomImageShadeScaleRot270};
            f[rng() % 4](x, y, src.handle, (unsigned char)(rng() % 36), (signed char)rng());
            break;
        }
        case 4:
        case 5: {
            int scale = rng() % 4 == 0 ? int(rng()) : int(rng() % 0x60000) - 0x30000;
            if (rng() % 8 == 0) scale = int(rng() % 9) - 4;
            bmpRotImage(rng() % 2 ? x : int(rng() % 400) - 40,
                        rng() % 2 ? y : int(rng() % 260) - 30, src.handle, rng(), scale);
            break;
        }
        default: {
            // The fillers: a random span table and span globals.
            Point* spans = polyBuffer.getPtr();
            ASSERT_NE(spans, nullptr);
            for (int i = 0; i < PolyBufferEntries; ++i) {
                const bool far = rng() % 10 == 0;
                spans[i].x = far ? int32_t(rng()) : int32_t(rng() % 700) - 200;
                spans[i].y = far ? int32_t(rng()) : spans[i].x + int32_t(rng() % 300) - 20;
            }
            polyMinY = rng() % 5 == 0 ? Coordinate(rng) : int(rng() % 500) - 150;
            polyStartIndex = rng() % 4 == 0 ? int(rng() % 2000) - 1000 : int(rng() % 10);
            polyStopIndex = rng() % 4 == 0 ? Coordinate(rng) : polyStartIndex + int(rng() % 900);
            int32_t v[3];
            for (int32_t& e : v)
                e = rng() % 3 == 0 ? int32_t(rng()) : int32_t(rng() % 20001) - 10000;
            const int sizes[] = {1, 2, 8, 33, 64, 100, 128};
            Exact tex(sizes[rng() % 7], sizes[rng() % 7], int(rng() % 200) - 100,
                      int(rng() % 200) - 100, rng, family != 8);
            if (family == 8) {
                copies = false; // every texel, 0 included
                bmpFloorFill(x, y, v, tex.handle, rng());
            } else {
                bmpSideFill(x, y, v, tex.handle, rng(), rng() % 3 ? rng() % 300 : rng());
            }
            break;
        }
        }
        // Outside the clip region nothing changed; inside, copies wrote source colours.
        const Box& b = box_;
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px) {
                const uint8_t now = frame_[py * W + px], was = uint8_t(before[size_t(py) * W + px]);
                if (now == was) continue;
                ++drawn;
                const bool inside = px >= b.left && px < b.right && py >= b.top && py < b.bottom;
                ASSERT_TRUE(inside)
                    << "call " << call << " family " << family << " wrote " << px << "," << py;
                if (copies) {

                    ASSERT_TRUE(now >= 1 && now <= 100) << "call " << call << " family " << family;
                }
            }
    }
    EXPECT_GT(drawn, 10000); // the calls did draw
}

} // namespace
