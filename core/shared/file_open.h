// Opening a file by the engine's numeric mode (1 to 7 binary, 17 to 23 text; see
// <zor/file.h>), shared by both file classes and the archive library. Defined in
// diskfile.cpp, which every library compiles its own hidden copy of.
#pragma once
#include <cstdio>

class String;

namespace zor_file_detail {
// Opens `name` with a numeric mode; gives the stream and, when `opened` is not null, the
// path actually opened. Null for an unknown mode or when no location opens.
FILE* OpenByMode(const char* name, unsigned mode, String* opened);
// The stdio mode of a numeric mode ("rb" ... "a+t" without the text marker on this
// platform, which makes no difference between them), or null.
const char* StdioMode(unsigned mode);
} // namespace zor_file_detail
