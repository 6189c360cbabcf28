// What games, display drivers, input devices, kit drivers and tools may use of the platform
// layer: the clock the engine reads, the wait of the fatal stop, and the two channels that a
// program may redirect (the debug output and the key read). Everything here lives once in
// mem_kt7w, so a replacement made by any module holds for every engine library.
#pragma once
#include <cstdint>
#include <zor/export.h>

namespace zor_platform {

// --- clock: monotonic nanoseconds, frequency 1e9 ---
ZOR_MEM_API uint64_t Counter();
ZOR_MEM_API uint64_t Frequency();
// Replaces the clock the engine reads (the fatal stop's wait, fades, movie timing) with
// `counter`, which returns nanoseconds and must not go backwards; null restores the
// monotonic clock. A program that steps a virtual clock (a headless run, a test) installs
// it here; the engine then never sleeps on the real clock while waiting for time to pass.
ZOR_MEM_API void SetClock(uint64_t (*counter)());
// True while a replacement clock is installed.
ZOR_MEM_API bool ClockReplaced();

// --- the host's turn: a program that runs inside a host which needs control back to show
// frames and take input (a browser page) installs `yield`, which gives the host its turn
// and comes back. The engine calls it at most once per 1/60 s of real time from inside
// every wait that reads the clock in a loop (fades, the fatal stop's wait); a game calls
// HostYield at the end of each of its frames. Without one installed (the default, and
// every native program) both do nothing. Null removes it.
ZOR_MEM_API void SetHostYield(void (*yield)());
// Gives the host its turn now (nothing without a host).
ZOR_MEM_API void HostYield();
// From inside a wait: gives the host its turn when 1/60 s of real time has passed since
// its last one.
ZOR_MEM_API void HostYieldWhileWaiting();

// --- the fatal stop ---
// How long the fatal stop waits, flushing the output streams, before it jumps to the
// recovery point or ends the process: 5000 ms unless changed. A tool that reports a fatal
// error itself shortens it (0 ends the wait at once); games keep the default.
ZOR_MEM_API void SetFatalStopWait(uint32_t milliseconds);
ZOR_MEM_API uint32_t FatalStopWait();

// --- debug channel: standard error when ZOR_DEBUG_OUTPUT is set, otherwise nothing ---
ZOR_MEM_API void DebugOutput(const char* text);
// Sends the channel to `sink` instead (a tool showing swap activity, a test capturing it);
// null restores the default.
ZOR_MEM_API void SetDebugSink(void (*sink)(const char* text));

// --- keyboard: one unbuffered key from a terminal; getchar() when stdin is not one ---
ZOR_MEM_API int GetKey();
// Answers GetKey from `source` instead (a tool answering the archive's "press a key"
// prompts, a test feeding keys); null restores the terminal.
ZOR_MEM_API void SetKeySource(int (*source)());

} // namespace zor_platform
