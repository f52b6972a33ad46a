#pragma once
// A landmass: cells that the landmass flood fill found walkable from one another, their nodes
// grouped by base name (the site name up to its first ":", so a room and its blank filler share
// one) in the order they joined, and the nodes of other landmasses that wormholes pair it with.
// The BoostMap owns its landmasses; nodes only point at them.
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct MapNode;

struct Landmass {
    std::map<std::string, std::vector<MapNode*>> areas;  // base name -> nodes, not owned
    std::vector<MapNode*> wormholePartners;              // not owned
};

inline std::string_view LandmassBaseName(std::string_view siteName) { return siteName.substr(0, siteName.find(':')); }
