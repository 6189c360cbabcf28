// The error-report sequence, compiled inline (and hidden) into every library.
#pragma once
#include <cstdio>
#include <zor/system.h>

namespace zor_detail {
// One trace record: "File: ", the name or "<NONAME.CPP>", ", Line: ", the line.
inline void PrintErrorRecord(const ZORError& e) {
    std::fputs("File: ", stdout);
    std::fflush(stdout);
    std::fputs(e.file ? e.file : "<NONAME.CPP>", stdout);
    std::fputs(ZORError::LineSep, stdout);
    std::printf("%d", e.line);
    std::fputs(ZORError::NewLine, stdout);
    std::fflush(stdout);
}
} // namespace zor_detail

inline void ReportEngineError(unsigned code, const char* message, int line, const char* file) {
    ZORSystem::EngineErrors = code;
    std::fputs("ERROR: ", stdout);
    std::fputs(code < 11 ? ZORSystem::EngineErrorCodeStrings[code] : "", stdout);
    std::fputs(ZORError::NewLine, stdout);
    std::fputs(message ? message : "", stdout);
    std::fflush(stdout);
    ZORError location(line, file); // pushed here, popped on return
    if (ZORError::NError == 0) {
        zor_detail::PrintErrorRecord(ZORError::ErrorCopy);
    } else {
        for (int i = ZORError::NError - 1; i >= 0; --i)
            zor_detail::PrintErrorRecord(ZORError::Error[i]);
    }
    ZORMem::CallDebugger();
}
