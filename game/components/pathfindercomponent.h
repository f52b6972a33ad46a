#pragma once
// The Pathfinder component: path finding over the world map for the scripts. It sits on the world
// entity beside the map (and the ground creep, when there is one) and keeps a walk grid finer than
// the map: each map tile (4 units) holds 4 x 4 path tiles of 1 unit, and scripts wall off single
// path tiles. Map tiles without walls are searched and tested as single cells; path tiles only
// appear inside map tiles that hold a wall, so a search costs by the walled tiles it touches.
//
// It answers line-of-travel tests and runs A* searches submitted by the scripts, time-sliced:
// each tick spends at most 100 expansions over the running searches, oldest first; a finished
// search keeps its result for one second of simulated time.
//
// Without a map (none on the entity, or before its prefab construction completes) every cell is
// impassable, no line is clear and every search fails.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class GroundCreepComponent;
class MapComponent;
struct PathSearch;

// One cell of a search or a line test: a map tile or a path tile.
struct PathNode {
    enum Kind : int32_t { kMapTile = 1, kPathTile = 2 };
    int32_t kind = kMapTile;
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PathNode&) const = default;
};

struct PathSearchOptions {
    bool ignoreCreep = false;  // creep neither blocks nor raises a step's cost
    bool ignoreWalls = false;  // walls do not block, nor does a map tile that holds walls
    bool allowOcean = false;   // ocean tiles are passable
    bool oceanOnly = false;    // tiles that are not ocean are impassable
};

class PathfinderComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Pathfinder");
    static constexpr int kPathTilesPerMapTile = 4;
    static constexpr int kExpansionsPerTick = 100;
    static constexpr int32_t kDefaultLimit = 1000;
    static constexpr double kResultLifetime = 1.0;  // seconds of simulated time

    PathfinderComponent();
    ~PathfinderComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Pathfinder"; }
    void GetDebugString(StringBuilder& builder) override;
    // Finds the map and the creep on its own entity.
    void OnPrefabConstructionComplete() override;
    // Runs the searches.
    void Update(float dt) override;

    MapComponent* GetMap() const { return mMap; }

    // --- The walk grid ---
    // The path tile of a point (not clamped to the map); false without a map or for a point whose
    // index would not be a sane integer (not finite, or absurdly far).
    bool GetPathTileIndexFromPoint(const Vector3& point, int32_t& px, int32_t& py) const;
    // The map-tile node of the point, or its path-tile node when that map tile holds walls.
    bool GetNodeFromPoint(const Vector3& point, PathNode& out) const;
    // The centre of the cell (y = 0); false, with out untouched, outside the map (path tiles up
    // to index 4W and 4H inclusive still have one).
    bool GetNodePoint(const PathNode& node, Vector3& out) const;

    // Walls stand only on path tiles of the map: others are ignored.
    void AddWall(int32_t px, int32_t py);
    void RemoveWall(int32_t px, int32_t py);
    bool HasWall(int32_t px, int32_t py) const { return mWalls.count({px, py}) != 0; }
    bool HasWallsInTile(int32_t tx, int32_t ty) const {
        auto found = mWallMask.find({tx, ty});
        return found != mWallMask.end() && found->second != 0;
    }
    const std::map<std::pair<int32_t, int32_t>, uint16_t>& GetWallMask() const { return mWallMask; }
    const std::set<std::pair<int32_t, int32_t>>& GetWalls() const { return mWalls; }

    bool IsPassable(const PathNode& node, const PathSearchOptions& options) const;
    bool IsNodeOnCreep(const PathNode& node) const;
    bool IsCellClear(int32_t kind, int32_t x, int32_t y, const PathSearchOptions& options) const;
    // Walks the cells a straight line from one cell's centre to the other's crosses; every one
    // must be clear. Cells of different kinds are never clear of each other.
    bool IsClear(const PathNode& from, const PathNode& to, const PathSearchOptions& options) const;

    // --- Searches ---
    // A new search (it runs in the following updates); a limit below 1 means 1000.
    uint32_t SubmitSearch(const Vector3& start, const Vector3& end, const PathSearchOptions& options, int32_t limit);
    bool GetSearchStatus(uint32_t id, int32_t& status) const;
    // The result (start first; empty when failed); false when unknown or still running.
    bool GetSearchResult(uint32_t id, std::vector<PathNode>& out) const;
    // The point the script reports for a result cell: its centre, or for a cell without one the
    // search's own start or end point.
    Vector3 GetResultPoint(uint32_t id, const PathNode& node) const;
    int KillSearch(uint32_t id);
    // Runs up to n expansions of the search; answers how many it did.
    uint32_t RunSearch(PathSearch& search, uint32_t n);
    // Drops every cell whose neighbours see each other in a clear straight line.
    void SmoothPath(const PathSearchOptions& options, std::vector<PathNode>& path) const;
    size_t GetSearchCount() const { return mSearches.size(); }
    // The next id SubmitSearch will try (tests wrap it).
    void SetNextSearchId(uint32_t id) { mNextSearchId = id; }

    // The map's size in tiles (0 x 0 without a map).
    int32_t Width() const;
    int32_t Height() const;

private:
    double Now() const;
    // The map tile a node lies in.
    static std::pair<int32_t, int32_t> MapTileOf(const PathNode& node) {
        if (node.kind == PathNode::kMapTile) return {node.x, node.y};
        return {node.x / kPathTilesPerMapTile, node.y / kPathTilesPerMapTile};
    }

    MapComponent* mMap = nullptr;
    GroundCreepComponent* mCreep = nullptr;
    // The walls, twice: per map tile a mask of its 16 path tiles, and the walled path tiles.
    std::map<std::pair<int32_t, int32_t>, uint16_t> mWallMask;
    std::set<std::pair<int32_t, int32_t>> mWalls;
    std::map<uint32_t, std::unique_ptr<PathSearch>> mSearches;
    uint32_t mNextSearchId = 1;
};
