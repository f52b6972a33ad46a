/*
 * Builds the six planes of a view volume from a matrix and answers culling and picking queries.
 * The constructor takes each plane from the last row plus or minus another row and normalises it,
 * and the sphere and box tests then compare signed distances with a radius or a projected half
 * size. The ray and triangle functions are independent of the class and write their outputs only
 * on a hit.
 */
#include "mathlib/frustum.h"

#include <cfloat>
#include <cmath>

#include "systemlib/assert.h"

namespace {

// -(r3 + sign * rk) of the rows of m, as (n.x, n.y, n.z, d).
Plane PlaneFromRows(const Matrix4& m, int row, float sign) {
    // Clip space keeps a point when w + sign * k >= 0, as in x >= -w for the left plane. Negating
    // the sum turns the normal outwards, so a positive Distance means outside.
    const float* r3 = &m.m[12];
    const float* rk = &m.m[4 * row];
    Plane p;
    p.n.x = -(r3[0] + sign * rk[0]);
    p.n.y = -(r3[1] + sign * rk[1]);
    p.n.z = -(r3[2] + sign * rk[2]);
    p.d = -(r3[3] + sign * rk[3]);
    return p;
}

}  // namespace

void Frustum::Clear() {
    for (Plane& plane : mPlanes) {
        plane.n = Vector3::Zero;
        plane.d = 0.0f;
    }
}

Frustum::Frustum(const Matrix4& m) {
    mPlanes[Left] = PlaneFromRows(m, 0, 1.0f);
    mPlanes[Right] = PlaneFromRows(m, 0, -1.0f);
    mPlanes[Near] = PlaneFromRows(m, 2, 1.0f);
    mPlanes[Far] = PlaneFromRows(m, 2, -1.0f);
    mPlanes[Top] = PlaneFromRows(m, 1, -1.0f);
    mPlanes[Bottom] = PlaneFromRows(m, 1, 1.0f);
    for (Plane& plane : mPlanes) {
        // d is scaled together with n so that the plane stays where it is and Distance comes out
        // in real units, which the comparison with a radius relies on.
        float scale = 1.0f / std::sqrt(plane.n.x * plane.n.x + plane.n.y * plane.n.y + plane.n.z * plane.n.z);
        plane.n *= scale;
        plane.d *= scale;
    }
    ORVU_ASSERT(mPlanes[Left].n != mPlanes[Right].n);
    ORVU_ASSERT(mPlanes[Near].n != mPlanes[Far].n);
    ORVU_ASSERT(mPlanes[Top].n != mPlanes[Bottom].n);
}

bool Frustum::IntersectsSphere(const float sphere[4]) const {
    return IntersectsSphere(Vector3(sphere[0], sphere[1], sphere[2]), sphere[3]);
}

bool Frustum::IntersectsSphere(const Vector3& centre, float radius) const {
    for (const Plane& plane : mPlanes) {
        // One plane is enough to reject. A sphere beyond a corner may be outside the volume and
        // still pass all six tests.
        if (plane.Distance(centre) > radius) return false;
    }
    return true;
}

bool Frustum::IntersectsAABB(const AABB& box) const {
    Vector3 centre = (box.min + box.max) * 0.5f;
    Vector3 half = (box.max - box.min) * 0.5f;
    for (const Plane& plane : mPlanes) {
        float distance = plane.Distance(centre);
        // The half size projected on the normal, the farthest any corner gets from the centre
        // along it. For x from 4 to 6 and a plane facing +x at x = 3, distance 2 exceeds reach 1
        // and the box is culled. An empty AABB has an infinite half size, so it is never culled.
        float reach = std::fabs(plane.n.x * half.x) + std::fabs(plane.n.y * half.y) + std::fabs(plane.n.z * half.z);
        if (distance > reach) return false;
    }
    return true;
}

bool IntersectRayPlane(const Vector3& origin, const Vector3& direction, const Vector3& normal, float distance,
                       float& t) {
    float denominator = Dot(direction, normal);
    // The tolerance is absolute, so it depends on the lengths of direction and normal: a very
    // short direction can count as parallel.
    if (std::fabs(denominator) <= FLT_EPSILON) return false;
    t = (distance - Dot(origin, normal)) / denominator;
    return true;
}

bool IntersectRayAABB(const Vector3& origin, const Vector3& direction, const AABB& box, Vector3& point) {
    bool inside = true;
    bool outside[3] = {false, false, false};
    Vector3 candidate;
    // Finds, for each axis, the face the ray could enter through. An origin exactly on a face is
    // not outside on that axis.
    for (int i = 0; i < 3; ++i) {
        if (origin[i] < box.min[i]) {
            candidate[i] = box.min[i];
            outside[i] = true;
            inside = false;
        } else if (origin[i] > box.max[i]) {
            candidate[i] = box.max[i];
            outside[i] = true;
            inside = false;
        }
    }
    if (inside) {
        point = origin;
        return true;
    }

    float t[3];
    for (int i = 0; i < 3; ++i) {
        // -1 marks an axis that offers no entry face. An axis that is outside with zero direction
        // is rejected later, because its hit coordinate stays at the origin's.
        t[i] = (outside[i] && direction[i] != 0.0f) ? (candidate[i] - origin[i]) / direction[i] : -1.0f;
    }
    // The ray is within all the slabs only after crossing the last entry face, hence the largest
    // t. For a unit box at 0, origin (-1, 0.5, -2) and direction (1, 0, 2.5), t is 1, -1 and 0.8,
    // so x is chosen and the hit is (0, 0.5, 0.5).
    int chosen = 0;
    if (t[1] > t[chosen]) chosen = 1;
    if (t[2] > t[chosen]) chosen = 2;
    if (t[chosen] < 0.0f) return false;

    Vector3 hit;
    for (int i = 0; i < 3; ++i) {
        if (i == chosen) {
            hit[i] = candidate[i];
        } else {
            hit[i] = origin[i] + t[chosen] * direction[i];
            if (hit[i] < box.min[i] || hit[i] > box.max[i]) return false;
        }
    }
    point = hit;
    return true;
}

bool IntersectRayTriangle(const Vector3& origin, const Vector3& direction, const Vector3& a, const Vector3& b,
                          const Vector3& c, float& t, float& u, float& v) {
    Vector3 e1 = b - a;
    Vector3 e2 = c - a;
    Vector3 p = Cross(direction, e2);
    // Equals -Dot(direction, Cross(e1, e2)), so it is positive when the ray runs against the
    // normal. It grows with the edge and direction lengths, and so does what the fixed threshold
    // below lets through.
    float det = Dot(e1, p);
    // Parallel, or the ray meets the back of the triangle.
    if (static_cast<double>(det) < 1e-6) return false;

    Vector3 s = origin - a;
    float uu = Dot(s, p);
    // det is positive here, so u and v can be tested while still multiplied by it, and the
    // division waits until a hit is certain.
    if (uu < 0.0f || uu > det) return false;
    Vector3 q = Cross(s, e1);
    float vv = Dot(direction, q);
    if (vv < 0.0f || uu + vv > det) return false;

    float tt = Dot(e2, q);
    float inv = 1.0f / det;
    t = tt * inv;
    u = uu * inv;
    v = vv * inv;
    return true;
}

bool PointInTriangle2D(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c) {
    Vector2 v0 = b - a;
    Vector2 v1 = c - a;
    Vector2 v2 = p - a;
    float dot00 = Dot(v0, v0);
    float dot01 = Dot(v0, v1);
    float dot02 = Dot(v0, v2);
    float dot11 = Dot(v1, v1);
    float dot12 = Dot(v1, v2);
    // Solves p - a = u * (b - a) + v * (c - a), which works for either winding. p = b gives u = 1
    // and v = 0, so b itself is outside.
    float inv = 1.0f / (dot00 * dot11 - dot01 * dot01);
    float u = (dot11 * dot02 - dot01 * dot12) * inv;
    float v = (dot00 * dot12 - dot01 * dot02) * inv;
    return u >= 0.0f && v >= 0.0f && u + v < 1.0f;
}
