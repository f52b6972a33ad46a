/*
 * Converts world points to cells and back, keeps the walls, and decides whether a cell or a
 * straight line of cells can be travelled. The tests build on one another: IsClear asks
 * IsCellClear about the cells it crosses, and that adds creep and walled map tiles to what
 * IsPassable says of ground and single walls. Two containers hold the walls and must change
 * together. The mask decides whether a place is handled as one map tile or as path tiles, so
 * adding or removing a wall can also change the kind of cell a point gives.
 */
#include "game/components/pathfindercomponent.h"

#include <cmath>
#include <cstdlib>

#include "game/components/groundcreepcomponent.h"
#include "game/components/mapcomponent.h"
#include "game/components/pathsearch.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/entity.h"
#include "systemlib/assert.h"
#include "util/stringbuilder.h"

namespace {

// Indices beyond this are refused: they and their neighbours stay far from int32 overflow.
constexpr float kMaxPathTileIndex = 1073741824.0f;  // 2^30

}  // namespace

PathfinderComponent::PathfinderComponent() = default;
PathfinderComponent::~PathfinderComponent() = default;

void PathfinderComponent::GetDebugString(StringBuilder& builder) { builder.Append("PathfinderComponent"); }

// The pointers are kept from here on but not owned. A null creep only means that no cell counts as
// lying on creep.
void PathfinderComponent::OnPrefabConstructionComplete() {
    Entity* entity = GetEntity();
    mMap = entity ? entity->GetComponent<MapComponent>() : nullptr;
    mCreep = entity ? entity->GetComponent<GroundCreepComponent>() : nullptr;
}

int32_t PathfinderComponent::Width() const { return mMap ? mMap->Width() : 0; }
int32_t PathfinderComponent::Height() const { return mMap ? mMap->Height() : 0; }

// --- The walk grid ---

bool PathfinderComponent::GetPathTileIndexFromPoint(const Vector3& point, int32_t& px, int32_t& py) const {
    if (!mMap) return false;
    // The centre of a map tile, not its edge, lies at (index - width / 2) * 4, so half a tile (2
    // units) is added to count from the edge. On a map 100 tiles wide ex is 200: x = 0 gives path
    // tile 202, in map tile 202 / 4 = 50, whose path tiles 200 to 203 span x from -2 to 2.
    const float ex = static_cast<float>(Width()) * 4.0f * 0.5f;
    const float ez = static_cast<float>(Height()) * 4.0f * 0.5f;
    const float fx = (ex + point.x) / 1.0f + 2.0f;
    const float fy = (ez + point.z) / 1.0f + 2.0f;
    // This must come before the casts: converting a float that int32 cannot hold is undefined
    // behaviour.
    if (!(std::fabs(fx) < kMaxPathTileIndex) || !(std::fabs(fy) < kMaxPathTileIndex)) return false;  // NaN fails too
    px = static_cast<int32_t>(fx);
    py = static_cast<int32_t>(fy);
    return true;
}

bool PathfinderComponent::GetNodeFromPoint(const Vector3& point, PathNode& out) const {
    int32_t px = 0, py = 0;
    if (!GetPathTileIndexFromPoint(point, px, py)) return false;
    int tx = 0, ty = 0;
    mMap->GetTileXYAtPoint(point.x, point.z, tx, ty);
    // The walls present at this moment choose the kind. Options such as ignoreWalls play no part.
    if (HasWallsInTile(tx, ty))
        out = PathNode{PathNode::kPathTile, px, py};
    else
        out = PathNode{PathNode::kMapTile, tx, ty};
    return true;
}

bool PathfinderComponent::GetNodePoint(const PathNode& node, Vector3& out) const {
    if (!mMap) return false;
    if (node.kind == PathNode::kMapTile) {
        float x = 0.0f, z = 0.0f;
        if (!mMap->GetTileCenterPoint(node.x, node.y, x, z)) return false;
        out = Vector3(x, 0.0f, z);
        return true;
    }
    const int64_t w = int64_t{Width()} * kPathTilesPerMapTile, h = int64_t{Height()} * kPathTilesPerMapTile;
    if (node.x < 0 || node.y < 0 || node.x > w || node.y > h) return false;
    const float ex = static_cast<float>(Width()) * 4.0f * 0.5f;
    const float ez = static_cast<float>(Height()) * 4.0f * 0.5f;
    // The inverse of GetPathTileIndexFromPoint, plus half a path tile to reach the centre: on a
    // map 100 tiles wide, index 202 gives 202 + 0.5 - 200 - 2 = 0.5.
    out = Vector3(static_cast<float>(node.x) * 1.0f + 0.5f - ex - 2.0f, 0.0f,
                  static_cast<float>(node.y) * 1.0f + 0.5f - ez - 2.0f);
    return true;
}

// A path tile outside the map would share its mask bit with one inside (-1 & 3 is 3, and -1 / 4
// is 0), and the two containers would no longer tell the same walls: such walls are refused.
void PathfinderComponent::AddWall(int32_t px, int32_t py) {
    if (px < 0 || py < 0 || px >= int64_t{Width()} * kPathTilesPerMapTile ||
        py >= int64_t{Height()} * kPathTilesPerMapTile)
        return;
    // Path tile (6, 9) lies in map tile (1, 2) and sets bit 2 + 4 * 1 = 6. Adding the same wall
    // twice changes nothing in either container.
    uint16_t& mask = mWallMask[{px / kPathTilesPerMapTile, py / kPathTilesPerMapTile}];
    mask |= static_cast<uint16_t>(1u << ((px & 3) + 4 * (py & 3)));
    ORVU_ASSERT_TEXT(mask != 0, "mWallMask[mapindex] != 0");
    mWalls.insert({px, py});
}

void PathfinderComponent::RemoveWall(int32_t px, int32_t py) {
    if (px < 0 || py < 0) return;
    auto found = mWallMask.find({px / kPathTilesPerMapTile, py / kPathTilesPerMapTile});
    if (found != mWallMask.end()) {
        found->second &= static_cast<uint16_t>(~(1u << ((px & 3) + 4 * (py & 3))));
        // An emptied mask is dropped, so the mask map lists only tiles that hold walls and this
        // tile is handled as a single cell again.
        if (found->second == 0) mWallMask.erase(found);
    }
    mWalls.erase({px, py});
}

bool PathfinderComponent::IsPassable(const PathNode& node, const PathSearchOptions& options) const {
    if (!mMap) return false;
    const auto [tx, ty] = MapTileOf(node);
    const Tile tile = mMap->GetTile(tx, ty);
    const TileGroupManager& groups = GetTileGroupManager();
    if (groups.IsInvalidTile(tile)) return false;
    // With oceanOnly alone nothing passes, since ocean tiles still need allowOcean; travel on the
    // ocean and nowhere else takes both options.
    if (groups.IsOceanTile(tile) ? !options.allowOcean : options.oceanOnly) return false;
    if (const TileGrid* nav = mMap->GetNavGrid())
        if (!nav->IsInside(tx, ty) || (nav->At(tx, ty) & 0x8000) == 0) return false;
    // A map tile passes here even when it holds walls; IsCellClear is what refuses it.
    if (node.kind == PathNode::kPathTile && !options.ignoreWalls && HasWall(node.x, node.y)) return false;
    return true;
}

bool PathfinderComponent::IsNodeOnCreep(const PathNode& node) const {
    if (!mCreep || !mMap) return false;
    const auto [tx, ty] = MapTileOf(node);
    float x = 0.0f, z = 0.0f;
    // Creep is sampled at the centre of the map tile, so its 16 path tiles all share one answer.
    if (!mMap->GetTileCenterPoint(tx, ty, x, z)) return false;
    return mCreep->IsOnCreep(Vector3(x, 0.0f, z));
}

bool PathfinderComponent::IsCellClear(int32_t kind, int32_t x, int32_t y, const PathSearchOptions& options) const {
    const PathNode node{kind, x, y};
    if (!IsPassable(node, options)) return false;
    if (!options.ignoreCreep && IsNodeOnCreep(node)) return false;
    return kind == PathNode::kPathTile || options.ignoreWalls || !HasWallsInTile(x, y);
}

// Both end cells are tested too, so a line out of a blocked cell is not clear. When the two are
// the same cell, both distances are 0 and the second loop tests it once.
bool PathfinderComponent::IsClear(const PathNode& from, const PathNode& to, const PathSearchOptions& options) const {
    if (from.kind != to.kind || !mMap) return false;
    const int32_t kind = from.kind;
    const bool corners = kind == PathNode::kPathTile;
    auto clear = [&](int64_t x, int64_t y) {
        return IsCellClear(kind, static_cast<int32_t>(x), static_cast<int32_t>(y), options);
    };
    const int64_t dx = int64_t{to.x} - from.x, dy = int64_t{to.y} - from.y;
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    int64_t x = from.x, y = from.y;
    // The major axis steps every cell; the error term says when the line crosses into the next
    // row (column), and whether it entered beside the corner or exactly through it.
    if (ax > ay) {
        // The error is kept in units of 1 / (2 * ax) of a cell and starts at half a cell, the
        // centre. From (0, 0) to (4, 1) it runs 4, 6, 8, then 10, which wraps to 2 at x = 2; 8 + 2
        // is more than 8, so (2, 1) is tested before the line goes on to (3, 1).
        int64_t e = ax, ep = ax;
        for (int64_t i = 0; i <= ax; ++i) {
            if (!clear(x, y)) return false;
            e += 2 * ay;
            if (e > 2 * ax) {
                e -= 2 * ax;
                const int64_t s = ep + e;
                if (s < 2 * ax) {
                    // In the last round the line is already in its target column; the guard keeps
                    // the cell beyond the target out of the test.
                    if (x != to.x && !clear(x + sx, y)) return false;
                } else if (s > 2 * ax) {
                    if (!clear(x, y + sy)) return false;
                } else if (corners && i > 0) {
                    if (!clear(x, y - sy) || !clear(x - sx, y)) return false;
                }
                y += sy;
            }
            x += sx;
            ep = e;
        }
    } else {
        // The same walk with the axes swapped; lines with ax equal to ay come here as well.
        int64_t e = ay, ep = ay;
        for (int64_t i = 0; i <= ay; ++i) {
            if (!clear(x, y)) return false;
            e += 2 * ax;
            if (e > 2 * ay) {
                e -= 2 * ay;
                const int64_t s = ep + e;
                if (s < 2 * ay) {
                    if (y != to.y && !clear(x, y + sy)) return false;
                } else if (s > 2 * ay) {
                    if (!clear(x + sx, y)) return false;
                } else if (corners && i > 0) {
                    if (!clear(x - sx, y) || !clear(x, y - sy)) return false;
                }
                x += sx;
            }
            y += sy;
            ep = e;
        }
    }
    return true;
}
