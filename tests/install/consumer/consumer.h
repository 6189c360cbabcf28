// Checks shared by the consumer's files: each use_<library>.cpp exercises every public
// class of its library and counts what went wrong.
#pragma once
#include <cstdio>

namespace consumer {

// Counts a failed expectation and names it on standard error.
inline int failures = 0;
inline bool Check(bool ok, const char* what) {
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "consumer: failed: %s\n", what);
    }
    return ok;
}

} // namespace consumer

#define CONSUMER_CHECK(expr) consumer::Check((expr), #expr)
