// Arbitrary bytes as an event script and as a device-state record. The script is played
// back frame by frame: no frame hands more than 256 events to the handler, playback ends
// with one of the two end lines or is still waiting, and nothing is read past the file.
// The state record is restored into two devices: the walk ends inside the file.
//
// Input: two length bytes (little-endian) for the script part, the script, then the
// state record.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zor/zor.h>

#include "zor_platform.h"

namespace {

std::string folder;
std::string scriptPath;
unsigned frameEvents = 0;
std::string debugText;

signed char Count(unsigned type, unsigned, unsigned) {
    if (type != ZOR_EVENT_FRAME_START && type != ZOR_EVENT_FRAME_END) ++frameEvents;
    return ZOR_TRUE;
}

void Sink(const char* text) {
    debugText += text;
}

// A device that reads a few bytes of its record (how many, its ID says).
template <unsigned Id> class Restoring : public IZORDevice {
  public:
    signed char Install() override { return ZOR_TRUE; }
    void Deinstall() override {}
    signed char Cmd(unsigned, unsigned, unsigned) override { return 1; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }
    void Poll() override {}
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return Id; }
    const char* GetDeviceName() override { return "fuzz"; }
    const char* GetVersion() override { return nullptr; }
    void StoreOn(ZORFile&) override {}
    void RestoreFrom(ZORFile& f) override {
        char buf[16];
        f.read(buf, 1, int(Id & 0xF));
    }
    static HClass<IZORDevice> Make() {
        IZORDevice* d = new Restoring;
        return HClass<IZORDevice>(d ? ZORMemHandles::AddPtr(d) : ZORMemHandles::Null);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/zorfuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    folder = tmpl;
    scriptPath = folder + "/fuzz.rec";
    zor_platform::SetDebugSink(Sink);
    std::atexit([] {
        std::remove(scriptPath.c_str());
        rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t scriptLen = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    if (scriptLen > size) scriptLen = size;

    std::FILE* f = std::fopen(scriptPath.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, scriptLen, f);
    std::fclose(f);

    if (!ZOREvent::Init()) std::abort();
    ZOREvent::AddHandler(Count);
    debugText.clear();
    if (!ZOREvent::PlayFile(scriptPath.c_str())) std::abort();
    for (int frame = 0; frame < 64 && debugText.empty(); ++frame) {
        frameEvents = 0;
        ZOREvent::Process();
        if (frameEvents > 256) std::abort();
    }
    if (!debugText.empty() && debugText.find("has finished playing ") == std::string::npos)
        std::abort();
    ZOREvent::StopFile();

    // The state record, in a memory file.
    HClass<IZORDevice> (*oldCreate)() = nullptr;
    HClass<IZORDevice> oldDevice;
    ZORDevice::Override(0x10004, Restoring<0x10004>::Make, oldCreate, oldDevice);
    ZORDevice::Override(0x2000F, Restoring<0x2000F>::Make, oldCreate, oldDevice);
    ZORMemFile state;
    state.name = "state";
    state.mode = 0;
    state.pos = state.start = 0;
    const int stateLen = int(size - scriptLen);
    if (stateLen > 0) state.write(data + scriptLen, 1, stateLen);
    state.pos = 0;
    ZORDevice::RestoreFrom(state);
    if (state.pos < 0 || state.pos > stateLen) std::abort();
    state.close();
    ZOREvent::Deinit();
    return 0;
}
