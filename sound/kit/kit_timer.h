// The sound kit's timer service: 16 event slots, each calling its function at its own
// rate, from one timer thread or, in manual mode, from whoever polls the clock.
//
// Rates are calls per second; 0xFF00 stands for the PC timer's tick (1193182 / 65536 Hz,
// about 18.2 Hz). Call k of an event falls due at start + k * period, computed exactly
// from the platform clock, so rates keep over any length of time. A thread that fell
// far behind (a stopped process) starts its schedule afresh instead of calling in a
// burst; manual mode never skips: every due call is made, in time order.
//
// The digital driver, the MIDI sequencer, headless runs of a game (through the manual
// mode of <zor/headless.h>) and the tests all drive the same service.
#pragma once
#include "kit_export.h"
#include <cstdint>
#include <zor/headless.h>

namespace zor_kit {

// Result codes of the timer calls.
enum TimerResult : int {
    TimerOk = 0,
    TimerStartFailed = 1,   // the service could not start (already started, no thread)
    TimerNotStarted = 2,    // stop without start
    TimerInvalidEvent = 10, // no such event
    TimerNoFreeSlot = 11,   // all 16 slots used
    TimerInvalidRate = 12,  // rate 0
    TimerNoFunction = 13,
};

constexpr unsigned TimerSlots = 16;
constexpr unsigned TimerSystemRate = 0xFF00;

// Starts the service (the thread unless in manual mode). `rate` and `mode` are taken
// as the callers hand them over and only checked for sense.
ZOR_KIT_API int TimerInit(unsigned rate, unsigned mode);
// Stops the service; registered events stay and run again after the next start.
ZOR_KIT_API int TimerUninit(unsigned arg);
ZOR_KIT_API bool TimerRunning();

// Registers `fn` at `rate`; the handle is a slot number below 16.
ZOR_KIT_API int TimerRegister(unsigned rate, void (*fn)(), unsigned& handle);
// Removes an event. Returns only when its function can no longer be running, except
// when called from inside a timer callback, where it removes the event and returns.
ZOR_KIT_API int TimerRemove(unsigned handle);
// New rate; the event's schedule starts afresh from now.
ZOR_KIT_API int TimerSetRate(unsigned handle, unsigned rate);
// The rate an event was registered or last set with; 0 for no such event.
ZOR_KIT_API unsigned TimerGetRate(unsigned handle);
// Number of registered events.
ZOR_KIT_API unsigned TimerEventCount();
// True while the calling thread runs a timer callback.
ZOR_KIT_API bool TimerInCallback();

// Manual mode (TimerSetManual, TimerIsManual, TimerPoll): see <zor/headless.h>.

} // namespace zor_kit
