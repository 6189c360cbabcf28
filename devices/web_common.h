// What the browser's input devices share: the fixed queue a device keeps its DOM events in
// between two polls, the factory of a device object, and the registration of a device
// module built into the web program under the file name the engine looks up.
//
// The browser calls the devices' html5 callbacks between two frames, on the one thread
// the program has; each callback turns the DOM event into the device's own record and
// queues it, and the device's Poll turns the records into engine events in their order.
#pragma once
#include <cstddef>
#include <type_traits>

#include <zor/events.h>
#include <zor/handles.h>
#include <zor/keys.h>

#include "device_object.h"
#include "zor_platform.h"

namespace zor_web {

// A fixed ring of records (no destructor, as device objects need); a record pushed while
// it is full is dropped (a poll comes every frame, long before that).
template <class T, size_t N> class EventRing {
  public:
    void Push(const T& item) {
        if (count_ == N) return;
        items_[(first_ + count_) % N] = item;
        ++count_;
    }
    template <class F> void Drain(F take) {
        while (count_ > 0) {
            const T item = items_[first_];
            first_ = (first_ + 1) % N;
            --count_;
            take(item);
        }
    }
    void Clear() { first_ = count_ = 0; }

  private:
    T items_[N];
    size_t first_ = 0;
    size_t count_ = 0;
};

// The device object behind a new handle (device_object.h).
using zor_devices::Create;

} // namespace zor_web

// Registers the module of device Type as the built-in plug-in `file`: its table (version
// and factory) under "DeviceModule", found by the engine as a loaded file's would be.
// The module gets no C name, since the program links every device in; the page-side
// helpers (EM_JS) carry their device's name in theirs.
#define ZOR_WEB_DEVICE_MODULE(Type, file)                                                          \
    namespace {                                                                                    \
    const ZORDeviceModule* ModuleTable() {                                                         \
        static const ZORDeviceModule table = {ZORDeviceModuleVersion, zor_web::Create<Type>};      \
        return &table;                                                                             \
    }                                                                                              \
    const zor_platform::BuiltinSymbol kSymbols[] = {                                               \
        {"DeviceModule", reinterpret_cast<void*>(&ModuleTable)}};                                  \
    const zor_platform::BuiltinPlugin kRegistered(file, kSymbols, 1);                              \
    }
