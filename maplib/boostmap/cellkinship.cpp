/*
 * Answers whether two sites' nodes belong together, by combining parent relations from the nodes
 * with links from the world graph. Sites are turned into vertices by name, and neighbours' nodes
 * come from a table filled once in the constructor. The map must outlive the object, and vertices
 * or nodes must not be added or replaced while it is in use, as the table would not follow.
 */
#include "maplib/boostmap/cellkinship.h"

#include <cmath>

CellKinship::CellKinship(const BoostMap& map) : mMap(map) {
    const WorldGraph& graph = map.GetGraph();
    mNodeOfVertex.resize(boost::num_vertices(graph));
    for (size_t v = 0; v < mNodeOfVertex.size(); ++v) mNodeOfVertex[v] = map.GetNode(graph[v].name);
}

uint32_t CellKinship::VertexOf(const MapSite& site) const {
    uint32_t vertex;
    return mMap.FindVertex(site.name, vertex) ? vertex : kNoVertex;
}

bool CellKinship::Linked(const MapSite& a, const MapSite& b) const {
    const uint32_t va = VertexOf(a), vb = VertexOf(b);
    return va != kNoVertex && vb != kNoVertex && mMap.AreLinked(va, vb);
}

template <typename Test>
bool CellKinship::AnyNeighbour(uint32_t vertex, Test test) const {
    // The marker for an unknown name is not a real index, so it must not reach out_edges.
    if (vertex == kNoVertex) return false;
    const WorldGraph& graph = mMap.GetGraph();
    for (auto [it, end] = boost::out_edges(vertex, graph); it != end; ++it) {
        const uint32_t other = static_cast<uint32_t>(boost::target(*it, graph));
        // The node is null when a vertex has no node of its name, so tests have to check it.
        if (test(other, mNodeOfVertex[other])) return true;
    }
    return false;
}

bool CellKinship::Kin(const MapSite& siteA, const MapSite& siteB) const {
    const MapNode& a = *siteA.pData;
    const MapNode& b = *siteB.pData;
    if (a.IsRelated(b)) return true;
    const uint32_t va = VertexOf(siteA), vb = VertexOf(siteB);
    if (AnyNeighbour(va, [&](uint32_t, const MapNode* g) { return g && b.IsRelated(*g); })) return true;
    if (AnyNeighbour(vb, [&](uint32_t h, const MapNode* node) {
            // Since h is already a neighbour of b, a link from a to h makes it a shared one: links
            // A-C and B-C make A and B kin, even if C has no node.
            return (node && a.IsRelated(*node)) || (va != kNoVertex && mMap.AreLinked(va, h));
        }))
        return true;
    if (b.parent && b.parent->site && Linked(siteA, *b.parent->site)) return true;
    return a.parent && a.parent->site && Linked(siteB, *a.parent->site);
}

float CellKinship::EdgeLength(const VoronoiEdge& edge) {
    const VoronoiVertex* v0 = edge.vertex0();
    const VoronoiVertex* v1 = edge.vertex1();
    if (!v0 || !v1) return INFINITY;
    // Each coordinate is narrowed to float before the subtraction; subtracting as doubles first
    // could round differently and shift a comparison near a limit.
    const float dx = static_cast<float>(v1->x()) - static_cast<float>(v0->x());
    const float dy = static_cast<float>(v1->y()) - static_cast<float>(v0->y());
    return std::sqrt(dx * dx + dy * dy);
}

float CellKinship::SiteDistance(const MapSite& a, const MapSite& b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}
