// The scaled and transformed blitters: zoom by a 16.16 step (plain and mirrored), scale by a
// power of two in four orientations (with the hot spot, or anchored at the box's top-left),
// rotation by any angle, and the two perspective texture fillers for walls and floors. The
// shading forms are members of ZORVideo (zor/video.h).
//
// Every blitter draws into the frame through the Screen's top clip region: a caller's (x, y)
// is the frame point (x + originX + left, y + originY + top). Colour 0 of a source is
// transparent (except in bmpFloorFill). Nothing is read outside the source bitmap and nothing
// is written outside the clip region, whatever the position, zoom or angle.
#pragma once
#include <cstdint>
#include <zor/export.h>
#include <zor/frame.h>
#include <zor/handles.h>

// --- zoom: `zoom` is the source distance between neighbouring destination pixels in
// 1/65536 pixel (0x10000 1:1, 0x20000 half size, 0x8000 double size); 0 draws nothing ---
// The bitmap scaled, hot spot at (x, y); 0x10000 is putImage(x, y, bitmap, 0).
ZOR_GRAF_API void bmpZoomImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom);
// Upside down (the bottom row drawn at the top).
ZOR_GRAF_API void bmpZoomFlipImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom);
// Left-right mirrored.
ZOR_GRAF_API void bmpZoomInvImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom);
// Both mirrored. The mirrored forms keep the hot spot on the same image point.
ZOR_GRAF_API void bmpZoomInvFlipImage(int x, int y, HClass<Bitmap> bitmap, unsigned zoom);

// --- scale by 2^(16 - s): s = 16 is 1:1, 17 half size, 15 double size; s > 31 draws nothing ---
// Hot spot at (x, y); s = 16 is putImage(x, y, bitmap, 0).
ZOR_GRAF_API void bmpZoomImageScale(int x, int y, HClass<Bitmap> bitmap, unsigned char s);
// Also turned a quarter, half and three quarters of a turn clockwise, about the hot spot.
ZOR_GRAF_API void bmpZoomImageScaleRot90(int x, int y, HClass<Bitmap> bitmap, unsigned char s);
ZOR_GRAF_API void bmpZoomImageScaleRot180(int x, int y, HClass<Bitmap> bitmap, unsigned char s);
ZOR_GRAF_API void bmpZoomImageScaleRot270(int x, int y, HClass<Bitmap> bitmap, unsigned char s);
// Exactly bmpZoomImageScale.
ZOR_GRAF_API void bmpZoomImageScaleMap(int x, int y, HClass<Bitmap> bitmap, unsigned char s);
// Turned as above without the hot spot: the top-left of the turned box at (x, y).
ZOR_GRAF_API void bmpZoomImageScaleMapRot90(int x, int y, HClass<Bitmap> bitmap, unsigned char s);
ZOR_GRAF_API void bmpZoomImageScaleMapRot180(int x, int y, HClass<Bitmap> bitmap, unsigned char s);
ZOR_GRAF_API void bmpZoomImageScaleMapRot270(int x, int y, HClass<Bitmap> bitmap, unsigned char s);

// --- rotation: `angle` in 1/65536 turn (a positive angle turns counter-clockwise on
// screen), `scale` a 16.16 source step like `zoom` (0 draws nothing). The hot spot lands on
// (x, y). Overwrites polyBuffer and the polygon globals. ---
ZOR_GRAF_API void bmpRotImage(int x, int y, HClass<Bitmap> bitmap, unsigned angle, int scale);

// --- perspective texture fillers; the game prepares the spans in polyBuffer first ---
// The projection scale of both fillers is 2^(zoomFactor & 31); 8 at load.
extern ZOR_GRAF_API unsigned char zoomFactor;
// A textured vertical surface: entry i of polyBuffer (polyStartIndex .. polyStopIndex) is
// frame column polyMinY + i - polyStartIndex, its values the frame rows [first, second).
// v: the surface's position (Vx, Vy, Vz) relative to the viewer; angle its direction; only
// texture rows 0 .. rows - 1 are shown. Texture sizes are powers of two; it repeats.
ZOR_GRAF_API void bmpSideFill(int x, int y, int* const v, HClass<Bitmap> texture, unsigned angle,
                              unsigned rows);
// A textured floor: entry i is frame row polyMinY + i - polyStartIndex, its values the first
// and the last frame column (both drawn). (x, y): the view's centre column and horizon row.
// The texture is 64 x 64 (a larger one shows its top-left 64 x 64; a smaller one draws
// nothing); every texel is written, 0 included.
ZOR_GRAF_API void bmpFloorFill(int x, int y, int* const v, HClass<Bitmap> texture, unsigned angle);

// Chooses the vector kernels where the processor has them (on, the default) or the plain
// loops (off): both draw the same pixels. For benchmarks and tests.
ZOR_GRAF_API void bmpBlitUseVector(signed char on);
