#include "util/numberutil.h"

#include <cfloat>
#include <cmath>

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Beyond this the stepping loops would take long, and at infinity (or where 2 pi is below the
// float's resolution) never end: such values are first reduced with fmod (infinity gives NaN).
constexpr float kStepLimit = 1024.0f * kPi;

float ReduceFar(float radians) {
    return std::fabs(radians) < kStepLimit || std::isnan(radians) ? radians : std::fmod(radians, kTwoPi);
}
}  // namespace

bool IsNearlyZero(float value) { return std::fabs(value) <= FLT_EPSILON; }

bool AreNearlyEqual(double a, double b) { return std::fabs(a - b) <= DBL_EPSILON; }

float WrapAnglePi(float radians) {
    radians = ReduceFar(radians);
    while (radians <= -kPi) radians += kTwoPi;
    while (radians >= kPi) radians -= kTwoPi;
    return radians;
}

float AngleDifference(float a, float b) {
    float d = ReduceFar(a - b);
    while (d < -kPi) d += kTwoPi;
    while (d >= kPi) d -= kTwoPi;
    return d;
}

Vector3 RotateAroundY(const Vector3& centre, const Vector3& point, float radians) {
    const float dx = point.x - centre.x;
    const float dz = point.z - centre.z;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return Vector3(dx * c - dz * s + centre.x, centre.y, dx * s + dz * c + centre.z);
}
