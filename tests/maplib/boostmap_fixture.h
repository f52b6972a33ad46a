#pragma once
// Small world graphs for the BoostMap tests: nodes under a common root, sites placed by hand so
// that the Voronoi geometry is known, the layout a recipe runs, and tile groups set up per test.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "maplib/boostmap/boostmap.h"
#include "maplib/tilegroupmanager.h"
#include "support/tile_groups.h"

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

using testsupport::InstalledTileGroups;

struct PlacedRoom {
    const char* name;
    const char* parent;  // made without a site when missing; "BLANK_PARENT" is a blank filler
    float x, y;
    int32_t type = 0;
};

// Rooms in a 100 x 100 world of ground tiles without flags, with their links, laid out by hand and cut into
// Voronoi cells (so every room has its site, outline and centroid).
struct PlacedWorld {
    BoostMap map{257, 257};
    TileGrid tiles{100, 100}, flags{100, 100};
    Tile wall;

    PlacedWorld(const std::vector<PlacedRoom>& rooms, const std::vector<std::pair<const char*, const char*>>& links,
                Tile ground, Tile wallTile)
        : wall(wallTile) {
        map.SetWorldSize(100, 100);
        map.SetImpassableTile(wall);
        for (const PlacedRoom& room : rooms) {
            const int32_t parentType = std::string(room.parent) == "BLANK_PARENT" ? kNodeTypeBlank : 0;
            if (!map.GetNode(room.parent)) map.AddNode(room.parent, nullptr, 0, PackedColour(), parentType, 5);
            map.AddChild(room.name, room.parent, 0, PackedColour(), room.type, 5);
            PlaceSite(map, room.name, room.x, room.y);
        }
        for (const auto& [a, b] : links) map.AddLink(a, b);
        map.BuildVoronoiCells();
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                tiles.At(x, y) = ground;
                flags.At(x, y) = 0;
            }
    }
    MapNode& Node(const char* name) { return *map.GetNode(name); }
    Landmass* LandmassOf(const char* name) { return Node(name).landmass; }
    bool Walled(int x, int y) const { return tiles.At(x, y) == wall; }
    bool Connected(const char* a, const char* b) {
        const std::vector<NodeConnection>& list = Node(a).connections;
        return std::any_of(list.begin(), list.end(), [&](const NodeConnection& c) { return c.node == &Node(b); });
    }
};

}  // namespace boostmaptest
