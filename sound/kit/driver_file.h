// Where the kit finds a driver file ("HMIDRV.386", "HMIDET.386", "HMIMDRV.386"): in the
// driver folder, unless a plug-in of that name is built into the program (the browser
// build), which the platform's loader then gives for the bare name before any file.
#pragma once
#include <string>

#include "zor_platform.h"

namespace zor_kit {

// The name to load the driver file by: the bare name when it is built in, else the file in
// `dir` ("" for the working folder).
inline std::string DriverFilePath(const std::string& dir, const char* name) {
    if (zor_platform::IsBuiltinPlugin(name)) return name;
    return (dir.empty() ? std::string("./") : dir) + name;
}

// True when DriverFilePath names something to load.
inline bool DriverFilePresent(const std::string& path) {
    return zor_platform::IsBuiltinPlugin(path.c_str()) || zor_platform::FileExists(path.c_str());
}

} // namespace zor_kit
