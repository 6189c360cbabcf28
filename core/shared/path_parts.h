// Path pieces every library reads the same way: both "\\" and "/" separate, and the
// file-name part follows the last separator or drive colon. Header-only and hidden.
#pragma once

namespace zor_paths {

inline bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The file-name part of a path: after the last "\\", "/" or ":".
inline const char* FileNamePart(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p) || *p == ':') name = p + 1;
    return name;
}

} // namespace zor_paths
