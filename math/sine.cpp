// iSin and iCos: the sine of a 16-bit angle read from a constant quarter-wave table,
// mirrored and negated for the other three quarters.
#include <zor/zmath.h>

#include <cstdint>

namespace {

// sin(2*pi*i/65536) in 12.20 fixed point for i = 0 ... 16383; the quarter points
// themselves are not in the table.
const int32_t kQuarterSine[16384] = {
#include "sine_table.inc"
};

inline int SineOf(uint32_t a) {
    const uint32_t i = a & 0x3FFF;
    int32_t v;
    if (i != 0) {
        // Second and fourth quarters read the first quarter backwards.
        v = kQuarterSine[(a & 0x4000) ? (0u - a) & 0x3FFF : i];
    } else {
        v = (a & 0x4000) ? 0x100000 : 0;
    }
    return (a & 0x8000) ? -v : v;
}

} // namespace

int iSin(int angle) {
    return SineOf(static_cast<uint32_t>(angle));
}

int iCos(int angle) {
    return SineOf(static_cast<uint32_t>(angle) + 0x4000);
}
