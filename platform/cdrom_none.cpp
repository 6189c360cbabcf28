// The CD-ROM services where the system has no CD-ROM drives to offer (a browser page): the
// engine's selection of the Linux services gets the ones that are never available, so a
// game sees no drive, as on a Linux machine without one.
#include "realmode.h"

namespace zor_platform {

std::unique_ptr<RealModeServices> MakeLinuxRealModeServices() {
    return MakeNoRealModeServices();
}

} // namespace zor_platform
