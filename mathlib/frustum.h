#pragma once
// The view volume of a camera and the ray and point tests that culling and picking use.
// All are pure functions over values.
#include "mathlib/aabb.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"

// A point p is outside when Dot(n, p) + d > 0; in a frustum the normals point out of the volume.
struct Plane {
    Vector3 n;
    float d = 0.0f;

    constexpr bool operator==(const Plane& o) const = default;
    float Distance(const Vector3& p) const { return n.x * p.x + n.y * p.y + n.z * p.z + d; }
};

class Frustum {
public:
    enum PlaneIndex { Left = 0, Right = 1, Near = 2, Far = 3, Top = 4, Bottom = 5, PlaneCount = 6 };

    Plane mPlanes[PlaneCount];

    // Every plane zero: every box and every sphere of radius 0 or more is visible.
    Frustum() { Clear(); }
    // The six normalised planes of m; pass projection * view to get world-space planes.
    // Equal opposite normals (a degenerate matrix) raise an assertion report; the planes are
    // kept exactly as computed.
    explicit Frustum(const Matrix4& m);

    void Clear();

    // sphere = centre x, y, z and radius. False only when the sphere lies wholly outside one
    // plane; touching a plane from outside still counts as visible.
    bool IntersectsSphere(const float sphere[4]) const;
    bool IntersectsSphere(const Vector3& centre, float radius) const;
    // Conservative: false only when the box lies wholly outside one plane.
    bool IntersectsAABB(const AABB& box) const;
};

// The ray parameter t where origin + t * direction meets the plane Dot(normal, p) = distance
// (note the sign differs from Plane's n.p + d = 0). False, t untouched, when the ray runs
// parallel to the plane. A negative t (plane behind the origin) is returned as it is.
bool IntersectRayPlane(const Vector3& origin, const Vector3& direction, const Vector3& normal, float distance,
                       float& t);

// Whether the ray meets the box, and its entry point (the origin itself when it starts inside).
bool IntersectRayAABB(const Vector3& origin, const Vector3& direction, const AABB& box, Vector3& point);

// One-sided: the ray must meet the side towards which Cross(b - a, c - a) points. Outputs the
// ray parameter t and the barycentric weights u (towards b) and v (towards c). Edges count as
// hits; a triangle behind the origin gives a hit with negative t.
bool IntersectRayTriangle(const Vector3& origin, const Vector3& direction, const Vector3& a, const Vector3& b,
                          const Vector3& c, float& t, float& u, float& v);

// Inclusive at the edges through a, strict at the edge from b to c.
bool PointInTriangle2D(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c);
