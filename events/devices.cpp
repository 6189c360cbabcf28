// The input devices: installation of the modules named in tyr.ini (mandatory and
// OPTIONAL, with their messages), the device list, Override, the calls forwarded to every
// device, the look-ups, and the devices' state record (StoreOn, RestoreFrom).
#include <zor/events.h>
#include <zor/file.h>
#include <zor/heap.h>
#include <zor/input_host.h>
#include <zor/mem.h>
#include <zor/registry.h>
#include <zor/system.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "events_internal.h"
#include "zor_platform.h"

namespace zor_evt {

namespace {

using Entry = DeviceEntry;

ZORStepArray<Entry, 4>& Devices() {
    return S().devices;
}

IZORDevice* Object(unsigned short h) {
    return static_cast<IZORDevice*>(ZORMemHandles::GetPtr(h));
}

// Frees a device object made by a factory and its handle. No destructor runs: the shipped
// devices assert that they need none (zor_sdl::Create).
void FreeObject(unsigned short h) {
    if (!ZORMemHandles::IsValid(h)) return;
    void* p = ZORMemHandles::GetPtr(h);
    ZORMemHandles::SetPtr(h, nullptr);
    if (p) ZORMEMTmp::Free(p);
    ZORMemHandles::RemoveHandle(h);
}

void Release(Entry& e) {
    e.create = nullptr;
    if (IZORDevice* d = Object(e.device)) d->Deinstall();
    FreeObject(e.device);
    e.device = ZORMemHandles::Null;
    if (e.library) zor_platform::FreeLibrary(e.library);
    e.library = nullptr;
}

void Out(const char* a, const char* b = nullptr, const char* c = nullptr, const char* d = nullptr) {
    std::string text;
    for (const char* s : {a, b, c, d})
        if (s) text += s;
    zor_platform::Report(zor_platform::Channel::Console, text);
}

// Loads a device module and finds its factory: from its table, or its "DeviceCreate" when
// it exports no table. Null when the module does not load or is refused (then unloaded).
ZORDeviceFactory BindModule(const char* file, void*& library) {
    zor_platform::BoundPlugin plugin;
    std::string why;
    const auto r =
        zor_platform::BindPlugin(file, "DeviceModule", ZORDeviceModuleVersion, plugin, why);
    library = plugin.library;
    if (r == zor_platform::PluginBinding::Table)
        return static_cast<const ZORDeviceModule*>(plugin.table)->create;
    if (r == zor_platform::PluginBinding::Names)
        return reinterpret_cast<ZORDeviceFactory>(
            zor_platform::PluginSymbol(plugin, "DeviceCreate"));
    return nullptr;
}

int Find(unsigned id) {
    for (int i = 0; i < Devices().size(); ++i) {
        IZORDevice* d = Object(Devices()[i].device);
        if (d && d->GetDeviceID() == id) return i;
    }
    return -1;
}

bool Append(const Entry& e) {
    const int at = Devices().size();
    if (!Devices().insert(at, 1)) return false;
    Devices()[at] = e;
    return true;
}

bool InstallModule(const char* file, bool mandatory) {
    if (mandatory) Out("Installing '");
    void* library = nullptr;
    ZORDeviceFactory create = BindModule(file, library);
    HClass<IZORDevice> device;
    bool ok = false;
    if (create) {
        device = create();
        IZORDevice* d = device.getPtr();
        ok = d && d->Install() != 0;
    }
    if (!ok) {
        if (IZORDevice* d = device.getPtr()) d->Deinstall();
        FreeObject(device.h);
        if (library) zor_platform::FreeLibrary(library);
        if (mandatory) Out(file, "': FAILED\n");
        return !mandatory;
    }
    if (!mandatory) Out("Installing '");
    IZORDevice* d = device.getPtr();
    const char* name = d->GetDeviceName();
    const char* version = d->GetVersion();
    if (version && *version)
        Out(name ? name : "", "' Ver. ", version, " : OK\n");
    else
        Out(name ? name : "", "': OK\n");
    if (!Append(Entry{library, create, device.h})) {
        // The list could not grow: the device cannot be kept.
        d->Deinstall();
        FreeObject(device.h);
        zor_platform::FreeLibrary(library);
        return !mandatory;
    }
    return true;
}

// 4-byte little-endian numbers through a ZORFile.
bool WriteWord(ZORFile& f, uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return f.write(b, 1, 4) == 4;
}

bool ReadWord(ZORFile& f, uint32_t& v) {
    unsigned char b[4];
    if (f.read(b, 1, 4) != 4) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

} // namespace

signed char InstallConfigured() {
    HClass<IZORRegistry> registry = ZORSystem::GetRegistry("tyr.ini");
    IZORRegistry* r = registry.getPtr();
    if (!r) return ZOR_TRUE;
    const int n = r->GetInt("inputs", 0);
    bool result = true;
    for (long i = 1; i <= n; ++i) {
        char key[32], value[120];
        std::snprintf(key, sizeof key, "input%ld", i);
        r->GetString(key, "(none)", value, sizeof value);
        bool mandatory = true;
        if (char* comma = std::strchr(value, ',')) {
            *comma = '\0';
            mandatory = strcasecmp(comma + 1, "OPTIONAL") != 0;
        }
        if (strcasecmp(value, "(none)") == 0) continue;
        char* file = ZORSystem::AsDeviceName(nullptr, value);
        if (!file) {
            if (mandatory) result = false;
            continue;
        }
        if (!InstallModule(file, mandatory)) result = false;
        ZORMEMTmp::Free(file);
        r = registry.getPtr(); // installing may have moved it
    }
    ZORMemHandles::SetPtr(registry.h, nullptr);
    delete r;
    ZORMemHandles::RemoveHandle(registry.h);
    return result ? ZOR_TRUE : ZOR_FALSE;
}

void ReleaseDevices() {
    // Each entry is emptied before its device is released, so that a device whose
    // Deinstall calls back into ZORDevice finds no half-released entry.
    for (int i = 0; i < Devices().size(); ++i) {
        Entry e = Devices()[i];
        Devices()[i].device = ZORMemHandles::Null;
        Devices()[i].library = nullptr;
        Release(e);
    }
    Devices().remove(0, Devices().size());
}

} // namespace zor_evt

using namespace zor_evt;

signed char ZORDevice::Init() {
    return InstallConfigured();
}

void ZORDevice::Deinit() {
    ReleaseDevices();
}

HClass<IZORDevice> ZORDevice::Create(unsigned id) {
    int i = Find(id);
    if (i < 0 || !Devices()[i].create) return HClass<IZORDevice>();
    return Devices()[i].create();
}

signed char ZORDevice::Override(unsigned id, HClass<IZORDevice> (*create)(),
                                HClass<IZORDevice> (*&oldCreate)(), HClass<IZORDevice>& oldDevice) {
    int i = Find(id);
    if (i >= 0) {
        const char* name = Object(Devices()[i].device)->GetDeviceName();
        Out("Overriding ", name ? name : "", "\n");
        oldCreate = Devices()[i].create;
        oldDevice = HClass<IZORDevice>(Devices()[i].device);
        if (create) {
            HClass<IZORDevice> fresh = create();
            Devices()[i].create = create;
            Devices()[i].device = fresh.h;
        } else {
            // The module stays loaded while the caller may still use the old object.
            Devices().remove(i, 1);
        }
        return ZOR_TRUE;
    }
    if (!create) return ZOR_FALSE;
    Out("Adding\n");
    HClass<IZORDevice> fresh = create();
    Append(Entry{nullptr, create, fresh.h});
    return ZOR_TRUE;
}

signed char ZORDevice::Cmd(unsigned id, unsigned a, unsigned b, unsigned c) {
    for (int i = 0; i < Devices().size(); ++i) {
        IZORDevice* d = Object(Devices()[i].device);
        if (!d || d->GetDeviceID() != id) continue;
        if (signed char r = d->Cmd(a, b, c)) return r;
    }
    return 0;
}

void ZORDevice::Show() {
    for (int i = 0; i < Devices().size(); ++i)
        if (IZORDevice* d = Object(Devices()[i].device)) d->Show();
}

void ZORDevice::Hide() {
    for (int i = 0; i < Devices().size(); ++i)
        if (IZORDevice* d = Object(Devices()[i].device)) d->Hide();
}

void ZORDevice::Poll() {
    // The shared queue is read once, before any device takes its events from it.
    ZORInputHost::Pump();
    for (int i = 0; i < Devices().size(); ++i)
        if (IZORDevice* d = Object(Devices()[i].device)) d->Poll();
}

signed char ZORDevice::WinEvent(unsigned a, unsigned b, unsigned short c, unsigned d) {
    bool any = false;
    for (int i = 0; i < Devices().size(); ++i)
        if (IZORDevice* dev = Object(Devices()[i].device))
            if (dev->WinEvent(a, b, c, d)) any = true;
    return any ? ZOR_TRUE : ZOR_FALSE;
}

unsigned ZORDevice::GetDeviceID(const char* name) {
    if (!name) return 0xFFFFFFFFu;
    for (int i = 0; i < Devices().size(); ++i) {
        IZORDevice* d = Object(Devices()[i].device);
        const char* n = d ? d->GetDeviceName() : nullptr;
        if (n && std::strcmp(n, name) == 0) return d->GetDeviceID();
    }
    return 0xFFFFFFFFu;
}

const char* ZORDevice::GetDeviceName(unsigned id) {
    int i = Find(id);
    return i < 0 ? nullptr : Object(Devices()[i].device)->GetDeviceName();
}

// Each device writes into a memory buffer first and the record is then written in one
// pass: length, ID, data. (Seeking back to fill in the length would lose the data on a
// file whose writes drop what lies after the position, as a memory file's do.)
signed char ZORDevice::StoreOn(ZORFile& file) {
    WriteWord(file, uint32_t(Devices().size()));
    for (int i = 0; i < Devices().size(); ++i) {
        IZORDevice* d = Object(Devices()[i].device);
        ZORMemFile buffer;
        buffer.name = "device state"; // open, in memory only: close writes nothing back
        buffer.mode = 0;
        buffer.pos = buffer.start = 0;
        const unsigned id = d ? d->GetDeviceID() : 0xFFFFFFFFu;
        if (d) d->StoreOn(buffer);
        const int length = buffer.length();
        WriteWord(file, uint32_t(length));
        WriteWord(file, id);
        if (length > 0) file.write(buffer.data.data(), 1, length);
        buffer.close();
    }
    return ZOR_TRUE;
}

signed char ZORDevice::RestoreFrom(ZORFile& file) {
    uint32_t n = 0;
    if (!ReadWord(file, n)) return ZOR_TRUE;
    const long long size = file.length();
    for (uint32_t r = 0; r < n; ++r) {
        uint32_t length = 0, id = 0;
        // A record cut short ends the walk (the count may promise more than the file has).
        if (!ReadWord(file, length) || !ReadWord(file, id)) break;
        const long long at = file.pos;
        const long long next = at + length;
        int i = Find(id);
        if (i >= 0 && Devices()[i].create) {
            HClass<IZORDevice> fresh = Devices()[i].create();
            if (IZORDevice* d = fresh.getPtr()) d->RestoreFrom(file);
            FreeObject(fresh.h);
        }
        if (size >= 0 && next > size) {
            file.pos = int(size);
            break;
        }
        file.pos = int(next);
    }
    return ZOR_TRUE;
}
