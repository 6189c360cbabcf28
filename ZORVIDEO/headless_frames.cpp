// The frames of the headless display driver handed to the game (<zor/headless.h>): the
// sink is passed to the linked driver's "headlessSetFrameSink" service.
#include <zor/headless.h>

#include "video_internal.h"
#include "zor_platform.h"

namespace zor_headless {

bool SetFrameSink(ZORHeadlessFrameFn fn, void* user) {
    void* module = zor_video::Video().driverModule;
    if (!module) return false;
    using SetSinkFn = void (*)(ZORHeadlessFrameFn, void*);
    auto set =
        reinterpret_cast<SetSinkFn>(zor_platform::GetProcAddress(module, "headlessSetFrameSink"));
    if (!set) return false;
    set(fn, user);
    return true;
}

} // namespace zor_headless
