/*
 * Puts the points into a Bullet hull at height zero, wraps it as a flat shape and reads back its
 * bounding sphere.
 */
#include "maplib/minimumradius.h"

#include <BulletCollision/CollisionShapes/btConvex2dShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>

BoundingCircle ComputeMinimumRadius(std::span<const float> coordinates) {
    const size_t pairs = coordinates.size() / 2;
    if (pairs == 0) return {};
    btConvexHullShape hull;
    for (size_t i = 0; i < pairs; ++i)
        hull.addPoint(btVector3(coordinates[2 * i], coordinates[2 * i + 1], 0.0f), false);
    // Adding with false leaves the cached box stale, so it is refreshed once before the sphere is
    // computed from it.
    hull.recalcLocalAabb();
    btConvex2dShape flat(&hull);
    btVector3 centre;
    btScalar radius = 0.0f;
    flat.getBoundingSphere(centre, radius);
    return {static_cast<float>(centre.x()), static_cast<float>(centre.y()), static_cast<float>(radius)};
}
