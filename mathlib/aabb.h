#pragma once
// Axis-aligned box. A new box is empty (min = +F, max = -F in every axis, F the largest
// finite float), so the first merged point makes min = max = that point.
#include <cfloat>

#include "mathlib/matrix.h"
#include "mathlib/vector.h"

struct AABB {
    Vector3 min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vector3 max{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    constexpr AABB() = default;
    constexpr AABB(const Vector3& min_, const Vector3& max_) : min(min_), max(max_) {}

    constexpr bool operator==(const AABB& o) const = default;
    // min <= max in every axis.
    constexpr bool IsValid() const { return min.x <= max.x && min.y <= max.y && min.z <= max.z; }

    // Grows the box to contain p.
    AABB& Merge(const Vector3& p);
    // (min,min,min), (min,min,max), (min,max,min), (max,min,min), (min,max,max),
    // (max,min,max), (max,max,min), (max,max,max), each written x, y, z.
    void GetCorners(Vector3 corners[8]) const;
    // The box around the eight corners of box after m and the divide by w (w = 0 is not guarded).
    static AABB& ProjectedBounds(AABB& out, const Matrix4& m, const AABB& box);
};
