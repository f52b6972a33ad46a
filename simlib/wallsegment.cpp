/*
 * Turns wall records into upright quads of a Bullet triangle mesh. Each AddToMesh converts tile
 * positions to world coordinates, settles the two foot points and hands them to AddQuad, which
 * builds the quad from y = 0 up to height. An orientation that does not fit the wall's class
 * asserts and adds nothing.
 */
#include "simlib/wallsegment.h"

#include <BulletCollision/CollisionShapes/btTriangleMesh.h>

#include "systemlib/assert.h"

namespace {

// Tile 3 with offset 0.25 and origin -100 gives 3.25 * 4 - 100 = -87.
float WorldCoordinate(uint32_t tile, float offset, float origin) {
    return (static_cast<float>(tile) + offset) * WallSegment::kTileSize + origin;
}

}  // namespace

void WallSegment::AddQuad(btTriangleMesh& mesh, float x0, float z0, float x1, float z1, float height) {
    const btVector3 a(x0, 0, z0), b(x1, 0, z1), c(x0, height, z0), d(x1, height, z1);
    // Both triangles wind the same way, so the quad has one facing; swapping its foot points would
    // turn it round.
    mesh.addTriangle(a, b, c, false);
    mesh.addTriangle(d, c, b, false);
}

void StraightWall::AddToMesh(btTriangleMesh& mesh, WallOrientation orientation, float originX, float originZ,
                             float height) const {
    const float x0 = WorldCoordinate(mX, mStartX, originX);
    const float z0 = WorldCoordinate(mY, mStartZ, originZ);
    // The end starts as a copy of the start, so the coordinate the wall does not run along stays
    // constant. Along z with mY 2, mStartZ 0, mEndTile 5, mEndOffset 1 and origin 0, z runs from 8
    // to 24.
    float x1 = x0, z1 = z0;
    if (orientation == WallOrientation_AlongZ) {
        z1 = WorldCoordinate(mEndTile, mEndOffset, originZ);
    } else if (orientation == WallOrientation_AlongX) {
        x1 = WorldCoordinate(mEndTile, mEndOffset, originX);
    } else {
        ORVU_ASSERT_TEXT(false, "false && \"Invalid WallOrientation\"");
        return;
    }
    AddQuad(mesh, x0, z0, x1, z1, height);
}

void DiagonalWall::AddToMesh(btTriangleMesh& mesh, WallOrientation orientation, float originX, float originZ,
                             float height) const {
    ORVU_ASSERT_TEXT(orientation == WallOrientation_Diagonal,
                     "orientation == WallOrientation_Diagonal && \"Invalid WallOrientation\"");
    if (orientation != WallOrientation_Diagonal) return;
    // Both ends use the same tile, so only the offsets separate them.
    AddQuad(mesh, WorldCoordinate(mX, mX0, originX), WorldCoordinate(mY, mZ0, originZ),
            WorldCoordinate(mX, mX1, originX), WorldCoordinate(mY, mZ1, originZ), height);
}
