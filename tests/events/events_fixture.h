// What the event suites share: a fixture in a fresh working folder that ends the event
// system after each test, a handler that records what it receives, a capture of the
// debug channel, and an in-process test device whose ID, name and state record the test
// sets.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "test_support.h"
#include "zor_platform.h"

namespace evt_test {

struct Ev {
    unsigned type, a, b;
    bool operator==(const Ev& o) const { return type == o.type && a == o.a && b == o.b; }
};
inline std::ostream& operator<<(std::ostream& os, const Ev& e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%#x, %#x, %#x}", e.type, e.a, e.b);
    return os << buf;
}

inline std::vector<Ev> received;
// Types for which the recording handler answers false.
inline std::vector<unsigned> refuse;

inline signed char Recorder(unsigned type, unsigned a, unsigned b) {
    received.push_back(Ev{type, a, b});
    for (unsigned t : refuse)
        if (t == type) return 0;
    return ZOR_TRUE;
}

// The events received, without the frame-start and frame-end events.
inline std::vector<Ev> Inner() {
    std::vector<Ev> out;
    for (const Ev& e : received)
        if (e.type != ZOR_EVENT_FRAME_START && e.type != ZOR_EVENT_FRAME_END) out.push_back(e);
    return out;
}

inline std::string debugText;
inline void DebugSink(const char* text) {
    debugText += text;
}

// --- a device made in the test ---
struct DeviceLog {
    std::vector<std::string> calls;
};
inline DeviceLog deviceLog;

template <unsigned Id, int Tag> class TestDevice : public IZORDevice {
  public:
    static inline std::string name = "Test " + std::to_string(Tag);
    static inline std::string stored;   // what StoreOn writes
    static inline std::string restored; // what RestoreFrom read (up to 64 bytes)
    static inline int restoreBytes = 0; // how many bytes RestoreFrom reads

    signed char Install() override {
        Log("install");
        return ZOR_TRUE;
    }
    void Deinstall() override { Log("deinstall"); }
    signed char Cmd(unsigned a, unsigned b, unsigned c) override {
        Log("cmd " + std::to_string(a) + " " + std::to_string(int(b)) + " " +
            std::to_string(int(c)));
        return a == 0xDEAD ? 0 : static_cast<signed char>(Tag);
    }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override {
        Log("win");
        return Tag == 2 ? ZOR_TRUE : ZOR_FALSE;
    }
    void Poll() override { Log("poll"); }
    void Show() override { Log("show"); }
    void Hide() override { Log("hide"); }
    unsigned GetDeviceID() override { return Id; }
    const char* GetDeviceName() override { return name.c_str(); }
    const char* GetVersion() override { return nullptr; }
    void StoreOn(ZORFile& f) override { f.write(stored.data(), 1, int(stored.size())); }
    void RestoreFrom(ZORFile& f) override {
        Log("restore");
        char buf[64];
        int n = f.read(buf, 1, restoreBytes);
        restored.assign(buf, n > 0 ? size_t(n) : 0);
    }
    static HClass<IZORDevice> Make() {
        IZORDevice* d = new TestDevice;
        return HClass<IZORDevice>(ZORMemHandles::AddPtr(d));
    }

  private:
    void Log(const std::string& what) { deviceLog.calls.push_back(name + " " + what); }
};

class EventTest : public ::testing::Test {
  protected:
    EventTest() : dir_(true) {}
    void SetUp() override {
        received.clear();
        refuse.clear();
        deviceLog.calls.clear();
        debugText.clear();
        zor_platform::SetDebugSink(DebugSink);
    }
    void TearDown() override {
        ZOREvent::StopFile();
        ZOREvent::Deinit();
        ZORDevice::Deinit();
        zor_platform::SetDebugSink(nullptr);
    }
    // Init with the recording handler on top.
    void Start() {
        ASSERT_NE(ZOREvent::Init(), 0);
        ZOREvent::AddHandler(Recorder);
    }
    void Ini(const std::string& text) { zor_test::WriteFile(dir_.file("tyr.ini"), text); }
    std::string File(const std::string& name) { return zor_test::ReadFile(dir_.file(name)); }
    bool Exists(const std::string& name) {
        return zor_platform::FileExists(dir_.file(name).c_str());
    }

    zor_test::TempDir dir_;
};

// Little-endian words, for building and checking scripts and state records.
inline std::string Words(std::initializer_list<uint32_t> words) {
    std::string s;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            s.push_back(char((w >> (8 * i)) & 0xFF));
    return s;
}

} // namespace evt_test
