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

// The hooks' state. The clean-up list is an array in an engine-heap block, capacity in
// steps of 16 entries, the block freed when the list is empty. The heap reads it in the
// middle of an allocation, so it is kept resident: a swapped-out list would need an
// allocation (the swap-in) to be read by the allocation that is short of memory.
struct HookState {
    ZORArray<CleanUpHook, 16> cleanUps;
    unsigned cleanUpCounter = 0; // ring position; kept across rounds and clears
    ExitHook exitHooks[64] = {};
    int exitCount = 0;
};
HookState hooks;

void KeepResident() {
    if (hooks.cleanUps.handle() != ZORMemHandles::Null)
        ZORMem::ClrSwapable(HAny<void>(hooks.cleanUps.handle()));
}

} // namespace

bool ZORSystem::AddCleanUpHook(void (*hook)(unsigned)) {
    const int at = hooks.cleanUps.size();
    if (!hooks.cleanUps.insert(at, 1)) return false;
    KeepResident();
    hooks.cleanUps.data()[at] = hook;
    return true;
}

bool ZORSystem::RemoveCleanUpHook(void (*hook)(unsigned)) {
    for (int i = 0; i < hooks.cleanUps.size(); ++i) {
        if (hooks.cleanUps.data()[i] != hook) continue;
        hooks.cleanUps.remove(i, 1);
        KeepResident();
        return true;
    }
    return false;
}

bool ZORSystem::ContainsCleanUpHook(void (*hook)(unsigned)) {
    const CleanUpHook* list = hooks.cleanUps.data();
    for (int i = 0; i < hooks.cleanUps.size(); ++i)
        if (list[i] == hook) return true;
    return false;
}

bool ZORSystem::IsMallocRequestDone() {
    return zor_core::RequestDone();
}

bool ZORSystem::AddExitHook(void (*hook)(bool)) {
    if (hooks.exitCount >= 63) return false;
    hooks.exitHooks[hooks.exitCount++] = hook;
    return true;
}

bool ZORSystem::RemoveExitHook(void (*hook)(bool)) {
    for (int i = 0; i < hooks.exitCount; ++i) {
        if (hooks.exitHooks[i] != hook) continue;
        for (int j = i + 1; j < hooks.exitCount; ++j)
            hooks.exitHooks[j - 1] = hooks.exitHooks[j];
        --hooks.exitCount;
        return true;
    }
    return false;
}

bool ZORSystem::ContainsExitHook(void (*hook)(bool)) {
    for (int i = 0; i < hooks.exitCount; ++i)
        if (hooks.exitHooks[i] == hook) return true;
    return false;
}

namespace zor_core {

bool RunCleanUpHooks(unsigned size) {
    for (unsigned argument : {size, 0u}) {
        const int n = hooks.cleanUps.size();
        for (int i = 0; i < n; ++i) {
            if (hooks.cleanUps.size() == 0) return RequestDone();
            // A hook may remove itself: index into the list as it is now.
            CleanUpHook hook =
                hooks.cleanUps
                    .data()[hooks.cleanUpCounter++ % unsigned(n) % unsigned(hooks.cleanUps.size())];
            hook(argument);
            if (RequestDone()) return true;
        }
    }
    return false;
}

void ClearCleanUpHooks() {
    if (hooks.cleanUps.size() > 0) hooks.cleanUps.remove(0, hooks.cleanUps.size());
}

void ResetHooks() {
    ClearCleanUpHooks();
    hooks.cleanUpCounter = 0;
    hooks.exitCount = 0;
}

void RunExitHooks() {
    for (int i = hooks.exitCount - 1; i >= 0; --i)
        hooks.exitHooks[i](ZORError::GoingDown);
    hooks.exitCount = 0;
}

} // namespace zor_core
