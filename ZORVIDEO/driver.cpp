// Display drivers: preloading, loading, linking (binding the services through the driver's
// table, or by name for a driver without one),
// switching and unlinking, the setPalette wrapper, and the diagnosis of a driver that
// does not load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <zor/bitmap.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/system.h>
#include <zor/video.h>

#include "video_internal.h"
#include "zor_platform.h"

using zor_video::Video;

namespace {

void Say(const std::string& text) {
    zor_platform::Report(zor_platform::Channel::Console, text);
}

// The device file name of a driver name ("mcga.drv" -> "MCGAKT7W.DRV").
std::string DeviceName(const char* name) {
    if (!name) return std::string();
    char* converted = ZORSystem::AsDeviceName(nullptr, name);
    if (!converted) return std::string();
    std::string out(converted);
    ZORMEMTmp::Free(converted);
    return out;
}

bool IsPreloaded(void* module) {
    for (const auto& slot : Video().preloaded)
        if (slot.name && slot.module == module) return true;
    return false;
}

// Frees a driver library unless a preload slot keeps it loaded.
void FreeDriver(void* module) {
    if (module && !IsPreloaded(module)) zor_platform::FreeLibrary(module);
}

// Optional services that a driver leaves out.
void NoPalette(uint16_t, uint16_t, const uint8_t*) {}
signed char NoWinEvent(uint32_t, uint32_t, uint16_t, uint32_t) {
    return 0;
}
void NoBar() {}

// The exported setPalette: records what is shown, then calls the driver.
void PaletteWrapper(uint16_t first, uint16_t count, const uint8_t* rgb) {
    auto& v = Video();
    unsigned from = unsigned(first) * 3u;
    unsigned bytes = unsigned(count) * 3u;
    // Entries past the 256th have no place in the shown palette.
    if (from < sizeof v.shownPalette && rgb) {
        if (bytes > sizeof v.shownPalette - from) bytes = unsigned(sizeof v.shownPalette) - from;
        std::memmove(v.shownPalette + from, rgb, bytes);
    }
    v.driver.setPalette(first, count, rgb);
}

template <class Fn> Fn Bind(void* module, const char* name) {
    return reinterpret_cast<Fn>(zor_platform::PluginSymbol({module, nullptr}, name));
}

// The driver's services: from its table, or by name when it exports none.
zor_driver::Table DriverServices(void* module, const zor_driver::Table* table) {
    if (table) return *table;
    zor_driver::Table t{};
    t.version = zor_driver::TableVersion;
    t.hookDevice = Bind<zor_driver::HookDeviceFn>(module, "hookDevice");
    t.refresh = Bind<zor_driver::RefreshFn>(module, "refresh");
    t.setVideoMode = Bind<zor_driver::SetVideoModeFn>(module, "setVideoMode");
    t.setTextMode = Bind<zor_driver::SetTextModeFn>(module, "setTextMode");
    t.setPalette = Bind<zor_driver::SetPaletteFn>(module, "setPalette");
    t.winEvent = Bind<zor_driver::WinEventFn>(module, "winEvent");
    t.enableLowerBar = Bind<zor_driver::BarFn>(module, "enableLowerBar");
    t.disableLowerBar = Bind<zor_driver::BarFn>(module, "disableLowerBar");
    t.shake = Bind<zor_driver::ShakeFn>(module, "shake");
    return t;
}

// Loads and binds the driver file `device`: its table when it exports one (of the version
// this library reads), otherwise its names. A driver that loads but is refused is reported
// here; one that does not load is left to the caller.
enum class Bound { Loaded, NotLoaded, Refused };
Bound BindDriver(const std::string& device, void*& module, const zor_driver::Table*& table) {
    zor_platform::BoundPlugin plugin;
    std::string why;
    const auto r = zor_platform::BindPlugin(device.c_str(), "displayDriverTable",
                                            zor_driver::TableVersion, plugin, why);
    module = plugin.library;
    table = static_cast<const zor_driver::Table*>(plugin.table);
    if (r == zor_platform::PluginBinding::NotLoaded) return Bound::NotLoaded;
    if (!module) {
        Say("Could not bind graphics driver: " + why + "\n");
        return Bound::Refused;
    }
    return Bound::Loaded;
}

void ClearExported() {
    ::refresh = nullptr;
    ::setVideoMode = nullptr;
    ::setTextMode = nullptr;
    ::setPalette = nullptr;
    ::enableLowerBar = nullptr;
    ::disableLowerBar = nullptr;
    ::ZORVideoWinEvent = nullptr;
    Video().driver = zor_video::Services();
}

// Makes the Screen bitmap hold a frame of scrWidth x scrHeight and pushes its region.
void FitScreen() {
    auto& v = Video();
    const unsigned size = unsigned(scrWidth) * unsigned(scrHeight);
    HClass<Bitmap> screen(ZORBitmap::Screen);
    if (v.screenCapacity >= size && screen.getPtr()) {
        popClipRgn(screen);
        Bitmap* b = screen.getPtr();
        b->width = scrWidth;
        b->height = scrHeight;
        b->hotX = b->hotY = 0;
        b->setWidthShift(widthShift(scrWidth));
    } else {
        if (screen.getPtr()) {
            popClipRgn(screen);
            ZORMemHandles::ReallocPtr(ZORBitmap::Screen.h, size + Bitmap::HeaderSize);
        } else {
            if (ZORBitmap::Screen.isValid()) ZORMemHandles::RemoveHandle(ZORBitmap::Screen.h);
            ZORMemHandles::MallocPtr(ZORBitmap::Screen.h, size + Bitmap::HeaderSize);
        }
        screen = HClass<Bitmap>(ZORBitmap::Screen);
        Bitmap* b = screen.getPtr();
        if (!b) {
            videoMemory = nullptr;
            v.screenCapacity = 0;
            return;
        }
        ZORMem::SetPtrData(b, "ZORBitmap::Create");
        b->width = scrWidth;
        b->height = scrHeight;
        b->hotX = b->hotY = 0;
        b->flags = 0;
        b->setWidthShift(widthShift(scrWidth));
        b->setAttachmentKind(Bitmap::NoAttachment);
        b->attachment = ZORMemHandles::Null;
        // Pointers into the frame must stay valid: the block never moves.
        ZORMem::ClrMovable(HAny<void>(ZORBitmap::Screen.h));
        videoMemory = b->pixels();
        v.screenCapacity = size;
    }
    pushClipRgn(screen, ZORClipRgn{0, 0, scrWidth, scrHeight, 0, 0, ZORMemHandles::Null});
}

// Gives up a driver that failed to link.
void DropDriver() {
    auto& v = Video();
    FreeDriver(v.driverModule);
    v.driverModule = nullptr;
    v.driverTable = nullptr;
    ClearExported();
}

signed char Link() {
    auto& v = Video();
    void* module = v.driverModule;
    const zor_driver::Table t = DriverServices(module, v.driverTable);
    if (!t.hookDevice) {
        Say("Could not load HookFunction.\n");
        DropDriver();
        return ZOR_FALSE;
    }
    ZORClipRgn record{0, 0, 0, 0, 0, 0, ZORMemHandles::Null};
    t.hookDevice(&record, &videoMemory);
    scrWidth = record.right;
    scrHeight = record.bottom;
    // A driver reporting a negative size gets no frame.
    if (scrWidth < 0 || scrHeight < 0) scrWidth = scrHeight = 0;
    FitScreen();

    zor_video::Services s;
    s.refresh = t.refresh;
    if (!s.refresh) Say("Could not link a required graphics service: 'refresh()'.\n");
    s.setVideoMode = t.setVideoMode;
    if (!s.setVideoMode) Say("Could not link a required graphics service: 'setVideoMode()'.\n");
    s.setTextMode = t.setTextMode;
    if (!s.setTextMode) Say("Could not link a required graphics service: 'setTextMode()'.\n");
    s.setPalette = t.setPalette ? t.setPalette : NoPalette;
    s.winEvent = t.winEvent ? t.winEvent : NoWinEvent;
    s.enableLowerBar = t.enableLowerBar ? t.enableLowerBar : NoBar;
    s.disableLowerBar = t.disableLowerBar ? t.disableLowerBar : NoBar;
    s.shake = t.shake;
    v.driver = s;
    ::refresh = s.refresh;
    ::setVideoMode = s.setVideoMode;
    ::setTextMode = s.setTextMode;
    ::enableLowerBar = s.enableLowerBar;
    ::disableLowerBar = s.disableLowerBar;
    ::ZORVideoWinEvent = s.winEvent;
    ::setPalette = PaletteWrapper;

    if (s.refresh && s.setVideoMode && s.setTextMode && videoMemory) {
        if (s.setVideoMode(reinterpret_cast<uintptr_t>(&ZORVideo::Settings))) return ZOR_TRUE;
        Say("Unable to initialize the correct video mode.");
        DropDriver();
        return ZOR_FALSE;
    }
    Say("Graphic Driver initialization failed.\n");
    std::ostringstream memory;
    memory << "Video Mem: " << static_cast<const void*>(videoMemory) << "\n";
    Say(memory.str());
    DropDriver();
    return ZOR_FALSE;
}

// Why a driver did not load: a file that is not there, or one that is (the loader then
// failed for another reason, reported as memory as the engine always did). PATH is the
// search path for this check.
void Diagnose(const std::string& name) {
    const std::string why = zor_platform::LibraryError();
    if (!why.empty()) zor_platform::Report(zor_platform::Channel::Debug, why + "\n");

    char saved[sizeof ZORSystem::AppendPath];
    std::memcpy(saved, ZORSystem::AppendPath, sizeof saved);
    const bool savedSet = ZORSystem::AppendPathSet;
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    for (char& c : list)
        if (c == ':') c = ';'; // the engine's search-path separator
    std::snprintf(ZORSystem::AppendPath, sizeof ZORSystem::AppendPath, "%s", list.c_str());
    ZORSystem::AppendPathSet = true;

    bool found = false;
    if (std::FILE* f = zor_platform::OpenFile(name.c_str(), "rb")) {
        std::fclose(f);
        found = true;
    } else {
        std::string buf(name.size() + sizeof ZORSystem::AppendPath + 2, '\0');
        if (ZORSystem::SearchPath(&buf[0], name.c_str())) {
            if (std::FILE* g = zor_platform::OpenFile(buf.c_str(), "rb")) {
                std::fclose(g);
                found = true;
            }
        }
    }
    if (found)
        Say("Not enough memory to load graphics driver (" + name + ").\n");
    else
        Say("Cannot find graphics driver: '" + name + "'\n");

    std::memcpy(ZORSystem::AppendPath, saved, sizeof saved);
    ZORSystem::AppendPathSet = savedSet;
}

} // namespace

namespace zor_video {

// Unlinks the current driver without asking it for text mode; preloaded ones stay loaded.
void Unlink() {
    auto& v = Video();
    if (!v.driverModule) return;
    popClipRgn(HClass<Bitmap>(ZORBitmap::Screen));
    FreeDriver(v.driverModule);
    v.driverModule = nullptr;
    v.driverTable = nullptr;
}

// Unloads every driver, asking the linked one for text mode first (deinit step 3, 4).
void UnloadDrivers() {
    auto& v = Video();
    // Every preload took a reference of its own, also when a name fills several slots:
    // one slot of the linked driver leaves its reference to the unlink below.
    bool linkedKept = false;
    for (auto& slot : v.preloaded) {
        if (!slot.name) continue;
        if (v.driverModule && slot.module == v.driverModule && !linkedKept) {
            slot.module = nullptr;
            linkedKept = true;
        } else {
            zor_platform::FreeLibrary(slot.module);
        }
        ZORMEMTmp::Free(slot.name);
        slot = PreloadedDriver();
    }
    if (v.driverModule) {
        if (v.driver.setTextMode) v.driver.setTextMode(0);
        popClipRgn(HClass<Bitmap>(ZORBitmap::Screen));
        zor_platform::FreeLibrary(v.driverModule);
        v.driverModule = nullptr;
        v.driverTable = nullptr;
        ClearExported();
    }
}

} // namespace zor_video

signed char preloadGraphicsDriver(const char* name) {
    const std::string device = DeviceName(name);
    void* module = nullptr;
    const zor_driver::Table* table = nullptr;
    const Bound bound = BindDriver(device, module, table);
    if (bound != Bound::Loaded) {
        if (bound == Bound::NotLoaded) Say("Could not find graphics driver: '" + device + "'\n");
        return ZOR_FALSE;
    }
    for (auto& slot : Video().preloaded) {
        if (slot.name) continue;
        auto* copy = static_cast<char*>(ZORMEMTmp::Malloc(unsigned(device.size() + 1)));
        if (!copy) break;
        ZORMem::SetPtrData(copy, "string");
        std::memcpy(copy, device.c_str(), device.size() + 1);
        slot.name = copy;
        slot.module = module;
        slot.table = table;
        return ZOR_TRUE;
    }
    Say("Could not add graphics driver: '" + device + "'\n");
    zor_platform::FreeLibrary(module);
    return ZOR_FALSE;
}

signed char setGraphicsDriver(const char* name) {
    auto& v = Video();
    const std::string device = DeviceName(name);
    v.driverModule = nullptr;
    v.driverTable = nullptr;
    for (const auto& slot : v.preloaded) {
        if (slot.name && device == slot.name) {
            v.driverModule = slot.module;
            v.driverTable = slot.table;
            break;
        }
    }
    if (!v.driverModule) {
        const Bound bound = BindDriver(device, v.driverModule, v.driverTable);
        if (bound == Bound::Refused) return ZOR_FALSE;
        if (bound == Bound::NotLoaded) {
            Diagnose(device);
            return ZOR_FALSE;
        }
    }
    return Link();
}

signed char switchGraphicsDriver(const char* name) {
    zor_video::Unlink();
    setGraphicsDriver(name);
    return Video().driverModule ? 1 : 0;
}

signed char ZORVideo::preload(const char* name) {
    if (name) return preloadGraphicsDriver(name);
    char buf[80];
    ZORSystem::GetRegistryString("graphics", "MCGA.DRV", buf, sizeof buf);
    return preloadGraphicsDriver(buf);
}
