// The event library from outside the tree: a device of the game's own added with
// Override, a handler, a cheat typed as key events, a recorded frame played back, and the
// device list's look-ups and state record.
#include <zor/zor.h>

#include "consumer.h"

#include <cstdio>
#include <cstring>

namespace {

// Sums one point for the cheat and ten for each left click, so the total shows which events
// arrived and how often.
int seen = 0;

signed char Handler(unsigned type, unsigned, unsigned) {
    if (type == 0x80000100) seen += 1;         // the cheat
    if (type == ZOR_PTR_LEFT_DOWN) seen += 10; // the played-back click
    return ZOR_TRUE;
}

class GameDevice : public IZORDevice {
  public:
    signed char Install() override { return ZOR_TRUE; }
    void Deinstall() override {}
    signed char Cmd(unsigned a, unsigned, unsigned) override { return a == 1 ? 1 : 0; }
    signed char WinEvent(unsigned, unsigned, unsigned, unsigned) override { return 0; }
    void Poll() override {}
    void Show() override {}
    void Hide() override {}
    unsigned GetDeviceID() override { return 0x70000; }
    const char* GetDeviceName() override { return "Game Device"; }
    const char* GetVersion() override { return "1"; }
    // The device has no fields, so it stores a fixed two-byte marker and RestoreFrom takes nothing
    // back.
    void StoreOn(ZORFile& f) override { f.write("st", 1, 2); }
    void RestoreFrom(ZORFile&) override {}
    static HClass<IZORDevice> Make() {
        // AddPtr enters the new object in the handle table, and the HClass is built from the
        // handle it returns.
        IZORDevice* d = new GameDevice;
        return HClass<IZORDevice>(ZORMemHandles::AddPtr(d));
    }
};

} // namespace

namespace {
// Returns 0 when all went well, otherwise the number of the step that failed, which UseEvents
// prints. An early return skips the clean-up further down.
int RunEvents() {
    if (!ZOREvent::Init()) return 1;
    ZOREvent::AddHandler(Handler);
    HClass<IZORDevice> (*oldCreate)() = nullptr;
    HClass<IZORDevice> oldDevice;
    if (!ZORDevice::Override(0x70000, GameDevice::Make, oldCreate, oldDevice)) return 2;
    if (ZORDevice::GetDeviceID("Game Device") != 0x70000 || ZORDevice::Cmd(0x70000, 1, 0, 0) != 1)
        return 3;
    ZORDevice::Poll();
    ZOREvent::AddCheat("ok", 0x80000100, 0, 0);
    // Letter keys count up from A, so 14 is O and 10 is K. The capital 'K' still has to complete
    // the cheat "ok", so matching ignores case.
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A + 14), 'o', 0);
    ZOREvent::Trigger(ZOR_KEY_DOWN(ZOR_KEY_A + 10), 'K', 0);
    ZOREvent::Process();
    ZOREvent::Process();

    const char* script = "consumer_events.rec";
    // The click is triggered and processed while recording runs, so the handler already counts it
    // once live; StopFile must come before PlayFile reads the script.
    ZOREvent::RecordFile(script);
    ZOREvent::Trigger(ZOR_PTR_LEFT_DOWN, ZOR_PTR_XY(1, 2), ZOR_PTR_BUTTON_LEFT);
    ZOREvent::Process();
    ZOREvent::StopFile();
    if (!ZOREvent::PlayFile(script)) return 4;
    ZOREvent::Process();
    ZOREvent::Process();
    ZOREvent::RemoveHandler(Handler);
    std::remove(script);

    ZORMemFile state;
    if (!state.open("consumer_devices.bin", 5)) return 5;
    ZORDevice::StoreOn(state);
    const int length = state.length();
    // Rewound so that RestoreFrom starts at the beginning of the record just stored.
    state.pos = 0;
    ZORDevice::RestoreFrom(state);
    state.close();
    // Removed only after close, because closing a memory file writes it back to disk.
    std::remove("consumer_devices.bin");
    ZOREvent::Deinit();
    std::printf("events: cheat and playback %s, device record %d bytes\n",
                seen == 21 ? "ok" : "FAILED", length);
    // 21 is 1 for the cheat, 10 for the live click and 10 for its playback; a missing playback
    // would give 11.
    return seen == 21 && length == 14 ? 0 : 6;
}
} // namespace

// The input host with a queue of the game's own: one pump, the unclaimed types dropped.
int pumps = 0;
uint32_t droppedFirst = 0, droppedLast = 0;
void UseInputHost() {
    // The queue covers types 0 to 99. Claiming 0 to 49 leaves 50 to 99 unclaimed, the range the
    // second callback must receive. Neither lambda captures anything, so both record into
    // namespace-scope variables.
    const ZORInputQueue queue{[] { ++pumps; },
                              [](uint32_t a, uint32_t b) {
                                  droppedFirst = a;
                                  droppedLast = b;
                              },
                              0, 99};
    const int before = ZORInputHost::Claims();
    const int token = ZORInputHost::Claim(queue, 0, 49);
    CONSUMER_CHECK(token != 0 && ZORInputHost::Claims() == before + 1);
    ZORInputHost::Pump();
    CONSUMER_CHECK(pumps == 1 && droppedFirst == 50 && droppedLast == 99);
    // Giving back the token must return the claim count to its earlier value, so this test leaves
    // no claim behind.
    ZORInputHost::Release(token);
    CONSUMER_CHECK(ZORInputHost::Claims() == before);
}

void UseEvents() {
    const int step = RunEvents();
    if (step != 0) std::fprintf(stderr, "consumer: events step %d failed\n", step);
    CONSUMER_CHECK(step == 0);
    UseInputHost();
}
