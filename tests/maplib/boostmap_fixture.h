#pragma once
// Small world graphs for the BoostMap tests: nodes under a common root, and sites placed by
// hand so that the Voronoi geometry is known.
#include <string>

#include "maplib/boostmap/boostmap.h"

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

}  // namespace boostmaptest
