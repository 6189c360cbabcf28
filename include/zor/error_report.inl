// The error-report sequence, compiled inline (and hidden) into every library.
#pragma once
#include <cstdio>
#include <zor/system.h>

namespace zor_detail {
// One trace record: "File: ", the name or "<NONAME.CPP>", ", Line: ", the line.
inline void PrintErrorRecord(const ZORError& e) {
    std::FILE* to = ZORReportStream();
    std::fputs("File: ", to);
    std::fflush(to);
    std::fputs(e.file ? e.file : "<NONAME.CPP>", to);
    std::fputs(ZORError::LineSep, to);
    std::fprintf(to, "%d", e.line);
    std::fputs(ZORError::NewLine, to);
    std::fflush(to);
}
} // namespace zor_detail

inline void ReportEngineError(unsigned code, const char* message, int line, const char* file) {
    ZORSystem::EngineErrors = code;
    std::FILE* to = ZORReportStream();
    std::fputs("ERROR: ", to);
    std::fputs(code < 11 ? ZORSystem::EngineErrorCodeStrings[code] : "", to);
    std::fputs(ZORError::NewLine, to);
    std::fputs(message ? message : "", to);
    std::fflush(to);
    ZORError location(line, file); // pushed here, popped on return
    if (ZORError::NError == 0) {
        zor_detail::PrintErrorRecord(ZORError::ErrorCopy);
    } else {
        for (int i = ZORError::NError - 1; i >= 0; --i)
            zor_detail::PrintErrorRecord(ZORError::Error[i]);
    }
    ZORMem::CallDebugger();
}
