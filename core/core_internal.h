// What the core library's source files call in each other; nothing here is exported.
#pragma once
#include <cstdint>

namespace zor_core {

// --- heap.cpp ---
void InstallMemoryManager(); // runs once; later calls do nothing
bool HeapUsable();           // installation obtained its block
void CloseHeap();            // DeinitSystem / DeinitMem: every allocation fails afterwards
void ClearVolatileList();    // drops every entry; the blocks stay allocated
bool RequestDone();          // the request-done flag (IsMallocRequestDone)

// --- swap.cpp ---
void RemoveSwapFolder(); // deletes the files in SWAP and the folder itself

// --- hooks.cpp ---
// Two rounds of clean-up hooks for a pending request (size, then 0); true as soon as the
// heap reports the request done after a hook returns.
bool RunCleanUpHooks(unsigned size);
void ClearCleanUpHooks();
void RunExitHooks(); // newest first, with GoingDown; empties the list
void ResetHooks();   // both lists emptied and the ring position back to the start

// --- error.cpp ---
// The wait of the fatal stop (five seconds unless a tool shortened it), flushing the
// output streams, in short sleeps on the platform clock.
void WaitAndFlush();
// The one fatal stop: GoingDown, then the breakpoint (native Windows; it returns) or the
// wait and the jump to the recovery point, else exit code 1.
void FatalStop();
// Empties the error trace (the block is dropped with the heap) and clears GoingDown.
void ResetErrorTrace();

// --- system.cpp ---
// `memory` (kilobytes) from the AppName section of tyr.ini, in the current folder or at
// <ZOR>/ZOR/DATA/tyr.ini; false when the key is absent.
bool ReadConfiguredMemory(unsigned& kilobytes);
// The last step of heap installation: `debug` into ZORDebug::Flags and, unless a search
// path is already set, the first `append`.
void ReadStartupSettings();

} // namespace zor_core
