// Event dispatch: Init and Deinit, Trigger with its guard, Process with the frame events,
// the keyboard pre-pass (modifier mask, typed characters, cheats), the handler stack and
// the built-in handler, and the "eventerr.log" report.
#include <zor/events.h>
#include <zor/file.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/system.h>

#include <cctype>
#include <cstring>
#include <new>
#include <thread>

#include "events_internal.h"

namespace zor_evt {

State& S() {
    static State state;
    return state;
}

void State::ResetDispatch() {
    handlers.remove(0, handlers.size());
    typed.remove(0, typed.size());
    cheats.remove(0, cheats.size());
    modifiers = 0;
}

// The guard: Trigger only ever tries it once (an event that finds it raised is dropped
// and counted); the game's thread waits for an append in progress on another thread,
// which takes a few instructions.
void LockGuard() {
    unsigned expected = 0;
    while (!S().guard.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        expected = 0;
        std::this_thread::yield();
    }
}

void UnlockGuard() {
    S().guard.store(0, std::memory_order_release);
}

namespace {

signed char BuiltInHandler(unsigned type, unsigned, unsigned) {
    if (type == QuitKey && S().initialised.load(std::memory_order_acquire))
        ZOREvent::Trigger(Quit, 0, 0);
    return ZOR_TRUE;
}

// The top of the handler stack, or null when the stack is empty.
ZOREventHandler Top() {
    State& s = S();
    return s.handlers.size() > 0 ? s.handlers[0] : nullptr;
}

// Calls the top handler; an empty stack takes the event and asks for nothing.
bool Hand(unsigned type, unsigned a, unsigned b) {
    ZOREventHandler h = Top();
    return !h || h(type, a, b) != 0;
}

void Type(unsigned char c) {
    State& s = S();
    if (!s.typed.insert(0, 1)) return;
    s.typed[0] = c;
    if (s.typed.size() > TypedMax) s.typed.remove(TypedMax, s.typed.size() - TypedMax);
}

// True when the last characters typed spell the cheat (newest first in `typed`).
bool Matches(const Cheat& cheat) {
    State& s = S();
    if (unsigned(s.typed.size()) < cheat.length) return false;
    const char* word = cheat.reversed.c_str();
    if (!word) return false;
    for (unsigned i = 0; i < cheat.length; ++i)
        if (std::tolower((unsigned char)word[i]) != std::tolower(s.typed[int(i)])) return false;
    return true;
}

void KeyboardPrePass(Event* events, int count) {
    State& s = S();
    for (int i = 0; i < count; ++i) {
        Event& e = events[i];
        if (ZOR_EVENT_CLASS(e.type) != ZOR_CLASS_KEYBOARD) continue;
        unsigned bit = 0;
        switch (ZOR_KEY_OF(e.type)) {
        case ZOR_KEY_SHIFT:
            bit = ZOR_MOD_SHIFT;
            break;
        case ZOR_KEY_CONTROL:
            bit = ZOR_MOD_CONTROL;
            break;
        case ZOR_KEY_ALT:
            bit = ZOR_MOD_ALT;
            break;
        default:
            break;
        }
        if (bit) {
            if (ZOR_KEY_IS_UP(e.type))
                s.modifiers &= ~bit;
            else
                s.modifiers |= bit;
            e.b = s.modifiers;
            continue;
        }
        e.b = s.modifiers;
        if (ZOR_KEY_IS_UP(e.type) || e.a == ZOR_NO_CHAR) continue;
        Type((unsigned char)(e.a & 0xFF));
        // Registration order; a matching cheat's event reaches the handler next frame.
        for (int c = 0; c < s.cheats.size(); ++c) {
            const Cheat& cheat = s.cheats[c];
            if (Matches(cheat)) {
                Event posted = cheat.event;
                ZOREvent::Trigger(posted.type, posted.a, posted.b);
            }
        }
    }
}

void WriteIgnoredLog(uint32_t ignored) {
    ZORDiskFile log;
    if (!log.open("eventerr.log", 19)) return;
    log.printf("Events Ignored: %ld\n", long(ignored));
    log.close();
}

} // namespace
} // namespace zor_evt

using namespace zor_evt;

signed char ZOREvent::Init() {
    State& s = S();
    if (s.initialised.load(std::memory_order_acquire)) return ZOR_TRUE;
    LockGuard();
    s.write = 0;
    s.counts[0] = s.counts[1] = 0;
    UnlockGuard();
    s.initialised.store(true, std::memory_order_release);
    // The built-in handler goes to the bottom, under any handler pushed before Init.
    if (s.handlers.insert(s.handlers.size(), 1)) s.handlers[s.handlers.size() - 1] = BuiltInHandler;
    return InstallConfigured();
}

void ZOREvent::Deinit() {
    State& s = S();
    if (!s.initialised.load(std::memory_order_acquire)) return;
    s.initialised.store(false, std::memory_order_release);
    ReleaseDevices();
    s.ResetDispatch();
    uint32_t ignored = s.ignored.exchange(0);
    if (ignored != 0) WriteIgnoredLog(ignored);
}

void ZOREvent::Trigger(unsigned type, unsigned a, unsigned b) {
    State& s = S();
    if (!s.initialised.load(std::memory_order_acquire)) return;
    if (s.playing.load(std::memory_order_acquire) && type != StopScript && IsDeviceClass(type))
        return;
    unsigned expected = 0;
    if (!s.guard.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        s.ignored.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    int& n = s.counts[s.write];
    if (n < BufferEvents) s.buffers[s.write][n++] = Event{type, a, b};
    UnlockGuard();
}

signed char ZOREvent::Process() {
    State& s = S();
    if (!s.initialised.load(std::memory_order_acquire)) return ZOR_TRUE;
    LockGuard();
    const int read = s.write;
    s.write = 1 - read;
    UnlockGuard();
    Event* events = s.buffers[read];
    int count = s.counts[read];

    if (s.playback)
        RunPlayer(events, count);
    else if (Recording())
        RunRecorder(events, count);
    KeyboardPrePass(events, count);

    bool stop = !Hand(FrameStart, 0, 0);
    for (int i = 0; i < count && !stop; ++i) {
        const Event e = events[i];
        if (e.type == Quit) {
            stop = true;
            if (s.playback) Hand(e.type, e.a, e.b);
            continue;
        }
        if (e.type == StopScript && (s.playback || Recording())) {
            StopScriptEvent();
            continue;
        }
        if (s.playback && e.type == PointerMove) {
            unsigned x = unsigned(int(int16_t(e.a & 0xFFFF)));
            unsigned y = unsigned(int(int16_t(e.a >> 16)));
            ZORDevice::Cmd(PointerId, PointerMoveCmd, x, y);
        }
        if (!Hand(e.type, e.a, e.b)) stop = true;
    }
    if (!Hand(FrameEnd, 0, 0)) stop = true;
    s.counts[read] = 0;
    return stop ? 0 : 1;
}

signed char ZOREvent::AddHandler(signed char (*handler)(unsigned, unsigned, unsigned)) {
    State& s = S();
    if (!s.handlers.insert(0, 1)) return ZOR_FALSE;
    s.handlers[0] = handler;
    return ZOR_TRUE;
}

signed char ZOREvent::RemoveHandler(signed char (*handler)(unsigned, unsigned, unsigned)) {
    State& s = S();
    for (int i = 0; i < s.handlers.size(); ++i) {
        if (s.handlers[i] != handler) continue;
        s.handlers.remove(i, 1);
        return ZOR_TRUE;
    }
    return ZOR_FALSE;
}

void ZOREvent::AddCheat(const char* word, unsigned type, unsigned a, unsigned b) {
    if (!word) return;
    // The reversed copy is made before the list grows: an allocation may move the list.
    String reversed(word);
    const unsigned length = unsigned(std::strlen(word));
    if (char* text = static_cast<char*>(ZORMemHandles::GetPtr(reversed.text))) {
        for (unsigned i = 0, j = length ? length - 1 : 0; i < j; ++i, --j) {
            char t = text[i];
            text[i] = text[j];
            text[j] = t;
        }
    }
    State& s = S();
    const int at = s.cheats.size();
    if (!s.cheats.insert(at, 1)) return;
    Cheat* c = ::new (static_cast<void*>(&s.cheats[at])) Cheat{String(), length, Event{type, a, b}};
    // The list's string takes over the block.
    c->reversed.text = reversed.text;
    reversed.text = ZORMemHandles::Null;
}
