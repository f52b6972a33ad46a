#include "simlib/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(CameraTest, DefaultCameraMatchesTheControllersStartingView) {
    Camera camera;
    EXPECT_EQ(camera.GetPosition(), Vector3(0, 0, -10));
    EXPECT_EQ(camera.GetDirection(), Vector3(0, 0, 1));
    EXPECT_EQ(camera.GetUp(), Vector3(0, 1, 0));
    EXPECT_EQ(camera.GetViewportWidth(), 1280.0f);
    EXPECT_EQ(camera.GetViewportHeight(), 720.0f);
    EXPECT_EQ(camera.GetFOV(), 90.0f);
    EXPECT_EQ(camera.GetHeading(), 0.0f);
    EXPECT_EQ(camera.GetNear(), 1.0f);
    EXPECT_EQ(camera.GetFar(), 200.0f);
    EXPECT_EQ(camera.GetDirtyFlags(), 3);
}

TEST(CameraTest, HeadingFollowsTheDirection) {
    struct Case {
        Vector3 direction;
        float heading;
    };
    const Case cases[] = {
        {{1, 0, 0}, 180.0f}, {{-1, 0, 0}, 360.0f}, {{0, 0, 1}, 270.0f},
        {{0, 0, -1}, 90.0f}, {{3, -7, 3}, 225.0f},  // height and length do not matter
    };
    for (const Case& c : cases) {
        Camera viaSetter;
        viaSetter.SetDirection({0, 1, 0});  // a value other than the default, which would be no change
        viaSetter.SetDirection(c.direction);
        EXPECT_NEAR(viaSetter.GetHeading(), c.heading, 1e-4f) << c.direction.x << "," << c.direction.z;
        Camera viaInit;
        viaInit.Init({0, 0, 0}, c.direction, {0, 1, 0}, 1, 100);
        EXPECT_NEAR(viaInit.GetHeading(), c.heading, 1e-4f);
    }
}

TEST(CameraTest, SettersInvalidateOnlyWhatChanged) {
    Camera camera;
    camera.GetViewMatrix();
    camera.GetProjectionMatrix();
    ASSERT_EQ(camera.GetDirtyFlags(), 0);

    // Repeating the values keeps both matrices cached.
    camera.SetPosition(camera.GetPosition());
    camera.SetDirection(camera.GetDirection());
    camera.SetUp(camera.GetUp());
    camera.SetViewport(1280, 720);
    camera.SetFOV(90);
    EXPECT_EQ(camera.GetDirtyFlags(), 0);

    camera.SetPosition({1, 2, 3});
    EXPECT_EQ(camera.GetDirtyFlags(), Camera::kViewDirty);
    camera.GetViewMatrix();
    camera.SetFOV(60);
    EXPECT_EQ(camera.GetDirtyFlags(), Camera::kProjectionDirty);
    camera.GetProjectionMatrix();
    camera.SetViewport(800, 720);
    EXPECT_EQ(camera.GetDirtyFlags(), Camera::kProjectionDirty);

    // Building the view does not normalise the stored direction, so the same value is no change.
    camera.SetDirection({0, 0, 5});
    camera.GetViewMatrix();
    camera.SetDirection({0, 0, 5});
    EXPECT_EQ(camera.GetDirtyFlags() & Camera::kViewDirty, 0);

    // A NaN never equals itself: the setter stores it each time.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    camera.SetPosition({nan, 0, 0});
    camera.GetViewMatrix();
    camera.SetPosition({nan, 0, 0});
    EXPECT_EQ(camera.GetDirtyFlags() & Camera::kViewDirty, Camera::kViewDirty);
}

TEST(CameraTest, PointsOnTheViewAxisProjectToTheScreenCentre) {
    Camera camera;
    // The look-at builder does not re-orthogonalise the up vector: keep it perpendicular.
    camera.Init({4, 10, -3}, {0.6f, -0.8f, 0}, {0.8f, 0.6f, 0}, 1, 200);
    const Vector3 target = camera.GetPosition() + camera.GetDirection() * 5.0f;
    Vector2 screen = camera.WorldToScreen(target);
    EXPECT_NEAR(screen.x, 0.0f, 1e-5f);
    EXPECT_NEAR(screen.y, 0.0f, 1e-5f);

    // 90 degrees vertically: a point as far above the axis as it is ahead sits on the top edge.
    Camera level;
    level.Init({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, 200);
    screen = level.WorldToScreen({0, 7, 7});
    EXPECT_NEAR(screen.x, 0.0f, 1e-5f);
    EXPECT_NEAR(screen.y, 1.0f, 1e-5f);
}

TEST(CameraTest, ScreenPointsRoundTripThroughTheNearPlane) {
    Camera camera;
    const Vector3 direction{0.3f, -1, 0.6f};
    camera.Init({-20, 30, 15}, direction, Cross(direction, Cross(Vector3(0, 1, 0), direction)), 1, 200);
    camera.SetViewport(1000, 500);
    const Vector2 pixels[] = {{0, 0}, {500, 250}, {1000, 500}, {137, 402}};
    for (const Vector2& p : pixels) {
        Vector3 nearPoint = camera.ScreenToWorld(p.x, p.y);
        Vector2 ndc = camera.WorldToScreen(nearPoint);
        EXPECT_NEAR(ndc.x, 2 * p.x / 1000 - 1, 1e-3f);
        EXPECT_NEAR(ndc.y, 2 * p.y / 500 - 1, 1e-3f);
        // The near-plane point lies one near distance ahead along the axis.
        float depth = Dot(nearPoint - camera.GetPosition(), camera.GetDirection().Normalised());
        EXPECT_NEAR(depth, 1.0f, 1e-3f);
    }

    Vector3 origin, ray;
    camera.ScreenToRay({500, 250}, origin, ray);
    EXPECT_EQ(origin, camera.GetPosition());
    const Vector3 axis = direction.Normalised();
    EXPECT_NEAR(ray.x, axis.x, 1e-4f);
    EXPECT_NEAR(ray.y, axis.y, 1e-4f);
    EXPECT_NEAR(ray.z, axis.z, 1e-4f);
    EXPECT_NEAR(ray.Length(), 1.0f, 1e-5f);
}

TEST(CameraTest, FrustumSeesAheadWithinTheClipRange) {
    Camera camera;
    camera.Init({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, 200);
    Frustum frustum = camera.GetFrustum();
    EXPECT_TRUE(frustum.IntersectsSphere(Vector3(0, 0, 50), 0.5f));
    EXPECT_FALSE(frustum.IntersectsSphere(Vector3(0, 0, -50), 0.5f));
    EXPECT_FALSE(frustum.IntersectsSphere(Vector3(0, 0, 300), 0.5f));
    EXPECT_FALSE(frustum.IntersectsSphere(Vector3(0, 100, 50), 0.5f));
}

TEST(SmoothedValueTest, EasesSnapsAndClamps) {
    SmoothedValue v{.current = 10, .goal = 20, .rate = 2, .minimum = 0, .maximum = 100, .snap = 0.1f, .clamped = true};
    v.Step(0.25f);
    EXPECT_FLOAT_EQ(v.current, 15.0f);  // half the gap at rate 2 over a quarter second

    v.current = 19.95f;  // closer than the snap distance: reached in one step
    v.Step(0.001f);
    EXPECT_EQ(v.current, 20.0f);

    v.current = 5;  // no time passes: no easing, but the limits still hold
    v.Step(0.0f);
    EXPECT_EQ(v.current, 5.0f);
    v.current = 150;
    v.Step(0.0f);
    EXPECT_EQ(v.current, 100.0f);
    v.current = -3;
    v.Step(-1.0f);
    EXPECT_EQ(v.current, 0.0f);

    v.clamped = false;
    v.current = 150;
    v.Step(0.0f);
    EXPECT_EQ(v.current, 150.0f);
}

}  // namespace
