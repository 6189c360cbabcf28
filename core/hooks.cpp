// Clean-up hooks (called by the heap under memory pressure) and exit hooks (called once
// by DeinitSystem).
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

// The clean-up list lives in an engine-heap block reached through an alias handle;
// its capacity moves in steps of 16 entries and the block goes when the list is empty.
constexpr int CleanUpChunk = 16;
unsigned short cleanUpBlock = ZORMemHandles::Null;
int cleanUpCount = 0;
int cleanUpCapacity = 0;
unsigned cleanUpCounter = 0; // ring position; never reset

CleanUpHook* CleanUpList() {
    return static_cast<CleanUpHook*>(ZORMemHandles::GetPtr(cleanUpBlock));
}

bool ResizeCleanUpList(int capacity) {
    CleanUpHook* old = CleanUpList();
    if (capacity == 0) {
        ZORMEMTmp::Free(old);
        if (cleanUpBlock != ZORMemHandles::Null) ZORMemHandles::RemoveAlias(cleanUpBlock);
        cleanUpCapacity = 0;
        return true;
    }
    void* grown = ZORMEMTmp::Realloc(old, unsigned(capacity) * sizeof(CleanUpHook));
    if (!grown) return false;
    if (cleanUpBlock == ZORMemHandles::Null)
        cleanUpBlock = ZORMemHandles::CreateAlias(grown);
    else
        ZORMemHandles::SetPtr(cleanUpBlock, grown);
    ZORMem::SetPtrData(grown, "CleanUpHooks");
    cleanUpCapacity = capacity;
    return true;
}

ExitHook exitHooks[64];
int exitCount = 0;

} // namespace

bool ZORSystem::AddCleanUpHook(void (*hook)(unsigned)) {
    if (cleanUpCount == cleanUpCapacity && !ResizeCleanUpList(cleanUpCapacity + CleanUpChunk))
        return false;
    CleanUpList()[cleanUpCount++] = hook;
    return true;
}

bool ZORSystem::RemoveCleanUpHook(void (*hook)(unsigned)) {
    CleanUpHook* list = CleanUpList();
    for (int i = 0; i < cleanUpCount; ++i) {
        if (list[i] != hook) continue;
        for (int j = i + 1; j < cleanUpCount; ++j)
            list[j - 1] = list[j];
        --cleanUpCount;
        int wanted = cleanUpCount == 0 ? 0 : ((cleanUpCount - 1) / CleanUpChunk + 1) * CleanUpChunk;
        if (wanted < cleanUpCapacity) ResizeCleanUpList(wanted);
        return true;
    }
    return false;
}

bool ZORSystem::ContainsCleanUpHook(void (*hook)(unsigned)) {
    CleanUpHook* list = CleanUpList();
    for (int i = 0; i < cleanUpCount; ++i)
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
        const int n = cleanUpCount;
        for (int i = 0; i < n; ++i) {
            if (cleanUpCount == 0) return RequestDone();
            // A hook may remove itself: index into the list as it is now.
            CleanUpHook hook =
                CleanUpList()[cleanUpCounter++ % unsigned(n) % unsigned(cleanUpCount)];
            hook(argument);
            if (RequestDone()) return true;
        }
    }
    return false;
}

void ClearCleanUpHooks() {
    cleanUpCount = 0;
    if (cleanUpCapacity > 0 || cleanUpBlock != ZORMemHandles::Null) ResizeCleanUpList(0);
}

void RunExitHooks() {
    for (int i = exitCount - 1; i >= 0; --i)
        exitHooks[i](ZORError::GoingDown);
    exitCount = 0;
}

} // namespace zor_core
