// ZORSystem's own state, start-up and shut-down, the application name, the registry
// functions, and the configuration reads made while the heap is being installed.
#include <zor/error.h>
#include <zor/registry.h>
#include <zor/system.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core_internal.h"
#include "path_parts.h"
#include "registry_internal.h"
#include "zor_platform.h"

char ZORSystem::AppName[80] = "System";
char ZORSystem::AppendPath[1024] = "";
bool ZORSystem::AppendPathSet = false;
bool ZORSystem::IsNT = false; // Linux runs the engine as under the DOS extender
uint64_t ZORSystem::ApplSettings = 0;

namespace {

// Application names hold at most 79 characters.
void StoreAppName(const char* name) {
    if (name == ZORSystem::AppName) return; // a game may pass the current name back
    std::strncpy(ZORSystem::AppName, name, sizeof ZORSystem::AppName - 1);
    ZORSystem::AppName[sizeof ZORSystem::AppName - 1] = '\0';
}

// tyr.ini for the reads at heap installation: the current folder, then <ZOR>/ZOR/DATA.
// Nothing is created here; the heap cannot hold a registry object yet.
std::FILE* OpenStartupIni() {
    std::FILE* f = zor_platform::OpenFile("tyr.ini", "rb");
    if (f) return f;
    std::string path = zor_core::FallbackIniPath();
    return path.empty() ? nullptr : zor_platform::OpenFile(path.c_str(), "rb");
}

} // namespace

namespace zor_core {

// `memory` is looked up in the AppName section only (at load time that is "System").
bool ReadConfiguredMemory(unsigned& kilobytes) {
    std::FILE* f = OpenStartupIni();
    if (!f) return false;
    zor_ini::StdioLines src{f};
    char line[zor_ini::LineBuffer];
    const char* value = nullptr;
    bool found = zor_ini::FindValue(src, ZORSystem::AppName, "memory", line, value);
    if (found) kilobytes = unsigned(std::atoi(value));
    std::fclose(f);
    return found;
}

// The reads at heap installation use the same lines and the same two-level lookup as the
// registry, but never create tyr.ini: loading the library writes nothing into the folder
// it was started in.
void ReadStartupSettings() {
    if (!HeapUsable()) return;
    std::FILE* f = OpenStartupIni();
    if (!f) return;
    zor_ini::StdioLines src{f};
    char line[zor_ini::LineBuffer];
    const char* value = nullptr;
    auto twoLevel = [&](const char* key) -> const char* {
        if (zor_ini::FindValue(src, ZORSystem::AppName, key, line, value) && *value) return value;
        if (zor_ini::FindValue(src, "System", key, line, value)) return value;
        return nullptr;
    };
    if (const char* debug = twoLevel("debug")) ZORDebug::Flags = unsigned(std::atoi(debug));
    if (!ZORSystem::AppendPathSet) {
        char append[1025] = "";
        if (const char* found = twoLevel("append"))
            std::snprintf(append, sizeof append, "%s", found);
        SetSearchPath(append);
    }
    std::fclose(f);
}

void LoadSearchPath() {
    char value[1025];
    {
        ZORRegistryFile registry("tyr.ini");
        registry.GetString("append", "", value, 1024);
    }
    value[1024] = '\0';
    SetSearchPath(value);
}

void SetSearchPath(const char* value) {
    if (!value[0]) return;
    size_t length = ExpandedLength(value);
    if (length < sizeof ZORSystem::AppendPath) {
        ZORSystem::ExpandEnvironment(ZORSystem::AppendPath, value);
    } else { // longer than the search path holds: keep what fits
        char* expanded = static_cast<char*>(ZORMEMTmp::Malloc(unsigned(length + 1)));
        if (!expanded) return;
        ZORSystem::ExpandEnvironment(expanded, value);
        std::memcpy(ZORSystem::AppendPath, expanded, sizeof ZORSystem::AppendPath - 1);
        ZORSystem::AppendPath[sizeof ZORSystem::AppendPath - 1] = '\0';
        ZORMEMTmp::Free(expanded);
    }
    ZORSystem::AppendPathSet = true;
}

} // namespace zor_core

// --- start-up and shut-down ---

void ZORSystem::InitSystem(const char* name) {
    zor_core::InstallMemoryManager();
    if (!zor_core::HeapUsable()) std::exit(1); // the installation has said why
    if (name) StoreAppName(name);
    zor_core::LoadSearchPath();
}

void ZORSystem::DeinitSystem() {
    zor_core::ClearCleanUpHooks();
    zor_core::RunExitHooks();
    zor_core::ClearVolatileList();
    zor_core::RemoveSwapFolder();
    zor_core::CloseHeap();
}

void ZORSystem::SetApplicationName(const char* name) {
    if (name) StoreAppName(name);
    zor_core::LoadSearchPath();
}

// "C:\GAMES\run.exe" gives RUN: the file-name part, cut at its first ".", upper case.
void ZORSystem::SetApplicationNameFromArg0(const char* programPath) {
    if (programPath) {
        const char* base = zor_paths::FileNamePart(programPath);
        size_t n = std::strcspn(base, ".");
        if (n > sizeof AppName - 1) n = sizeof AppName - 1;
        for (size_t i = 0; i < n; ++i)
            AppName[i] = char(std::toupper((unsigned char)base[i]));
        AppName[n] = '\0';
    }
    zor_core::LoadSearchPath();
}

// --- the registry ---

HClass<IZORRegistry> ZORSystem::GetRegistry(const char* file) {
    void* mem = ZORMEMTmp::Malloc(sizeof(ZORRegistryFile));
    if (!mem) return HClass<IZORRegistry>();
    ZORRegistryFile* registry = ::new (mem) ZORRegistryFile(file);
    registry->self = ZORMemHandles::CreateAlias(registry);
    return HClass<IZORRegistry>(registry->self);
}

unsigned ZORSystem::GetRegistryString(const char* section, const char* key, const char* def,
                                      char* buf, int len, const char* file) {
    ZORRegistryFile registry(file);
    return registry.GetString(section, key, def, buf, len);
}

int ZORSystem::GetRegistryInt(const char* section, const char* key, int def, const char* file) {
    ZORRegistryFile registry(file);
    return registry.GetInt(section, key, def);
}

unsigned ZORSystem::WriteRegistryString(const char* section, const char* key, const char* value,
                                        const char* file) {
    ZORRegistryFile registry(file);
    // The result says whether the file on disk now holds the value.
    return registry.WriteString(section, key, value) && registry.writeBack() ? 1u : 0u;
}

unsigned ZORSystem::GetRegistryString(const char* key, const char* def, char* buf, int len) {
    ZORRegistryFile registry("tyr.ini");
    return registry.GetString(key, def, buf, len);
}

int ZORSystem::GetRegistryInt(const char* key, int def) {
    ZORRegistryFile registry("tyr.ini");
    return registry.GetInt(key, def);
}

unsigned ZORSystem::WriteRegistryString(const char* key, const char* value) {
    ZORRegistryFile registry("tyr.ini");
    return registry.WriteString(key, value) && registry.writeBack() ? 1u : 0u;
}

// Kept for compatibility.
bool ZORSystem::_FindSection(const char*, ZORFile&) {
    return false;
}
char* ZORSystem::_FindKey(const char*, ZORFile&) {
    return nullptr;
}
