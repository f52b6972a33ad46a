#pragma once
// The records of the world generator's graph: a named room or area (MapNode), its place in the
// laid-out plane (MapSite) and a link between two sites (MapLink). A node's cell lives in the
// BoostMap's Voronoi diagram; the node only points at it.
#include <cstdint>
#include <string>
#include <vector>

#include "mathlib/colour.h"
#include "mathlib/vector.h"

namespace boost::polygon {
template <typename T>
class voronoi_cell;
template <typename T>
class voronoi_edge;
}  // namespace boost::polygon

using VoronoiCell = boost::polygon::voronoi_cell<double>;
using VoronoiEdge = boost::polygon::voronoi_edge<double>;

struct MapNode;
struct MapSite;
struct Landmass;

// Node types the scripts give; only these carry meaning in the graph.
enum MapNodeType : int32_t {
    kNodeTypeBlank = 1,              // filler; not painted, not checked, not part of landmasses
    kNodeTypeMayGetBlank = 2,        // may get a filler even with several links
    kNodeTypeUnpainted = 3,          // not painted, but still linked
    kNodeTypeStrictWalls = 4,        // its edges stay open only over a link
    kNodeTypeWalled = 5,             // every edge walled; joined only over a direct link
    kNodeTypeWalledMayGetBlank = 6,  // walled like 5, and may get a filler like 2
    kNodeTypeWalledUnlinked = 7,     // walled like 5, and no connecting lines along its links
};

// Bits of MapNode::siteFlags the scripts set.
enum MapSiteFlag : int32_t {
    kSiteFlagJoinsLandmasses = 2,  // its links merge landmasses; its own cell edges stay open
    kSiteFlagNoRoad = 4,           // its links get no road
};

// Ring states after a Voronoi pass: how far a node lies from blanks and the world border.
enum MapNodeRing : int32_t {
    kRingBlank = 1,
    kRingLoneBlank = 2,
    kRingBesideBlank = 3,
    kRingBorder = 4,
    kRingInner = 5,
};

struct NodeConnection {
    int32_t kind = 1;
    MapNode* node = nullptr;  // not owned
};

struct MapNode {
    uint16_t tile = 0;
    PackedColour colour;
    std::vector<Vector2> polygon;  // the cell's outline
    uint8_t open = 0;
    uint8_t visited = 0;
    MapNode* parent = nullptr;          // not owned
    MapSite* site = nullptr;            // entry in the BoostMap's site list, valid until the next layout
    const VoronoiCell* cell = nullptr;  // in the BoostMap's diagram, valid until the next Voronoi pass
    Landmass* landmass = nullptr;       // not owned
    int32_t roadMode = 1;
    int32_t type = 0;
    int32_t siteFlags = 0;
    uint8_t forceDisconnected = 0;
    std::vector<NodeConnection> connections;
    std::vector<NodeConnection> neighbours;  // nodes whose cells share an edge with this one
    Vector2 centroid;
    int32_t state = 0;

    bool IsBlankOrUnpainted() const { return type == kNodeTypeBlank || type == kNodeTypeUnpainted; }
    bool IsWalled() const { return type >= kNodeTypeWalled && type <= kNodeTypeWalledUnlinked; }
    bool HasSiteFlag(MapSiteFlag flag) const { return (siteFlags & flag) != 0; }
    // Whether two nodes are close kin (same parent, parent and child, grandparent, uncle or
    // cousin); a force-disconnected node is related to nothing.
    bool IsRelated(const MapNode& other) const;
    // Appends the points a road takes through this node on its way to other, by this node's road
    // mode: 1 its site, 2 and 5 none, 3 and 4 the border walked back or forward to the edge the
    // two cells share (without its last point), anything else its centroid. Then, when other is
    // among the connections and points were appended before, the midpoint towards other.
    void AppendRoadPoints(std::vector<Vector2>& points, const MapNode& other) const;
};

// Appends the two ends of the edge between cells a and b and answers true. Kind 3 first walks
// a's border backwards from its incident edge up to that edge, appending each edge's ends; kind
// 4 walks forwards; others append only the shared edge. False (possibly after appending) when
// the cells share no edge with both ends, or a cell is missing.
bool AppendSharedBorder(std::vector<Vector2>& out, const VoronoiCell* a, const VoronoiCell* b, int32_t kind);

struct MapSite {
    float x = 0.0f, y = 0.0f;
    std::string name;
    MapNode* pData = nullptr;  // the node of that name, or none
};

// One graph edge as the link lists report it: copies of both end sites.
struct MapLink {
    MapSite a;
    MapSite b;
    std::string label;
};
