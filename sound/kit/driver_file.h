// Where the kit finds its driver files: a plug-in of that name built into the program
// (the browser build links them in, having no dlopen), otherwise the file in the driver
// folder.
#pragma once
#include <string>

#include "zor_platform.h"

namespace zor_kit {

// The name to bind `file` ("HMIDRV.386") by, into `path`: the bare name when it is built
// in, otherwise `dir` (empty or ending in a separator) followed by it. False when neither
// is there.
inline bool FindDriverFile(const std::string& dir, const char* file, std::string& path) {
    if (zor_platform::IsBuiltinPlugin(file)) {
        path = file;
        return true;
    }
    path = dir + file;
    return zor_platform::FileExists(path.c_str());
}

} // namespace zor_kit
