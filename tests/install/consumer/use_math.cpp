// The math library from outside: sine and cosine, the arc-tangent and square-root tables,
// Bezier patches, the perturbation table's switch.
#include <zor/zmath.h>

#include "consumer.h"

void UseMath() {
    CONSUMER_CHECK(iSin(0x4000) == 0x100000);
    CONSUMER_CHECK(iCos(0) == 0x100000);
    CONSUMER_CHECK(Atan.OfVector(1, 0) == 0x4000);
    CONSUMER_CHECK(Atan.OfTangent(0) == 0);
    float root = Sqrt(16.0f);
    CONSUMER_CHECK(root > 3.9f && root < 4.1f);
    // At u = v = 0 the patch is its first control point.
    float corner = bezPatchCoeff(0, 0, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    CONSUMER_CHECK(corner > 6.99f && corner < 7.01f);
    disablePerturbation();
    CONSUMER_CHECK(iPerturbationTable == nullptr);
}
