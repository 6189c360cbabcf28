// Search paths, plug-in file names and %NAME% environment references.
#include <zor/heap.h>
#include <zor/system.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "path_parts.h"
#include "registry_internal.h"
#include "zor_platform.h"

namespace {

using zor_paths::FileNamePart;

bool CanRead(const char* path) {
    std::FILE* f = zor_platform::OpenFile(path, "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Copies `text` with its references expanded into `dst` and returns the length of the
// result. With a null `dst` it only measures, without the warnings.
size_t Expand(char* dst, const char* text) {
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

} // namespace

size_t zor_core::ExpandedLength(const char* text) {
    return Expand(nullptr, text ? text : "");
}

char* ZORSystem::ExpandEnvironment(char* dst, const char* text) {
    if (!dst) return dst;
    Expand(dst, text ? text : "");
    return dst;
}

char* ZORSystem::SearchPath(char* dst, const char* path) {
    if (!dst || !path) return nullptr;
    if (CanRead(path)) {
        if (dst != path) std::strcpy(dst, path);
        return dst;
    }
    if (AppendPathSet) {
        const char* name = FileNamePart(path);
        size_t nameLen = std::strlen(name);
        const char* entry = AppendPath;
        for (;;) {
            size_t len = std::strcspn(entry, ";");
            char candidate[sizeof AppendPath + 256];
            if (len + 1 + nameLen < sizeof candidate) {
                std::memcpy(candidate, entry, len);
                size_t n = len;
                if (n > 0 && candidate[n - 1] != '\\' && candidate[n - 1] != '/')
                    candidate[n++] = '/';
                std::memcpy(candidate + n, name, nameLen + 1);
                if (CanRead(candidate)) {
                    std::strcpy(dst, candidate);
                    return dst + n;
                }
            }
            if (entry[len] == '\0') break;
            entry += len + 1;
        }
    }
    if (dst != path) std::strcpy(dst, path);
    return nullptr;
}

char* ZORSystem::AsDeviceName(char* dst, const char* name) {
    if (!name) return nullptr;
    // The buffer of a caller that passes none is sized for the expanded name: base
    // padding and "kt7w" add at most eight characters, a missing "." one more.
    size_t expanded = Expand(nullptr, name);
    if (!dst) {
        size_t size = std::max(std::strlen(name), expanded) + 10;
        dst = static_cast<char*>(ZORMEMTmp::Malloc(unsigned(size)));
        if (!dst) return nullptr;
    }
    Expand(dst, name);
    char* file = const_cast<char*>(FileNamePart(dst));
    char* dot = std::strchr(file, '.');
    char ext[256];
    ext[0] = '\0';
    if (dot) {
        std::snprintf(ext, sizeof ext, "%s", dot + 1);
        *dot = '\0';
    }
    size_t base = std::strlen(file);
    for (; base < 4; ++base)
        file[base] = '_';
    std::sprintf(file + 4, "kt7w.%s", ext);
    for (char* p = dst; *p; ++p)
        *p = char(std::toupper((unsigned char)*p));
    return dst;
}
