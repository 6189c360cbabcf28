// ZORVector2: a position of two signed 32-bit integers, x then y.
#pragma once
#include <cstdint>

struct ZORVector2 {
    int32_t x;
    int32_t y;
};
static_assert(sizeof(ZORVector2) == 8, "two 32-bit integers");
