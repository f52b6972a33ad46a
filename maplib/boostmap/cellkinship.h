#pragma once
// What the landmass and island passes ask about two neighbouring cells: whether their nodes
// are linked, whether they are kin through parents and links, how long the edge between them
// is and how far apart their sites are. One is made per pass; it caches each vertex's node.
#include <cstdint>
#include <vector>

#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/voronoidiagram.h"

class CellKinship {
public:
    explicit CellKinship(const BoostMap& map);

    // Whether an edge joins the vertices of the two sites' names.
    bool Linked(const MapSite& a, const MapSite& b) const;
    // The five kinship rules, in order: the nodes are related; b is related to a graph neighbour
    // of a; a is related to a graph neighbour of b, or one is a neighbour of both; a is linked to
    // b's parent, or b to a's (parents with sites only). Both sites must have nodes.
    bool Kin(const MapSite& a, const MapSite& b) const;

    // The length of the edge between its two ends as 32-bit floats; infinite for an infinite edge.
    static float EdgeLength(const VoronoiEdge& edge);
    static float SiteDistance(const MapSite& a, const MapSite& b);

private:
    static constexpr uint32_t kNoVertex = UINT32_MAX;

    uint32_t VertexOf(const MapSite& site) const;
    // Whether a node of a neighbour of the vertex passes the test.
    template <typename Test>
    bool AnyNeighbour(uint32_t vertex, Test test) const;

    const BoostMap& mMap;
    std::vector<const MapNode*> mNodeOfVertex;  // by name, as the graph names it
};
