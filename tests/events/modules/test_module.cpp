// A device module for the installation tests: its name, version and the result of Install
// come from the build; Install and Deinstall append a word to the file named by
// ZOR_TEST_MODULE_LOG. It exports its factory as DeviceCreate, or with TEST_TABLE_VERSION
// only a table of that version.
#include <zor/events.h>
#include <zor/export.h>
#include <zor/file.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Log(const char* what) {
    const char* path = std::getenv("ZOR_TEST_MODULE_LOG");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s:%s ", TEST_NAME, what);
        std::fclose(f);
    }
}

class ModuleDevice : public IZORDevice {
  public:
    signed char Install() override {
        Log("install");
        return TEST_INSTALL ? ZOR_TRUE : ZOR_FALSE;
    }
    void Deinstall() override { Log("deinstall"); }
    signed char Cmd(unsigned a, unsigned, unsigned) override { return a == 7 ? 1 : 0; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }
    void Poll() override {}
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return 0x40000; }
    const char* GetDeviceName() override { return TEST_NAME; }
    const char* GetVersion() override { return TEST_VERSION; }
    void StoreOn(ZORFile&) override {}
    void RestoreFrom(ZORFile&) override {}
};

} // namespace

static HClass<IZORDevice> Create() {
    IZORDevice* d = new ModuleDevice;
    return HClass<IZORDevice>(d ? ZORMemHandles::AddPtr(d) : ZORMemHandles::Null);
}

#ifdef TEST_TABLE_VERSION
extern "C" ZOR_VISIBLE const ZORDeviceModule* DeviceModule() {
    static const ZORDeviceModule table = {TEST_TABLE_VERSION, Create};
    return &table;
}
#else
#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" ZOR_VISIBLE HClass<IZORDevice> DeviceCreate() {
    return Create();
}
#endif
