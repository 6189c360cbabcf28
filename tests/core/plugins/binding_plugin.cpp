// A plug-in for the binding tests: a table of version 7 under "Table", an entry that
// returns no table under "NoTable", and one plain exported name, "Named".
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct Table {
    uint32_t version;
    int value;
};
} // namespace

EXPORT const void* Table() {
    static const struct Table table = {7, 42};
    return &table;
}

EXPORT const void* NoTable() {
    return nullptr;
}

EXPORT int Named() {
    return 5;
}
