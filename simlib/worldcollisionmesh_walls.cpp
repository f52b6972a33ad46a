// The walls of a chunk: each tile's straight walls and bevels, the merging of straight walls that
// continue each other, and their triangles.
#include <BulletCollision/CollisionShapes/btTriangleMesh.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "maplib/tilegrid.h"
#include "maplib/tilegroup.h"
#include "simlib/worldcollisionmesh.h"

bool WorldCollisionMesh::HasCollision(Tile tile) const {
    // With an expected value of false the test is inverted: tiles outside the group are the ones
    // that get walls.
    return mHasCollision->Contains(tile) == mHasCollisionExpected;
}

bool WorldCollisionMesh::IsColliding(int x, int y) const {
    // Outside the grid nothing collides.
    return mTiles->IsInside(x, y) && mIsColliding->Contains(mTiles->At(x, y)) == mIsCollidingExpected;
}

bool WorldCollisionMesh::CollectChunkWalls(uint32_t cx, uint32_t cz) {
    // Cleared before the early return, so a failed collection leaves no walls of the previous
    // chunk behind; clearing keeps the vectors' memory.
    for (auto& list : mScratch.straight) list.clear();
    for (auto& list : mScratch.diagonal) list.clear();
    if (!mTiles || !IsUsable()) return false;
    // Bounded by the grid's own size: the chunk tables may still describe an earlier grid.
    const uint64_t size = mChunkSize;
    const uint64_t width = static_cast<uint64_t>(mTiles->Width()), height = static_cast<uint64_t>(mTiles->Height());
    // For a grid 40 tiles wide in chunks of 16, chunk 2 runs from 32 to min(40, 48) = 40. The
    // 64-bit arithmetic keeps the product from wrapping, and a chunk wholly outside the grid gives
    // an empty range.
    const uint64_t xEnd = std::min(width, (cx + uint64_t{1}) * size);
    const uint64_t yEnd = std::min(height, (cz + uint64_t{1}) * size);
    for (uint64_t y = cz * size; y < yEnd; ++y)
        for (uint64_t x = cx * size; x < xEnd; ++x) AddTileWalls(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        // The list number tells MergeWalls which way the walls run. Bevels are not merged.
        MergeWalls(mScratch.straight[k], k);
        any = any || !mScratch.straight[k].empty() || !mScratch.diagonal[k].empty();
    }
    return any;
}

// Leaves the chunk table and the world alone but overwrites the same scratch lists RebuildChunk
// uses, so collecting and adding must follow each other directly.
bool WorldCollisionMesh::BuildChunkMesh(uint32_t cx, uint32_t cz, btTriangleMesh& mesh) {
    if (!CollectChunkWalls(cx, cz)) return false;
    AddCollectedWalls(mesh);
    return true;
}

void WorldCollisionMesh::AddCollectedWalls(btTriangleMesh& mesh) const {
    // Minus half the map's extent, less 2 more units: a width of 100 tiles gives -50 tile sizes -
    // 2.
    const float originX = static_cast<float>(mTiles->Width()) * -WallSegment::kTileSize * 0.5f - 2.0f;
    const float originZ = static_cast<float>(mTiles->Height()) * -WallSegment::kTileSize * 0.5f - 2.0f;
    for (int k = 0; k < 4; ++k) {
        const WallOrientation orientation = k < 2 ? WallOrientation_AlongZ : WallOrientation_AlongX;
        for (const StraightWall& wall : mScratch.straight[k])
            wall.AddToMesh(mesh, orientation, originX, originZ, kWallHeight);
    }
    for (const auto& list : mScratch.diagonal)
        for (const DiagonalWall& wall : list)
            wall.AddToMesh(mesh, WallOrientation_Diagonal, originX, originZ, kWallHeight);
}

// Offsets are fractions of the tile, 0 to 1, with y growing downward. Straight lists 0 to 3 hold
// the left, right, down and up walls; diagonal lists 0 to 3 hold the down-left, up-left,
// down-right and up-right bevels.
void WorldCollisionMesh::AddTileWalls(uint32_t tx, uint32_t ty) {
    const int x = static_cast<int>(tx), y = static_cast<int>(ty);
    if (!HasCollision(mTiles->At(x, y))) return;
    const bool left = IsColliding(x - 1, y), right = IsColliding(x + 1, y);
    const bool up = IsColliding(x, y - 1), down = IsColliding(x, y + 1);
    const bool upLeft = IsColliding(x - 1, y - 1), upRight = IsColliding(x + 1, y - 1);
    const bool downLeft = IsColliding(x - 1, y + 1), downRight = IsColliding(x + 1, y + 1);
    if (!(left || right || up || down || upLeft || upRight || downLeft || downRight)) return;

    const float g = mWallDistance;
    // Below a distance of 0.25 a wall trimmed at both ends keeps a positive length: 0.1 leaves 0.2
    // to 0.8. At 0.3 it would run backwards, from 0.6 to 0.4.
    const bool narrow = 2 * g < 0.5f;
    auto& straight = mScratch.straight;
    auto& diagonal = mScratch.diagonal;

    // Straight walls; wide walls between two colliding sides would cross, so corners take over.
    if (narrow || !(up && down)) {
        // An end is cut back by twice the distance where another wall meets it, leaving room for
        // the bevel. With g = 0.1 and left and up colliding, the left wall starts at (0.1, 0.2),
        // the up wall at (0.2, 0.1), and the bevel joins those points.
        const float start = up ? 2 * g : 0.0f, end = down ? 1 - 2 * g : 1.0f;
        if (left) straight[0].emplace_back(tx, ty, g, start, ty, end);
        if (right) straight[1].emplace_back(tx, ty, 1 - g, start, ty, end);
    }
    if (narrow || !(left && right)) {
        const float start = left ? 2 * g : 0.0f, end = right ? 1 - 2 * g : 1.0f;
        if (down) straight[2].emplace_back(tx, ty, start, 1 - g, tx, end);
        if (up) straight[3].emplace_back(tx, ty, start, g, tx, end);
    }

    // Bevels, none for walls on the tile edge.
    if (!(std::fabs(g) > FLT_EPSILON)) return;
    // For narrow walls these reduce to 2g, 1 - 2g and g. For wide ones the bevels stop at the
    // tile's middle: with g = 0.3, q is 0.3 * 0.6 / 0.5 = 0.36, and with left, up and down
    // colliding the two left bevels meet at (0.36, 0.5), in place of the omitted left wall.
    const float m1 = std::min(2 * g, 0.5f), m2 = std::max(1 - 2 * g, 0.5f), q = g * 2 * g / m1;
    if (left && down)
        diagonal[0].emplace_back(tx, ty, up && !right ? q : g, up ? m2 : 1 - 2 * g, right ? m1 : 2 * g,
                                 right && !up ? 1 - q : 1 - g);
    if (left && up)
        diagonal[1].emplace_back(tx, ty, down && !right ? q : g, down ? m1 : 2 * g, right ? m1 : 2 * g,
                                 right && !down ? q : g);
    if (!left) {
        // Only the diagonal neighbour collides at this corner, so a small bevel cuts it. With g =
        // 0.1 it runs from (0, 0.9) to (0.1, 1), where the down wall of the tile to the left and
        // the left wall of the tile below arrive.
        if (!down && downLeft) diagonal[0].emplace_back(tx, ty, 0.0f, 1 - g, g, 1.0f);
        if (!up && upLeft) diagonal[1].emplace_back(tx, ty, 0.0f, g, g, 0.0f);
    }
    if (right && down)
        diagonal[2].emplace_back(tx, ty, up && !left ? 1 - q : 1 - g, up ? m2 : 1 - 2 * g, left ? m2 : 1 - 2 * g,
                                 left && !up ? 1 - q : 1 - g);
    if (right && up)
        diagonal[3].emplace_back(tx, ty, down && !left ? 1 - q : 1 - g, down ? m1 : 2 * g, left ? m2 : 1 - 2 * g,
                                 left && !down ? q : g);
    if (!right) {
        if (!down && downRight) diagonal[2].emplace_back(tx, ty, 1 - g, 1.0f, 1.0f, 1 - g);
        if (!up && upRight) diagonal[3].emplace_back(tx, ty, 1 - g, 0.0f, 1.0f, g);
    }
}

void WorldCollisionMesh::MergeWalls(std::vector<StraightWall>& walls, int list) {
    // An empty list must leave here, because the erase at the end assumes at least one run.
    if (walls.empty()) return;
    const bool alongZ = list < 2;
    // Along z a run continues down its column, along x along its row.
    auto across = [alongZ](const StraightWall& w) { return alongZ ? w.mX : w.mY; };
    auto along = [alongZ](const StraightWall& w) { return alongZ ? w.mY : w.mX; };
    // Sorting puts walls that can continue each other side by side, so a single pass finds every
    // run.
    std::sort(walls.begin(), walls.end(), [&](const StraightWall& a, const StraightWall& b) {
        return across(a) != across(b) ? across(a) < across(b) : along(a) < along(b);
    });
    size_t runs = 0;
    for (size_t i = 1; i < walls.size(); ++i) {
        StraightWall& run = walls[runs];
        const StraightWall& wall = walls[i];
        // Left walls in column 3 at rows 4, 5 and 6 become one wall that keeps the start of row 4
        // and takes its end tile and offset from row 6.
        if (across(wall) == across(run) && along(wall) == run.mEndTile + 1) {
            run.mEndTile = wall.mEndTile;
            run.mEndOffset = wall.mEndOffset;
        } else {
            // Runs are compacted in place; runs stays below i, so no wall is overwritten before it
            // has been read.
            walls[++runs] = wall;
        }
    }
    walls.erase(walls.begin() + static_cast<std::ptrdiff_t>(runs + 1), walls.end());
}
