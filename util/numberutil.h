#pragma once
// Float comparisons and angle arithmetic. Angles are radians in single precision; headings are
// kept in [-pi, pi).
#include <concepts>
#include <limits>

#include "mathlib/vector.h"

// A number (a script's, a file's) as an integer of type T: truncated toward zero, saturated at the
// type's ends when beyond them, and 0 for NaN, so that no value reaches an undefined conversion.
// Narrower or wrapping forms convert the result on: integer conversions are always defined.
template <std::integral T>
constexpr T SaturatingCast(double value) {
    using Limits = std::numeric_limits<T>;
    // 2 to the power of T's value bits, and T's lowest value: both exact as doubles.
    constexpr double kUpper = static_cast<double>(Limits::max() / 2 + 1) * 2.0;
    constexpr double kLower = static_cast<double>(Limits::min());
    if (value != value) return 0;
    if (value >= kUpper) return Limits::max();
    if (value <= kLower) return Limits::min();
    return static_cast<T>(value);
}

// |value| <= FLT_EPSILON
bool IsNearlyZero(float value);
// |a - b| <= DBL_EPSILON
bool AreNearlyEqual(double a, double b);
// Into [-pi, pi): adds 2 pi while at or below -pi, then subtracts it while at or above pi.
float WrapAnglePi(float radians);
// a - b wrapped into [-pi, pi).
float AngleDifference(float a, float b);
// The point turned about the centre in the x-z plane; the result takes the centre's height.
Vector3 RotateAroundY(const Vector3& centre, const Vector3& point, float radians);
