// ZORSystem's own state, start-up and shut-down, the application name, and the
// configuration reads made while the heap is being installed.
#include <zor/error.h>
#include <zor/system.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_internal.h"
#include "ini_rules.h"
#include "zor_platform.h"

char ZORSystem::AppName[80] = "System";
char ZORSystem::AppendPath[1024] = "";
bool ZORSystem::AppendPathSet = false;
bool ZORSystem::IsNT = false; // Linux runs the engine as under the DOS extender
uint64_t ZORSystem::ApplSettings = 0;

namespace {

// tyr.ini for the reads at heap installation: the current folder, then <ZOR>/ZOR/DATA.
// Nothing is created here; the heap cannot hold a registry object yet.
std::FILE* OpenStartupIni() {
    std::FILE* f = zor_platform::OpenFile("tyr.ini", "rb");
    if (f) return f;
    const char* base = std::getenv("ZOR");
    if (!base) return nullptr;
    std::string path = std::string(base) + "/ZOR/DATA/tyr.ini";
    return zor_platform::OpenFile(path.c_str(), "rb");
}

// The two-level integer read ([AppName], then [System]) on a C stream.
bool StartupInt(std::FILE* f, const char* key, int& result) {
    zor_ini::StdioLines src{f};
    char line[zor_ini::LineBuffer];
    const char* value = nullptr;
    if (zor_ini::FindValue(src, ZORSystem::AppName, key, line, value) && *value) {
        result = std::atoi(value);
        return true;
    }
    if (zor_ini::FindValue(src, "System", key, line, value)) {
        result = std::atoi(value);
        return true;
    }
    return false;
}

} // namespace

namespace zor_core {

bool ReadConfiguredMemory(unsigned& kilobytes) {
    std::FILE* f = OpenStartupIni();
    if (!f) return false;
    int value = 0;
    bool found = StartupInt(f, "memory", value);
    std::fclose(f);
    if (found) kilobytes = unsigned(value);
    return found;
}

void ReadStartupSettings() {
    std::FILE* f = OpenStartupIni();
    if (!f) return;
    int value = 0;
    if (StartupInt(f, "debug", value)) ZORDebug::Flags = unsigned(value);
    std::fclose(f);
}

} // namespace zor_core
