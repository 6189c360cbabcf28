// ZORCallBackTimer: the shared reference on the kit's timer service and the texts of
// its result codes.
#include <zor/sound.h>

#include <cstdio>

#include "kit/kit_timer.h"

// Wraps the kit's timer service in a counted reference and turns its result codes into ZOR_TRUE or
// ZOR_FALSE plus a text. TimerOn counts the successful Init calls not yet matched by Deinit, and
// just the first and last of them reach the kit. Outcome overwrites the shared ErrorString on
// success too, so a text must be read before the next call.
unsigned char ZORCallBackTimer::TimerOn = 0;
// The longest text, "callback timer could not be deinitialized", has 41 characters and fills this
// exactly with its terminator; a longer one would be cut.
char ZORCallBackTimer::ErrorString[42] = "no error";

namespace {
signed char Outcome(bool ok, const char* failure) {
    std::snprintf(ZORCallBackTimer::ErrorString, sizeof ZORCallBackTimer::ErrorString, "%s",
                  ok ? "no error" : failure);
    return ok ? ZOR_TRUE : ZOR_FALSE;
}
} // namespace

signed char ZORCallBackTimer::Init() {
    if (TimerOn++ != 0) return Outcome(true, nullptr);
    if (zor_kit::TimerInit(zor_kit::TimerSystemRate, 2) == zor_kit::TimerOk)
        return Outcome(true, nullptr);
    // Takes the reference back, so the next Init tries the kit again.
    --TimerOn;
    return Outcome(false, "callback timer could not be initialized");
}

signed char ZORCallBackTimer::Deinit() {
    if (TimerOn == 0) return Outcome(false, "callback timer was not installed");
    if (--TimerOn != 0) return Outcome(true, nullptr);
    return Outcome(zor_kit::TimerUninit(0) == zor_kit::TimerOk,
                   "callback timer could not be deinitialized");
}

signed char ZORCallBackTimer::Register(unsigned& handle, void (*fn)(), unsigned rate) {
    if (!fn) return Outcome(false, "no event function specified");
    int code = zor_kit::TimerRegister(rate, fn, handle);
    if (code == zor_kit::TimerNoFreeSlot)
        return Outcome(false, "no more callback timer handles present");
    return Outcome(code == zor_kit::TimerOk, "unknown registration error");
}

signed char ZORCallBackTimer::Unregister(unsigned handle) {
    int code = zor_kit::TimerRemove(handle);
    if (code == zor_kit::TimerInvalidEvent) return Outcome(false, "invalid event ID");
    return Outcome(code == zor_kit::TimerOk, "unknown unregistration error");
}

signed char ZORCallBackTimer::SetRate(unsigned handle, unsigned rate) {
    int code = zor_kit::TimerSetRate(handle, rate);
    if (code == zor_kit::TimerInvalidEvent) return Outcome(false, "invalid event ID");
    return Outcome(code == zor_kit::TimerOk, "unknown SetRate error");
}

unsigned ZORCallBackTimer::GetRate(unsigned handle) {
    // Leaves ErrorString as the previous call set it.
    return zor_kit::TimerGetRate(handle);
}
