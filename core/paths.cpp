// Search paths, plug-in file names and the expansion of %NAME% environment references.
#include <zor/heap.h>
#include <zor/system.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "expand_env.h"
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

} // namespace

// With a null destination Expand only measures; a null text counts as empty.
size_t zor_core::ExpandedLength(const char* text) {
    return zor_env::Expand(nullptr, text ? text : "");
}

char* ZORSystem::ExpandEnvironment(char* dst, const char* text) {
    if (!dst) return dst;
    zor_env::Expand(dst, text ? text : "");
    return dst;
}

// The result tells where the file was found: dst itself when path is readable as given, a pointer
// to the name inside dst when an AppendPath entry has it, null when neither does. In the last case
// dst still receives path. dst may be the same buffer as path, and must have room for the longest
// candidate.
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
            // The strict comparison leaves a byte for the terminator besides the separator. An
            // entry that does not fit is skipped and the search goes on.
            if (len + 1 + nameLen < sizeof candidate) {
                std::memcpy(candidate, entry, len);
                size_t n = len;
                // An empty entry gets no separator, so the bare name is tried and not one at the
                // root.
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

// For example "dir/ab.txt" becomes "DIR/AB__KT7W.TXT", and "abcdef.txt" becomes "ABCDKT7W.TXT":
// the base is padded or cut to four characters. When dst is null the result is a new ZORMEMTmp
// block.
char* ZORSystem::AsDeviceName(char* dst, const char* name) {
    if (!name) return nullptr;
    // The buffer of a caller that passes none is sized for the expanded name: base
    // padding and "kt7w" add at most eight characters, a missing "." one more.
    size_t expanded = zor_env::Expand(nullptr, name);
    if (!dst) {
        size_t size = std::max(std::strlen(name), expanded) + 10;
        dst = static_cast<char*>(ZORMEMTmp::Malloc(unsigned(size)));
        if (!dst) return nullptr;
    }
    zor_env::Expand(dst, name);
    char* file = const_cast<char*>(FileNamePart(dst));
    char* dot = std::strchr(file, '.');
    char ext[256];
    ext[0] = '\0';
    if (dot) {
        // The extension is saved first because the sprintf below writes over its place.
        std::snprintf(ext, sizeof ext, "%s", dot + 1);
        *dot = '\0';
    }
    size_t base = std::strlen(file);
    // Padding overwrites the terminator; the sprintf puts a new one behind the extension.
    for (; base < 4; ++base)
        file[base] = '_';
    std::sprintf(file + 4, "kt7w.%s", ext);
    for (char* p = dst; *p; ++p)
        *p = char(std::toupper((unsigned char)*p));
    return dst;
}
