#pragma once
// Making separated land reachable once the tile map exists: wormhole spots reserved in pairs so
// that landmasses can be travelled between, the table of which landmass nodes touch which, and
// the cutting off of land that cannot be walked to from the start.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maplib/boostmap/boostmap.h"

// One end of a wormhole: the corner of the reserved spot, or none when no spot fitted.
using WormholeSpot = std::optional<Vector2>;
struct WormholePair {
    WormholeSpot first, second;
};

// A 2 x 2 spot (half size 1) at a random usable point of each node's cell. When both fit, each
// node's landmass lists the other node as a wormhole partner. False, with nothing reserved, when
// a name names no node or both nodes lie on one landmass.
bool PlaceWormholes(BoostMap& map, TileGrid& tiles, TileGrid& flags, const std::string& a, const std::string& b,
                    WormholePair& out);

// Links every landmass but the last, in list order, to a random one of those linked before it
// (the last landmass first): one pair of spots of half size 0.5 each, the first in the earlier
// landmass, the second in this one. False (logged "Aborting") when there is no landmass.
bool PlaceExtraWormholes(const BoostMap& map, TileGrid& tiles, TileGrid& flags, std::vector<WormholePair>& pairs);

// The nodes of all landmasses in order (landmass by landmass, base names in name order, nodes in
// joining order) and, for each, the indices into that order of the nodes among its landmass
// connections: connection by connection, each node's every index ascending.
std::vector<std::vector<uint32_t>> LandmassConnectionTable(const BoostMap& map);

// Floods the land (land tiles and the fake ground tile) eight-connected from the site of the node
// "START"; every land tile it does not reach becomes the default impassable tile with its cut-off
// flag set. Returns how many; 0 (and nothing changes) when there is no "START" site.
int32_t DetectDisconnect(const BoostMap& map, TileGrid& tiles, TileGrid& flags);
