// Clean-up hooks (called by the heap under memory pressure) and exit hooks (called once
// by DeinitSystem).
#include <zor/array.h>
#include <zor/error.h>
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/system.h>

#include <initializer_list>

#include "core_internal.h"

namespace {

using CleanUpHook = void (*)(unsigned);
using ExitHook = void (*)(bool);

// The clean-up list: an array in an engine-heap block, capacity in steps of 16 entries,
// the block freed when the list is empty. The heap reads it in the middle of an
// allocation, so it is kept resident: a swapped-out list would need an allocation (the
// swap-in) to be read by the allocation that is short of memory.
ZORArray<CleanUpHook, 16> cleanUps;
unsigned cleanUpCounter = 0; // ring position; never reset

void KeepResident() {
    if (cleanUps.handle() != ZORMemHandles::Null)
        ZORMem::ClrSwapable(HAny<void>(cleanUps.handle()));
}

ExitHook exitHooks[64];
int exitCount = 0;

} // namespace

bool ZORSystem::AddCleanUpHook(void (*hook)(unsigned)) {
    const int at = cleanUps.size();
    if (!cleanUps.insert(at, 1)) return false;
    KeepResident();
    cleanUps.data()[at] = hook;
    return true;
}

bool ZORSystem::RemoveCleanUpHook(void (*hook)(unsigned)) {
    for (int i = 0; i < cleanUps.size(); ++i) {
        if (cleanUps.data()[i] != hook) continue;
        cleanUps.remove(i, 1);
        KeepResident();
        return true;
    }
    return false;
}

bool ZORSystem::ContainsCleanUpHook(void (*hook)(unsigned)) {
    const CleanUpHook* list = cleanUps.data();
    for (int i = 0; i < cleanUps.size(); ++i)
        if (list[i] == hook) return true;
    return false;
}

bool ZORSystem::IsMallocRequestDone() {
    return zor_core::RequestDone();
}

bool ZORSystem::AddExitHook(void (*hook)(bool)) {
    if (exitCount >= 63) return false;
    exitHooks[exitCount++] = hook;
    return true;
}

bool ZORSystem::RemoveExitHook(void (*hook)(bool)) {
    for (int i = 0; i < exitCount; ++i) {
        if (exitHooks[i] != hook) continue;
        for (int j = i + 1; j < exitCount; ++j)
            exitHooks[j - 1] = exitHooks[j];
        --exitCount;
        return true;
    }
    return false;
}

bool ZORSystem::ContainsExitHook(void (*hook)(bool)) {
    for (int i = 0; i < exitCount; ++i)
        if (exitHooks[i] == hook) return true;
    return false;
}

namespace zor_core {

bool RunCleanUpHooks(unsigned size) {
    for (unsigned argument : {size, 0u}) {
        const int n = cleanUps.size();
        for (int i = 0; i < n; ++i) {
            if (cleanUps.size() == 0) return RequestDone();
            // A hook may remove itself: index into the list as it is now.
            CleanUpHook hook =
                cleanUps.data()[cleanUpCounter++ % unsigned(n) % unsigned(cleanUps.size())];
            hook(argument);
            if (RequestDone()) return true;
        }
    }
    return false;
}

void ClearCleanUpHooks() {
    if (cleanUps.size() > 0) cleanUps.remove(0, cleanUps.size());
}

void RunExitHooks() {
    for (int i = exitCount - 1; i >= 0; --i)
        exitHooks[i](ZORError::GoingDown);
    exitCount = 0;
}

} // namespace zor_core
