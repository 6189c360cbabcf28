// bezPatchCoeff: a bicubic Bezier patch evaluated as its expanded polynomial in u and v,
// in single precision.
#include <zor/zmath.h>

namespace {

// Coefficient of t^a in the Bernstein weight B_i(t), row a, column i.
const float kPower[4][4] = {
    {1.0f, 0.0f, 0.0f, 0.0f},
    {-3.0f, 3.0f, 0.0f, 0.0f},
    {3.0f, -6.0f, 3.0f, 0.0f},
    {-1.0f, 3.0f, -3.0f, 1.0f},
};

} // namespace

float bezPatchCoeff(float u, float v, float p0, float p1, float p2, float p3, float p4, float p5,
                    float p6, float p7, float p8, float p9, float p10, float p11, float p12,
                    float p13, float p14, float p15) {
    const float p[16] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15};
    // Along the rows: r[b][i] = sum over j of kPower[b][j] * p[4j + i], the coefficient of
    // v^b for column i.
    float r[4][4];
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 4; ++i) {
            float s = 0.0f;
            for (int j = 0; j < 4; ++j)
                s += kPower[b][j] * p[4 * j + i];
            r[b][i] = s;
        }
    const float up[4] = {1.0f, u, u * u, u * u * u};
    const float vp[4] = {1.0f, v, v * v, v * v * v};
    float result = 0.0f;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            // Coefficient of u^a v^b.
            float c = 0.0f;
            for (int i = 0; i < 4; ++i)
                c += kPower[a][i] * r[b][i];
            result += c * (up[a] * vp[b]);
        }
    return result;
}
