#pragma once
// Small world graphs for the BoostMap tests: nodes under a common root, sites placed by hand so
// that the Voronoi geometry is known, the layout a recipe runs, and tile groups set up per test.
#include <algorithm>
#include <string>

#include "maplib/boostmap/boostmap.h"
#include "maplib/tilegroupmanager.h"

namespace boostmaptest {

// A node under the parent "root" (created on first use), so that the validity check sees it.
inline MapNode* AddRoomNode(BoostMap& map, const std::string& name, int32_t type = 0, uint16_t tile = 7) {
    if (!map.GetNode("root")) map.AddNode("root", nullptr, 0, PackedColour(), 0, 5);
    return map.AddChild(name, "root", tile, PackedColour(), type, 5);
}

// Appends a site as a layout step would: the vertex of that name gets the next site number.
inline MapSite& PlaceSite(BoostMap& map, const std::string& name, float x, float y) {
    map.GetOrAddVertex(name);
    return map.GetPoints().emplace_back(MapSite{x, y, name, map.GetNode(name)});
}

inline MapNode& PlaceRoom(BoostMap& map, const std::string& name, float x, float y, int32_t type = 0) {
    MapNode* node = AddRoomNode(map, name, type);
    PlaceSite(map, name, x, y);
    return *node;
}

// The layout a recipe's generation runs (one run, the blank fillers, then the given number of
// runs where a recipe asks 100) and the commit into a square world of the sites plus margins of
// 20. Returns the world's side.
inline int32_t LayOutAndCommit(BoostMap& map, int32_t runs) {
    map.InitializeNodePoints();
    map.GenerateVoronoiMap(1);
    map.AddEmptyNodesPass();
    map.GenerateVoronoiMap(runs);
    const int32_t side = std::max(map.GetSitesWidth(20), map.GetSitesHeight(20));
    map.SetWorldSize(side, side);
    map.FitSitesToWorld(1.0f, 1.0f);
    return side;
}

// A tile-group table installed for as long as it lives (the manager uninstalls itself).
class InstalledTileGroups : public TileGroupManager {
public:
    InstalledTileGroups() { InstallTileGroupManager(this); }

    // A new group of the tiles from ... to that takes the role.
    uint32_t AddRole(TileRole role, Tile from, Tile to) {
        const uint32_t group = AddTileGroup(0);
        SetValidTileRange(group, from, to);
        SetRoleGroup(role, group);
        return group;
    }
};

}  // namespace boostmaptest
