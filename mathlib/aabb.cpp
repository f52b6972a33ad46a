/*
 * Grows a box to include points, and bounds a box after a matrix transform. ProjectedBounds
 * transforms all eight corners and merges them, because a rotation or projection can make any
 * corner the extreme one.
 */
#include "mathlib/aabb.h"

AABB& AABB::Merge(const Vector3& p) {
    for (int axis = 0; axis < 3; ++axis) {
        min[axis] = p[axis] > min[axis] ? min[axis] : p[axis];
        max[axis] = max[axis] > p[axis] ? max[axis] : p[axis];
    }
    return *this;
}

void AABB::GetCorners(Vector3 corners[8]) const {
    corners[0] = {min.x, min.y, min.z};
    corners[1] = {min.x, min.y, max.z};
    corners[2] = {min.x, max.y, min.z};
    corners[3] = {max.x, min.y, min.z};
    corners[4] = {min.x, max.y, max.z};
    corners[5] = {max.x, min.y, max.z};
    corners[6] = {max.x, max.y, min.z};
    corners[7] = {max.x, max.y, max.z};
}

AABB& AABB::ProjectedBounds(AABB& out, const Matrix4& m, const AABB& box) {
    Vector3 corners[8];
    box.GetCorners(corners);
    AABB result;
    for (int i = 0; i < 8; ++i) {
        Vector4 q;
        Matrix4::TransformVector4(q, m, Vector4(corners[i], 1.0f));
        Vector3 projected(q.x / q.w, q.y / q.w, q.z / q.w);
        if (i == 0) {
            // The first corner seeds both bounds, so the default contents of result never widen
            // the box.
            result.min = result.max = projected;
        } else {
            result.Merge(projected);
        }
    }
    // Written only at the end, so out may be the same object as box.
    out = result;
    return out;
}
