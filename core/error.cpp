// Error codes and texts, the error trace, the fatal stop and the checked memory operations.
#include <zor/error.h>
#include <zor/system.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core_internal.h"
#include "zor_platform.h"

// Defined (C linkage, non-zero) by a program that wants the report lines on standard
// error (see zor/error.h); absent in games.
extern "C" __attribute__((weak)) const int zor_reports_to_stderr;

std::FILE* ZORReportStream() {
    return &zor_reports_to_stderr != nullptr && zor_reports_to_stderr != 0 ? stderr : stdout;
}

unsigned ZORSystem::EngineErrors = 0;
char ZORSystem::EngineErrorCodeStrings[11][80] = {
    "no error",
    "out of memory",
    "data is corrupt",
    "file not found",
    "impossible ?!?",
    "wrong initialization",
    "ensure failed",
    "request failed",
    "not yet implemented",
    "file read ( end of file reached )",
    "file write ( not enough space on device )",
};
bool ZORSystem::JumpSet = false;
int ZORSystem::JumpCount = 0;
jmp_buf ZORSystem::JumpBuf;

ZORError* ZORError::Error = nullptr;
int ZORError::NError = 0;
int ZORError::NMaxError = 0;
ZORError ZORError::ErrorCopy;
bool ZORError::GoingDown = false;
const char* const ZORError::NewLine = "\n";
const char* const ZORError::LineSep = ", Line: ";

unsigned ZORDebug::Flags = 0;

namespace {
// The trace's own state beside ZORError's public members.
struct TraceState {
    // Pushes that found no room in the trace (its growth failed, or a push arrived while
    // the trace was being grown, e.g. from a clean-up hook). Pops are last in, first out,
    // so the next pops match these pushes and leave the stored records alone.
    int unstoredPushes = 0;
    bool growingTrace = false;
};
TraceState trace;
} // namespace

void zor_core::ResetErrorTrace() {
    trace = TraceState();
    ZORError::GoingDown = false;
    ZORError::Error = nullptr;
    ZORError::NError = 0;
    ZORError::NMaxError = 0;
}

ZORError::ZORError(int l, const char* f) : line(l), file(f) {
    if (GoingDown) return;
    ErrorCopy = *this;
    if (NError >= NMaxError) {
        void* grown = nullptr;
        if (!trace.growingTrace) {
            trace.growingTrace = true;
            grown = ZORMEMTmp::Realloc(Error, unsigned(NMaxError + 512) * sizeof(ZORError));
            trace.growingTrace = false;
        }
        if (!grown) {
            ++trace.unstoredPushes;
            return;
        }
        Error = static_cast<ZORError*>(grown);
        NMaxError += 512;
        ZORMem::SetPtrData(Error, "ZORError");
    }
    Error[NError++] = *this;
}

ZORError::~ZORError() {
    if (GoingDown) return;
    if (trace.unstoredPushes > 0)
        --trace.unstoredPushes;
    else if (NError > 0)
        --NError;
}

namespace zor_core {

// Flushes every output stream, then again after each short sleep until the wait set for
// the fatal stop has passed on the platform clock.
void WaitAndFlush() {
    zor_platform::Wait(zor_platform::FatalStopWait(), [] {
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
    });
}

void FatalStop() {
    ZORError::GoingDown = true;
    if (ZORSystem::IsNT) {
        zor_platform::Breakpoint();
        return;
    }
    WaitAndFlush();
    if (ZORSystem::JumpSet) std::longjmp(ZORSystem::JumpBuf, ++ZORSystem::JumpCount);
    std::exit(1);
}

} // namespace zor_core

void ZORMem::CallDebugger() {
    zor_core::FatalStop();
}

namespace {

void FailedRequest(const char* file, int line, const char* expression) {
    std::fprintf(ZORReportStream(),
                 "ERROR: MEMREQUEST failed! File: %s, Line: %d\nExpression: %s\n", file ? file : "",
                 line, expression);
    std::fflush(ZORReportStream());
    zor_core::FatalStop();
}

// Addresses are compared as signed numbers of the pointer's width.
bool InRange(intptr_t low, intptr_t x, intptr_t high) {
    return x >= low && x <= high;
}

} // namespace

void* ZORDebug::Move(void* dst, const void* src, unsigned count) {
    return count ? std::memmove(dst, src, count) : dst;
}
void* ZORDebug::Copy(void* dst, const void* src, unsigned count) {
    return count ? std::memcpy(dst, src, count) : dst;
}
int ZORDebug::Cmp(const void* a, const void* b, unsigned count) {
    return count ? std::memcmp(a, b, count) : 0;
}

void* ZORDebug::Move(void* dst, const void* src, unsigned count, char* file, int line) {
    if (int32_t(count) < 0) FailedRequest(file, line, "( sdword ) count >= 0");
    return Move(dst, src, count);
}

void* ZORDebug::Copy(void* dst, const void* src, unsigned count, char* file, int line) {
    if (int32_t(count) < 0) FailedRequest(file, line, "( sdword ) count >= 0");
    intptr_t d = reinterpret_cast<intptr_t>(dst), s = reinterpret_cast<intptr_t>(src);
    intptr_t n = intptr_t(int32_t(count));
    if (InRange(d, s, d + n))
        FailedRequest(
            file, line,
            "!inRange( ( sdword ) dest, ( sdword ) source, ( sdword ) ( char * ) dest+count )");
    if (InRange(s, d, s + n))
        FailedRequest(
            file, line,
            "!inRange( ( sdword ) source, ( sdword ) dest, ( sdword ) ( char * ) source+count )");
    return Copy(dst, src, count);
}

int ZORDebug::Cmp(const void* a, const void* b, unsigned count, char* file, int line) {
    if (int32_t(count) < 0) FailedRequest(file, line, "( sdword ) count >= 0");
    return Cmp(a, b, count);
}
