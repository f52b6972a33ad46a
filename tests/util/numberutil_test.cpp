/*
 * Checks the angle, tolerance and rotation helpers at the edges of their ranges. Angles are in
 * radians and wrap into a range that includes -pi and excludes pi.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "util/numberutil.h"

namespace {

constexpr float kPi = 3.1415927f;
// Radians in one degree: multiplying converts to radians, dividing converts back.
constexpr float kDeg = 0.017453292f;

TEST(NumberUtil, WrapAnglePiLandsInHalfOpenRange) {
    // 3pi/2 less one full turn of 2pi is -pi/2; 7pi/2 below needs two turns to get there.
    EXPECT_FLOAT_EQ(WrapAnglePi(3 * kPi / 2), -kPi / 2);
    EXPECT_EQ(WrapAnglePi(kPi), -kPi);
    EXPECT_EQ(WrapAnglePi(-kPi), -kPi);
    EXPECT_FLOAT_EQ(WrapAnglePi(7 * kPi / 2), -kPi / 2);
    EXPECT_EQ(WrapAnglePi(0.5f), 0.5f);
    // Far-out values are reduced instead of stepping forever; infinity has no angle.
    const float far = WrapAnglePi(1e30f);
    EXPECT_GE(far, -kPi);
    EXPECT_LT(far, kPi);
    EXPECT_TRUE(std::isnan(WrapAnglePi(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(AngleDifference(std::numeric_limits<float>::infinity(), 0)));
}

TEST(NumberUtil, AngleDifferenceInDegrees) {
    // 350 - 10 is 340 degrees, which wraps to -20, the short way round.
    EXPECT_NEAR(AngleDifference(350 * kDeg, 10 * kDeg) / kDeg, -20.0f, 1e-3f);
    EXPECT_NEAR(AngleDifference(10 * kDeg, 350 * kDeg) / kDeg, 20.0f, 1e-3f);
    EXPECT_NEAR(AngleDifference(180 * kDeg, 0) / kDeg, -180.0f, 1e-3f);
}

TEST(NumberUtil, NearlyZeroAndEqual) {
    EXPECT_TRUE(IsNearlyZero(FLT_EPSILON));
    EXPECT_TRUE(IsNearlyZero(-FLT_EPSILON));
    EXPECT_FALSE(IsNearlyZero(2 * FLT_EPSILON));
    EXPECT_TRUE(AreNearlyEqual(1.0, 1.0 + DBL_EPSILON));
    // Four double epsilons are far below the float tolerance, so doubles must be compared with a
    // tolerance of their own.
    EXPECT_FALSE(AreNearlyEqual(1.0, 1.0 + 4 * DBL_EPSILON));
}

TEST(NumberUtil, RotateAroundYTakesTheCentreHeight) {
    // The first argument is the centre. The point lies 1 along x from it, and a quarter turn
    // carries that offset to z, giving (1, 5, 2); the point's own height of 9 is dropped.
    const Vector3 r = RotateAroundY(Vector3(1, 5, 1), Vector3(2, 9, 1), kPi / 2);
    EXPECT_NEAR(r.x, 1.0f, 1e-6f);
    EXPECT_EQ(r.y, 5.0f);
    EXPECT_NEAR(r.z, 2.0f, 1e-6f);
}

}  // namespace
