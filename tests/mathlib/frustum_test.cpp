/*
 * Checks culling against the six planes of a frustum, and the ray and point intersection
 * functions. Planes are extracted from a matrix, then spheres and boxes are tested against them.
 * Normals point outwards, so a shape is culled once it lies wholly on the positive side of a
 * plane, and touching still counts as visible. The intersection cases fix the results on borders,
 * for parallel rays and for hits behind the origin, which callers have to sort out themselves.
 */
#include <gtest/gtest.h>

#include "mathlib/frustum.h"
#include "support/test_support.h"

namespace {

TEST(Frustum, ClearedFrustumSeesEverything) {
    Frustum f;
    EXPECT_TRUE(f.IntersectsAABB(AABB({1e6f, 1e6f, 1e6f}, {2e6f, 2e6f, 2e6f})));
    const float sphere[4] = {-1e6f, 5, 5, 0};
    EXPECT_TRUE(f.IntersectsSphere(sphere));
}

TEST(Frustum, PlanesOfTheIdentity) {
    Frustum f(Matrix4::Identity);
    // Each plane is the negated sum or difference of the last matrix row and another row. Index 0
    // is -(row 3 + row 0), which gives normal (-1, 0, 0) and distance -1.
    const Plane expected[6] = {
        {{-1, 0, 0}, -1}, {{1, 0, 0}, -1}, {{0, 0, -1}, -1}, {{0, 0, 1}, -1}, {{0, 1, 0}, -1}, {{0, -1, 0}, -1},
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.mPlanes[i], expected[i]) << "plane " << i;

    EXPECT_TRUE(f.IntersectsSphere({0, 0, 0}, 0));
    EXPECT_TRUE(f.IntersectsSphere({2, 0, 0}, 1));  // touches Right from outside
    // The centre is 2 - 1 = 1 outside the plane x = 1, so radius 1 just reaches it and 0.5 does
    // not.
    EXPECT_FALSE(f.IntersectsSphere({2, 0, 0}, 0.5f));
    EXPECT_FALSE(f.IntersectsAABB(AABB({1.5f, -1, -1}, {2, 1, 1})));
    EXPECT_TRUE(f.IntersectsAABB(AABB({1, -1, -1}, {2, 1, 1})));
}

TEST(Frustum, CameraFrustumCullsBehindAndBeyond) {
    Matrix4 proj, view, pv;
    proj.MakePerspective(90, 1, 1, 100);
    // These must be variables, because MakeLookAt normalises both in place.
    Vector3 dir(0, 0, -1), up(0, 1, 0);
    view.MakeLookAt({0, 0, 10}, dir, up);
    Matrix4Multiply(pv, proj, view);
    Frustum f(pv);
    // With the eye at z = 10, near 1 and far 100, the visible depths run from z = 9 down to z =
    // -90.
    EXPECT_TRUE(f.IntersectsSphere({0, 0, 0}, 0.1f));      // in front of the camera
    EXPECT_FALSE(f.IntersectsSphere({0, 0, 20}, 0.1f));    // behind it
    EXPECT_FALSE(f.IntersectsSphere({0, 0, -200}, 0.1f));  // beyond the far plane
    // The camera looks down -z; its mirrored side row must not swap left and right culling.
    EXPECT_TRUE(f.IntersectsSphere({-5, 0, 0}, 0.1f));
    // At distance 10 a 90 degree view reaches 10 to each side, so x = -5 is seen and x = -50 is
    // not.
    EXPECT_FALSE(f.IntersectsSphere({-50, 0, 0}, 0.1f));
}

TEST(Frustum, DegenerateMatrixReportsAndKeepsPlanes) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    Matrix4 m;
    m.MakePerspective(90, 1, 1, 3);
    m[0] = 0;  // first row zero: Left and Right come out equal
    // Left and Right are both built from row 3 = (0, 0, -1, 0) plus or minus a zero row. The
    // constructor reports this once but still stores the planes.
    Frustum f(m);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("mPlanes[Left].n != mPlanes[Right].n"));
    EXPECT_EQ(f.mPlanes[Frustum::Left], f.mPlanes[Frustum::Right]);
    EXPECT_EQ(f.mPlanes[Frustum::Left], (Plane{{0, 0, 1}, 0}));
}

TEST(Intersect, RayPlane) {
    float t = 42;
    EXPECT_TRUE(IntersectRayPlane({0, 10, 0}, {0, -1, 0}, {0, 1, 0}, 0, t));
    EXPECT_EQ(t, 10.0f);
    t = 42;
    // A ray parallel to the plane returns false and must leave t untouched.
    EXPECT_FALSE(IntersectRayPlane({0, 10, 0}, {1, 0, 0}, {0, 1, 0}, 0, t));
    EXPECT_EQ(t, 42.0f);
    EXPECT_TRUE(IntersectRayPlane({0, 10, 0}, {0, 1, 0}, {0, 1, 0}, 0, t));
    EXPECT_EQ(t, -10.0f);  // behind the origin, returned as it is
}

TEST(Intersect, RayBox) {
    const AABB box({0, 0, 0}, {1, 1, 1});
    struct Case {
        Vector3 origin, direction;
        bool hit;
        Vector3 point;
    };
    // A hit needs the entry point on one slab to lie within the other two. For the ray that passes
    // above, x = 0 is reached at t = 5, where y is already 5.5.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, {0, 1, 0}, true, {0.5f, 0.5f, 0.5f}},  // inside: the origin
        {{-5, 0.5f, 0.5f}, {1, 0, 0}, true, {0, 0.5f, 0.5f}},
        {{-5, 0.5f, 0.5f}, {-1, 0, 0}, false, {}},
        {{0.5f, 5, 0.5f}, {0, -1, 0}, true, {0.5f, 1, 0.5f}},  // from the high side
        {{-5, 0.5f, 0.5f}, {1, 1, 0}, false, {}},              // passes above
        {{-1, -1, 0.5f}, {1, 1, 0}, true, {0, 0, 0.5f}},       // through the edge; tie keeps x
        {{-1, 2, 0.5f}, {0, 0, 1}, false, {}},                 // outside, no slab reachable
    };
    for (const Case& c : cases) {
        Vector3 point(9, 9, 9);
        EXPECT_EQ(IntersectRayAABB(c.origin, c.direction, box, point), c.hit)
            << c.origin.x << "," << c.origin.y << "," << c.origin.z;
        if (c.hit) {
            EXPECT_EQ(point, c.point);
        }
    }
}

TEST(Intersect, RayTriangleIsOneSided) {
    const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    float t = 0, u = 0, v = 0;
    EXPECT_TRUE(IntersectRayTriangle({0.25f, 0.25f, 1}, {0, 0, -1}, a, b, c, t, u, v));
    EXPECT_EQ(t, 1.0f);
    EXPECT_EQ(u, 0.25f);
    EXPECT_EQ(v, 0.25f);
    // Swapping b and c turns the normal to -z, away from the ray origin, so the same ray now meets
    // the back and misses.
    EXPECT_FALSE(IntersectRayTriangle({0.25f, 0.25f, 1}, {0, 0, -1}, a, c, b, t, u, v));

    EXPECT_TRUE(IntersectRayTriangle({1, 0, 1}, {0, 0, -1}, a, b, c, t, u, v));  // on a vertex
    EXPECT_EQ(u, 1.0f);
    // Here u + v = 1.5, beyond the edge b-c, although u and v are each below 1.
    EXPECT_FALSE(IntersectRayTriangle({0.75f, 0.75f, 1}, {0, 0, -1}, a, b, c, t, u, v));
    EXPECT_TRUE(IntersectRayTriangle({0.25f, 0.25f, -1}, {0, 0, -1}, a, b, c, t, u, v));
    EXPECT_EQ(t, -1.0f);                                                         // behind the origin still hits
    EXPECT_FALSE(IntersectRayTriangle({0, 0, 1}, {1, 0, 0}, a, b, c, t, u, v));  // parallel
}

TEST(Intersect, PointInTriangle2D) {
    const Vector2 a(0, 0), b(3, 0), c(0, 3);
    EXPECT_TRUE(PointInTriangle2D(a, a, b, c));
    EXPECT_TRUE(PointInTriangle2D({1, 1}, a, b, c));
    EXPECT_FALSE(PointInTriangle2D(b + c - a, a, b, c));
    // The weights of b and c are 0.5 each. Their sum must stay below 1, while a weight of exactly
    // 0 is accepted.
    EXPECT_FALSE(PointInTriangle2D({1.5f, 1.5f}, a, b, c));  // on b-c: strict there
    EXPECT_TRUE(PointInTriangle2D({1.5f, 0}, a, b, c));      // on a-b: inclusive
    EXPECT_FALSE(PointInTriangle2D({-0.1f, 1}, a, b, c));
}

}  // namespace
