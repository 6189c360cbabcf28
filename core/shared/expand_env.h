// %NAME% environment references in configuration values, parsed by one routine that every
// library compiles in (hidden): names are looked up in upper case, "%%" is one "%", a
// reference without its closing "%" ends the text. Header-only.
#pragma once
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zor_env {

// Copies `text` with its references expanded into `dst` and returns the length of the
// result. With a null `dst` it only measures, without the warnings.
inline size_t Expand(char* dst, const char* text) {
    const bool warn = dst != nullptr;
    size_t n = 0;
    auto put = [&](char c) {
        if (dst) dst[n] = c;
        ++n;
    };
    auto finish = [&]() {
        if (dst) dst[n] = '\0';
        return n;
    };
    const char* p = text;
    while (*p) {
        if (*p != '%') {
            put(*p++);
            continue;
        }
        if (p[1] == '%') { // "%%" is one "%"
            put('%');
            p += 2;
            continue;
        }
        if (p[1] == '\0') { // a "%" with nothing after it ends the copy
            if (warn) {
                std::fprintf(stderr, "Warning: Environment variable replacement failed on '%s'\n",
                             text);
                std::fflush(stderr);
            }
            return finish();
        }
        const char* nameStart = p + 1;
        const char* close = std::strchr(nameStart, '%');
        size_t len = close ? size_t(close - nameStart) : std::strlen(nameStart);
        char name[256];
        if (len >= sizeof name) len = sizeof name - 1;
        for (size_t i = 0; i < len; ++i)
            name[i] = char(std::toupper((unsigned char)nameStart[i]));
        name[len] = '\0';
        if (const char* value = std::getenv(name)) {
            for (const char* v = value; *v; ++v)
                put(*v);
        } else if (warn) {
            std::printf("Warning: Environment variable '%.*s' not found\n", int(len), nameStart);
            std::fflush(stdout);
        }
        if (!close) return finish(); // an unclosed reference at the end ends the copy
        p = close + 1;
    }
    return finish();
}

} // namespace zor_env
