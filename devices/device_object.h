// What every input device module shares, whatever it reads its input from (SDL's queue, the
// page's DOM events): the making of its device object behind a new handle.
#pragma once
#include <type_traits>

#include <zor/events.h>
#include <zor/handles.h>
#include <zor/mem.h>

namespace zor_devices {

// A new device object of type T through a new handle (the empty handle if the heap
// refuses). The engine frees device objects without running a destructor, so T must need
// none.
template <class T> HClass<IZORDevice> Create() {
    static_assert(std::is_trivially_destructible_v<T>,
                  "a device object is freed without its destructor running");
    T* device = new T;
    if (!device) return HClass<IZORDevice>();
    return HClass<IZORDevice>(ZORMemHandles::AddPtr(static_cast<IZORDevice*>(device)));
}

} // namespace zor_devices
