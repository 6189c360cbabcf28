// The engine's error report: codes and texts, the trace of source locations, the
// report sequence every library performs, and the checked memory operations.
#pragma once
#include <cstdio>
#include <zor/export.h>
#include <zor/heap.h>
#include <zor/mem.h>

enum ZOREngineError : unsigned {
    ZOR_NO_ERROR = 0,
    ZOR_OUT_OF_MEMORY = 1,
    ZOR_DATA_CORRUPT = 2,
    ZOR_FILE_NOT_FOUND = 3,
    ZOR_IMPOSSIBLE = 4,
    ZOR_WRONG_INIT = 5,
    ZOR_ENSURE_FAILED = 6,
    ZOR_REQUEST_FAILED = 7,
    ZOR_NOT_IMPLEMENTED = 8,
    ZOR_FILE_READ = 9,
    ZOR_FILE_WRITE = 10,
};

// One source location of the error trace. Constructing from a location pushes it;
// destruction pops (unless the run-time is going down).
class ZOR_MEM_API ZORError {
  public:
    int line = -1;
    const char* file = nullptr;

    ZORError() = default;
    ZORError(int line, const char* file);
    ~ZORError();
    ZORError(const ZORError&) = default;
    ZORError& operator=(const ZORError&) = default;

    static ZORError* Error;
    static int NError;
    static int NMaxError;
    static ZORError ErrorCopy;
    static bool GoingDown;

    // Texts the report sequence prints.
    static const char* const NewLine; // "\n"
    static const char* const LineSep; // ", Line: "
};

class ZOR_MEM_API ZORDebug {
  public:
    static unsigned Flags;

    static void* Move(void* dst, const void* src, unsigned count);
    static void* Copy(void* dst, const void* src, unsigned count);
    static int Cmp(const void* a, const void* b, unsigned count);
    static void* Move(void* dst, const void* src, unsigned count, char* file, int line);
    static void* Copy(void* dst, const void* src, unsigned count, char* file, int line);
    static int Cmp(const void* a, const void* b, unsigned count, char* file, int line);
};

// Where the engine's report lines go ("ERROR: ...", the trace, the archive's and the
// heap's own error lines): standard output, as games expect. A program whose standard
// output is read by other programs (a tool) gets them on standard error instead by
// defining, with C linkage and exported from the executable:
//     extern "C" __attribute__((visibility("default"), used)) const int zor_reports_to_stderr = 1;
// and linking with -Wl,--export-dynamic-symbol=zor_reports_to_stderr (the tools do).
ZOR_MEM_API std::FILE* ZORReportStream();

// The report sequence, compiled into each library from this one inline source: set the
// code, print "ERROR: " with the code's text and the message, push the location, print
// the trace innermost first, stop fatally, pop. `message` ends with ".\n\n" by convention.
inline void ReportEngineError(unsigned code, const char* message, int line, const char* file);

#define ZOR_REPORT(code, message) ReportEngineError((code), (message), __LINE__, ZOR_SOURCE_NAME)
#ifndef ZOR_SOURCE_NAME
#define ZOR_SOURCE_NAME __FILE__
#endif

#include <zor/error_report.inl>
