// Visibility of the sound kit's own functions. The installed library keeps them hidden:
// games reach the kit only through <zor/headless.h>. The library's test twin (in
// lib/testing, built with ZOR_KIT_EXPORTS) exports them for the tests and benchmarks that
// drive the kit directly.
#pragma once
#include <zor/export.h>

#ifdef ZOR_KIT_EXPORTS
#define ZOR_KIT_API ZOR_VISIBLE
#else
#define ZOR_KIT_API
#endif
