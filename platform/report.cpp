// Messages: the one way the engine prints what it tells the player or the developer, to
// standard output or to the debug channel.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "zor_platform.h"

namespace zor_platform {

void Report(Channel channel, const char* text) {
    if (!text) return;
    if (channel == Channel::Debug) {
        DebugOutput(text);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void ReportF(Channel channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    Report(channel, text);
}

} // namespace zor_platform
