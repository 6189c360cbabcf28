// The kit's timer service: the slot table, the schedule of each event, the timer
// thread (in the browser, which has no threads, an interval of the page in its place)
// and the manual poll.
#include "kit_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef __EMSCRIPTEN__
#include <emscripten/eventloop.h>
#endif

#include "zor_platform.h"

namespace zor_kit {

namespace {

// The PC timer's input clock; rate 0xFF00 is one tick per 65536 of its cycles.
constexpr uint64_t PitClock = 1193182;
// A thread further behind than this restarts an event's schedule.
constexpr uint64_t MaxLagNs = 250000000;
#ifdef __EMSCRIPTEN__
// The page's interval, in milliseconds, that runs the due events (browsers make it at
// least 4 ms; a hidden page slows it to about a second, and the lag rule then applies).
constexpr double IntervalMs = 4;
#endif

struct Slot {
    void (*fn)() = nullptr;
    unsigned rate = 0;
    // Period = num / den nanoseconds.
    uint64_t num = 0;
    uint64_t den = 1;
    uint64_t start = 0; // clock reading the schedule counts from
    uint64_t calls = 0; // calls made since start
    uint64_t due = 0;   // start + (calls + 1) * period
};

void SetPeriod(Slot& s, unsigned rate) {
    s.rate = rate;
    if (rate == TimerSystemRate) {
        s.num = 65536ull * 1000000000ull;
        s.den = PitClock;
    } else {
        s.num = 1000000000ull;
        s.den = rate;
    }
}

void Schedule(Slot& s) {
    const unsigned __int128 k = s.calls + 1;
    s.due = s.start + uint64_t(k * s.num / s.den);
}

void Restart(Slot& s, uint64_t now) {
    s.start = now;
    s.calls = 0;
    Schedule(s);
}

// The whole state of the service: one object, guarded by its mutex.
struct TimerState {
    std::mutex lock;
    std::condition_variable wake;    // the thread: the table changed or stop
    std::condition_variable settled; // waiters in Remove: a callback returned
    Slot slots[TimerSlots];
    bool running = false;
    bool manual = false;
    bool stopThread = false;
    bool polling = false;
    int active = -1; // slot whose function runs now
    std::thread thread;
#ifdef __EMSCRIPTEN__
    long interval = 0; // the page's interval standing for the thread, 0 for none
#endif

    // The slot due first (ties: lowest index), or -1.
    int Next() const {
        int best = -1;
        for (unsigned i = 0; i < TimerSlots; ++i)
            if (slots[i].fn && (best < 0 || slots[i].due < slots[best].due)) best = int(i);
        return best;
    }

    // Calls slot i's function with the lock released; the call counts as made.
    void Call(std::unique_lock<std::mutex>& held, int i);
    void ThreadMain();
#ifdef __EMSCRIPTEN__
    void RunDue();
#endif
};

thread_local int inCallback = 0;

// Never destroyed: a thread still running at exit must not meet a dead object. The
// library's unload stops the thread (see Shutdown).
TimerState& State() {
    static TimerState* s = new TimerState;
    return *s;
}

void TimerState::Call(std::unique_lock<std::mutex>& held, int i) {
    Slot& s = slots[i];
    void (*fn)() = s.fn;
    ++s.calls;
    Schedule(s);
    active = i;
    held.unlock();
    ++inCallback;
    fn();
    --inCallback;
    held.lock();
    active = -1;
    settled.notify_all();
}

void TimerState::ThreadMain() {
    std::unique_lock<std::mutex> held(lock);
    while (!stopThread) {
        int i = Next();
        if (i < 0) {
            wake.wait(held);
            continue;
        }
        uint64_t now = zor_platform::Counter();
        if (slots[i].due > now) {
            wake.wait_for(held, std::chrono::nanoseconds(slots[i].due - now));
            continue;
        }
        if (now - slots[i].due > MaxLagNs) Restart(slots[i], now);
        Call(held, i);
    }
}

#ifdef __EMSCRIPTEN__
// What the thread does, without waiting: every call due by now, in time order, an event
// far behind starting its schedule afresh.
void TimerState::RunDue() {
    std::unique_lock<std::mutex> held(lock);
    if (!running || manual || polling) return;
    polling = true;
    const uint64_t now = zor_platform::Counter();
    for (;;) {
        int i = Next();
        if (i < 0 || slots[i].due > now || !running) break;
        if (now - slots[i].due > MaxLagNs) {
            Restart(slots[i], now);
            continue;
        }
        Call(held, i);
    }
    polling = false;
}

void OnInterval(void*) {
    State().RunDue();
}
#endif

bool Valid(const TimerState& s, unsigned handle) {
    return handle < TimerSlots && s.slots[handle].fn;
}

} // namespace

int TimerInit(unsigned rate, unsigned mode) {
    (void)mode; // the interrupt/thread choice is always ours
    if (rate == 0) return TimerInvalidRate;
    TimerState& s = State();
    std::unique_lock<std::mutex> held(s.lock);
    if (s.running) return TimerStartFailed;
    const uint64_t now = zor_platform::Counter();
    for (Slot& slot : s.slots)
        if (slot.fn) Restart(slot, now);
    if (!s.manual) {
        s.stopThread = false;
#ifdef __EMSCRIPTEN__
        s.interval = emscripten_set_interval(OnInterval, IntervalMs, nullptr);
#else
        try {
            s.thread = std::thread([&s] { s.ThreadMain(); });
        } catch (...) {
            return TimerStartFailed;
        }
#endif
    }
    s.running = true;
    return TimerOk;
}

int TimerUninit(unsigned arg) {
    (void)arg;
    TimerState& s = State();
    std::thread t;
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (!s.running) return TimerNotStarted;
        s.running = false;
        s.stopThread = true;
        t = std::move(s.thread);
        s.wake.notify_all();
#ifdef __EMSCRIPTEN__
        if (s.interval) emscripten_clear_interval(s.interval);
        s.interval = 0;
#endif
    }
    // Stopping from inside a callback of the thread itself cannot join it.
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    return TimerOk;
}

bool TimerRunning() {
    TimerState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    return s.running;
}

int TimerRegister(unsigned rate, void (*fn)(), unsigned& handle) {
    if (!fn) return TimerNoFunction;
    if (rate == 0) return TimerInvalidRate;
    TimerState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    for (unsigned i = 0; i < TimerSlots; ++i) {
        Slot& slot = s.slots[i];
        if (slot.fn) continue;
        slot.fn = fn;
        SetPeriod(slot, rate);
        Restart(slot, zor_platform::Counter());
        handle = i;
        s.wake.notify_all();
        return TimerOk;
    }
    return TimerNoFreeSlot;
}

int TimerRemove(unsigned handle) {
    TimerState& s = State();
    std::unique_lock<std::mutex> held(s.lock);
    if (!Valid(s, handle)) return TimerInvalidEvent;
    s.slots[handle] = Slot();
    s.wake.notify_all();
    // A callback that removes an event (its own or another) must not wait for itself.
    if (!inCallback) s.settled.wait(held, [&] { return s.active != int(handle); });
    return TimerOk;
}

int TimerSetRate(unsigned handle, unsigned rate) {
    TimerState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    if (!Valid(s, handle)) return TimerInvalidEvent;
    if (rate == 0) return TimerInvalidRate;
    SetPeriod(s.slots[handle], rate);
    Restart(s.slots[handle], zor_platform::Counter());
    s.wake.notify_all();
    return TimerOk;
}

unsigned TimerGetRate(unsigned handle) {
    TimerState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    return Valid(s, handle) ? s.slots[handle].rate : 0;
}

unsigned TimerEventCount() {
    TimerState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    unsigned n = 0;
    for (const Slot& slot : s.slots)
        n += slot.fn != nullptr;
    return n;
}

bool TimerInCallback() {
    return inCallback != 0;
}

bool TimerSetManual(bool manual) {
    TimerState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    if (s.running) return s.manual == manual;
    s.manual = manual;
    return true;
}

bool TimerIsManual() {
    TimerState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    return s.manual;
}

unsigned TimerPoll() {
    TimerState& s = State();
    std::unique_lock<std::mutex> held(s.lock);
    if (!s.running || !s.manual || s.polling) return 0;
    s.polling = true;
    const uint64_t now = zor_platform::Counter();
    unsigned calls = 0;
    for (;;) {
        int i = s.Next();
        if (i < 0 || s.slots[i].due > now || !s.running) break;
        s.Call(held, i);
        ++calls;
    }
    s.polling = false;
    return calls;
}

} // namespace zor_kit
