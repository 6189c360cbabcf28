// What the event library's source files share: the state of the event system (queue,
// guard, handlers, keyboard state, cheats, script) in one object with one reset, and the
// calls between dispatch, scripts and devices. Nothing here is exported.
#pragma once
#include <zor/array.h>
#include <zor/events.h>
#include <zor/keys.h>
#include <zor/objects.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace zor_evt {

struct Event {
    unsigned type, a, b;
};

constexpr int BufferEvents = 256;
constexpr int TypedMax = 20;
constexpr unsigned StopScript = ZOR_EVENT_STOP_SCRIPT;
constexpr unsigned QuitKey = ZOR_EVENT_QUIT_KEY;
constexpr unsigned Quit = ZOR_EVENT_QUIT;
constexpr unsigned FrameStart = ZOR_EVENT_FRAME_START;
constexpr unsigned FrameEnd = ZOR_EVENT_FRAME_END;
constexpr unsigned PointerMove = ZOR_PTR_MOVE;
constexpr unsigned PointerId = ZOR_DEVICE_POINTER;
constexpr unsigned PointerMoveCmd = ZOR_PTR_CMD_MOVE;

inline bool IsDeviceClass(unsigned type) {
    unsigned c = ZOR_EVENT_CLASS(type);
    return c >= ZOR_CLASS_KEYBOARD && c <= ZOR_CLASS_CONTROLLER;
}

// One installed device: its module (null for devices added by Override), its factory and
// the handle of its object.
struct DeviceEntry {
    void* library;
    ZORDeviceFactory create;
    unsigned short device;
};

struct Cheat {
    String reversed; // the word reversed
    unsigned length;
    Event event;
};

// The queue and the flags another thread reads (Trigger) are atomic or guarded; the rest
// is touched only on the game's thread.
struct State {
    // Two buffers; `write` selects the one Trigger appends to. Both the selector and the
    // write buffer's count are read and changed only while holding the guard.
    Event buffers[2][BufferEvents];
    int counts[2] = {0, 0};
    int write = 0;
    std::atomic<unsigned> guard{0};
    std::atomic<uint32_t> ignored{0};
    std::atomic<bool> initialised{false};
    std::atomic<bool> playing{false};

    ZORStepArray<ZOREventHandler, 4> handlers; // element 0 is the top
    unsigned modifiers = 0;
    ZORStepArray<unsigned char, 4> typed; // newest first
    ZORStepArray<Cheat, 4> cheats;

    ZORStepArray<DeviceEntry, 4> devices; // installation order

    // Scripts.
    char scriptName[80] = "";
    FILE* playback = nullptr;
    unsigned frameCounter = 0;
    bool waiting = false;
    unsigned pending = 0;

    // The game thread's view of the dispatch state, cleared by Deinit.
    void ResetDispatch();
};

State& S();

// --- dispatch.cpp ---
// Takes the guard for the game's thread (waits out an append in progress elsewhere).
void LockGuard();
void UnlockGuard();

// --- script.cpp ---
bool Recording();
void RunRecorder(const Event* events, int count);
// Appends the due events to `events` (up to BufferEvents; the excess is read and dropped).
void RunPlayer(Event* events, int& count);
// The stop-script event inside Process.
void StopScriptEvent();

// --- devices.cpp ---
signed char InstallConfigured();
void ReleaseDevices();

} // namespace zor_evt
