#pragma once
// Float comparisons and angle arithmetic. Angles are radians in single precision; headings are
// kept in [-pi, pi).
#include "mathlib/vector.h"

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
