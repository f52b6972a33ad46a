#include "maplib/windingnumber.h"

namespace {
// > 0 when (x, z) lies left of the line from a to b, < 0 right of it, 0 on it.
float Side(float ax, float az, float bx, float bz, float x, float z) {
    return (bx - ax) * (z - az) - (x - ax) * (bz - az);
}
}  // namespace

bool WindingNumberTest(float x, float z, const float* polygon, size_t pointCount) {
    if (!polygon || pointCount < 3) return false;
    int winding = 0;
    for (size_t i = 0; i < pointCount; ++i) {
        const float* a = polygon + 2 * i;
        const float* b = polygon + 2 * ((i + 1) % pointCount);
        if (a[1] <= z) {
            if (b[1] > z && Side(a[0], a[1], b[0], b[1], x, z) > 0.0f) ++winding;
        } else if (b[1] <= z && Side(a[0], a[1], b[0], b[1], x, z) < 0.0f) {
            --winding;
        }
    }
    return winding != 0;
}
