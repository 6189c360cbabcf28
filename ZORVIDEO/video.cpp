// Video start-up and shut-down: the frame variables, ZORVideo::init, change and deinit,
// initGraphicsData, deinitGraphics, the statistics, and text mode at library unload.
#include <cstdlib>
#include <cstring>
#include <string>

#include <zor/bitmap.h>
#include <zor/font.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/platform.h>
#include <zor/system.h>
#include <zor/ufs.h>
#include <zor/video.h>

#include "video_internal.h"

// Brings the display up, switches it while running and takes it down, keeping the frame pointer,
// frame size, row table and driver entry points as globals. init resets the buffers and counters,
// then links a driver, loads a font and a palette, and only after that builds what depends on the
// frame size. change repeats the driver, font and palette steps selectively and rebuilds the row
// table, leaving counters and gamma alone. deinit undoes the work only while graphOn is set, and
// the unload hook relies on the same flag.
uint8_t* videoMemory = nullptr;
int32_t scrWidth = 0;
int32_t scrHeight = 0;
HClass<Point> polyBuffer;
HClass<Point> gouraudBuffer;

// init calls refresh and setPalette without a null test, so a driver that links successfully must
// have left both set.
void (*refresh)() = nullptr;
signed char (*setVideoMode)(uintptr_t) = nullptr;
signed char (*setTextMode)(uint32_t) = nullptr;
void (*setPalette)(uint16_t, uint16_t, const uint8_t*) = nullptr;
void (*enableLowerBar)() = nullptr;
void (*disableLowerBar)() = nullptr;
signed char (*ZORVideoWinEvent)(uint32_t, uint32_t, uint16_t, uint32_t) = nullptr;

int32_t* ZORVideo::lineOff = nullptr;
uint8_t* ZORVideo::maxVideoMemory = nullptr;
signed char ZORVideo::graphOn = 0;
VideoSettings ZORVideo::Settings;
uint8_t* ZORVideo::shadeDark = nullptr;
uint8_t* ZORVideo::shadeLight = nullptr;

namespace zor_video {

// A function-local static is built on first use, so code running during static initialisation can
// already call this.
State& Video() {
    static State state;
    return state;
}

void Unlink();
void UnloadDrivers();

} // namespace zor_video

using zor_video::Video;

namespace {

// Handed to MallocPtr as a size in bytes, not as a number of points.
constexpr unsigned PolyBufferSize = 6144;
constexpr unsigned ShadeTableSize = 16384;
// Compared by address and never read. It differs from null, which asks for the configured name;
// only change tests for it.
const char* const Unchanged = reinterpret_cast<const char*>(-1);

// A buffer left from an earlier start-up is freed first, its memory before its handle, because the
// memory is reached through the handle.
void AllocateBuffer(HClass<Point>& h, const char* tag) {
    if (h.isValid()) {
        ZORMemHandles::FreePtr(h.h);
        ZORMemHandles::RemoveHandle(h.h);
    }
    ZORMemHandles::MallocPtr(h.h, PolyBufferSize);
    if (void* p = h.getPtr()) ZORMem::SetPtrData(p, tag);
}

void FreeBuffer(HClass<Point>& h) {
    if (!h.getPtr()) return;
    ZORMemHandles::FreePtr(h.h);
    ZORMemHandles::RemoveHandle(h.h);
}

// Takes the pointer by reference and nulls it, so a second call does nothing.
void FreeTable(uint8_t*& table) {
    void* p = table;
    if (p) ZORMEMTmp::FreeVolatile(p);
    table = nullptr;
}

void FreeScreen() {
    if (ZORBitmap* s = ZORBitmap::Screen.getPtr()) {
        // The attachment is released while the bitmap still exists; s points into the block freed
        // next.
        s->releaseAttachment();
        ZORMemHandles::FreePtr(ZORBitmap::Screen.h);
        ZORMemHandles::RemoveHandle(ZORBitmap::Screen.h);
    }
}

// The configured name of a start-up item when the caller gives none.
const char* Configured(const char* given, const char* key, const char* def, char (&buf)[80]) {
    // The result may point into buf, so it is good only until buf is filled again. init shares one
    // buffer between the driver and font names, using each before the next lookup.
    if (given) return given;
    ZORSystem::GetRegistryString(key, def, buf, sizeof buf);
    return buf;
}

// Loads a font through the archive and makes nothing current (init step 6). Fonts are
// read from the archive only; a failure says on the debug channel what was missing.
bool LoadStartFont(const char* name) {
    HClass<ZORFile> file;
    const bool archive = ZORUFSLib::Lib.getPtr() != nullptr;
    if (archive) file = ZORUFSLib::Lib->openBin(name, "/CDDATA/SYSTEM", 0);
    // Noted before destroy, since the message below needs to tell a missing file from a bad one.
    const bool found = file.getPtr() != nullptr;
    int slot = ZORFont::load(file);
    file.destroy();
    if (slot != -1) return true;
    std::string why = "ZORVideo: font " + std::string(name);
    if (!archive)
        why += " not loaded: no archive is open (UFSMain)\n";
    else if (!found)
        why += " not found in /CDDATA/SYSTEM of the archive\n";
    else
        why += " in /CDDATA/SYSTEM of the archive is not a font\n";
    zor_platform::DebugOutput(why.c_str());
    return false;
}

// A palette named by the caller must load, its shades may fail; the configured palette
// needs both (init step 8).
bool LoadStartPalette(const char* given) {
    char buf[80];
    const char* name = Configured(given, "palette", "standard.pal", buf);
    if (given) {
        if (!ZORVideo::loadPalette(name, 0)) return false;
        ZORVideo::loadPaletteShades(name);
        return true;
    }
    return ZORVideo::loadPalette(name, 0) && ZORVideo::loadPaletteShades(name);
}

void SelectFirstFont() {
    HClass<Fonts> first;
    // Slot 0 becomes current; without a table, currentFont gets a default handle.
    if (HClass<Fonts>* table = ZORFont::fonts.getPtr()) first = table[0];
    ZORFont::currentFont = first;
}

// Fills lineOff for the current height; null when there is no room.
void FillLineOff() {
    if (!ZORVideo::lineOff) return;
    // One entry more than there are rows: at 320 x 200 the last is lineOff[200] = 64000, the
    // offset just past the frame.
    for (int32_t i = 0; i <= scrHeight; ++i)
        ZORVideo::lineOff[i] = i * scrWidth;
}

void SetMaxVideoMemory() {
    // Address of the last pixel, not one past it: at 320 x 200 that is videoMemory + 63999. The
    // width is widened before multiplying.
    ZORVideo::maxVideoMemory =
        videoMemory ? videoMemory + (intptr_t(scrWidth) * scrHeight - 1) : nullptr;
}

} // namespace

signed char initGraphicsData() {
    AllocateBuffer(polyBuffer, "polyBuffer");
    AllocateBuffer(gouraudBuffer, "gouraudBuffer");
    Video().screenCapacity = 0;
    videoMemory = nullptr;
    FreeScreen();
    return ZOR_TRUE;
}

void deinitGraphics() {
    zor_video::UnloadDrivers();
    if (videoMemory) {
        FreeScreen();
        videoMemory = nullptr;
        Video().screenCapacity = 0;
    }
    FreeBuffer(polyBuffer);
    FreeBuffer(gouraudBuffer);
}

void ZORVideo::initStat() {
    auto& v = Video();
    v.stats = ZORVideoStatistics{};
    char buf[32];
    ZORSystem::GetRegistryString("GammaCorr", "1.0", buf, sizeof buf);
    // The text "1.0" gives offset 0 and "1.5" gives 16; text that is not a number reads as 0 and
    // gives -32.
    v.gammaOffset = (float(std::strtod(buf, nullptr)) - 1.0f) * 32.0f;
}

void ZORVideo::getStat(ZORVideoStatistics* out) {
    if (out) *out = Video().stats;
}

signed char ZORVideo::init(const char* driver, const char* palette, const char* font) {
    initGraphicsData();
    initStat();
    // A repeated start-up gives back the tables of the previous one.
    FreeTable(shadeDark);
    FreeTable(shadeLight);
    // A failed allocation does not stop start-up here; only the tag is skipped.
    shadeDark = static_cast<uint8_t*>(ZORMEMTmp::Malloc(ShadeTableSize));
    if (shadeDark) ZORMem::SetPtrData(shadeDark, "shadeDark");
    shadeLight = static_cast<uint8_t*>(ZORMEMTmp::Malloc(ShadeTableSize));
    if (shadeLight) ZORMem::SetPtrData(shadeLight, "shadeLight");

    char buf[80];
    if (!setGraphicsDriver(Configured(driver, "graphics", "mcga.drv", buf))) return ZOR_FALSE;
    if (!LoadStartFont(Configured(font, "font", "standard.fnt", buf))) return ZOR_FALSE;
    SelectFirstFont();
    if (!LoadStartPalette(palette)) return ZOR_FALSE;
    ::setPalette(0, 256, Video().palettes[0]);

    // videoMemory was nulled by initGraphicsData, so it is non-null here only if a later step
    // supplied a frame; otherwise the fill is skipped.
    if (videoMemory) std::memset(videoMemory, 1, size_t(scrWidth) * size_t(scrHeight));
    ::refresh();

    if (lineOff) ZORMEMTmp::Free(lineOff);
    // Sized only now because scrHeight must be that of the linked driver: 200 rows need 201
    // entries, 804 bytes.
    lineOff = static_cast<int32_t*>(ZORMEMTmp::Malloc(unsigned(scrHeight + 1) * 4u));
    if (lineOff) ZORMem::SetPtrData(lineOff, "lineOff");
    FillLineOff();
    // Set after every step that can make init return false.
    graphOn = ZOR_TRUE;
    SetMaxVideoMemory();
    return ZOR_TRUE;
}

signed char ZORVideo::change(const char* driver, const char* palette, const char* font) {
    char buf[80];
    if (driver != Unchanged) {
        zor_video::Unlink();
        setGraphicsDriver(Configured(driver, "graphics", "mcga.drv", buf));
        // Success is judged by whether a module is linked, not by the return value of
        // setGraphicsDriver.
        if (!Video().driverModule) return ZOR_FALSE;
    }
    if (font != Unchanged && !LoadStartFont(Configured(font, "font", "standard.fnt", buf)))
        return ZOR_FALSE;
    SelectFirstFont();
    // Palette 0 is sent again below even when the palette is unchanged, as the driver may be a new
    // one.
    if (palette != Unchanged && !LoadStartPalette(palette)) return ZOR_FALSE;
    ::setPalette(0, 256, Video().palettes[0]);
    // Resized and refilled on every call, since a driver change can alter the height, the width or
    // both.
    lineOff = static_cast<int32_t*>(ZORMEMTmp::Realloc(lineOff, unsigned(scrHeight + 1) * 4u));
    if (lineOff) ZORMem::SetPtrData(lineOff, "lineOff");
    FillLineOff();
    SetMaxVideoMemory();
    return ZOR_TRUE;
}

void ZORVideo::deinit() {
    // Makes a repeated call harmless, as graphOn is cleared at the end.
    if (!graphOn) return;
    ZORFont::unloadAll();
    FreeTable(shadeDark);
    FreeTable(shadeLight);
    void* rows = lineOff;
    if (rows) ZORMEMTmp::FreeVolatile(rows);
    lineOff = nullptr;
    deinitGraphics();
    maxVideoMemory = nullptr;
    graphOn = 0;
}

// The display goes back to text mode when the library is unloaded with video still on.
__attribute__((destructor)) static void TextModeAtUnload() {
    auto& v = Video();
    // After deinit graphOn is 0 and nothing happens here. The call goes to the driver's own
    // service, not through the global setTextMode.
    if (ZORVideo::graphOn && v.driverModule && v.driver.setTextMode) v.driver.setTextMode(0);
}
