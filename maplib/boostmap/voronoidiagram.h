#pragma once
// The world graph's Voronoi diagram together with what the library cannot know about its input:
// which site each point of the input came from. Sites that the library cannot take (not finite,
// beyond 32-bit integers, or on a border segment once truncated) stay out of the input, so input
// numbers and site numbers differ; every cell, edge and neighbour look-up goes through this
// mapping.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <boost/polygon/voronoi.hpp>

#include "maplib/boostmap/boostmap.h"

using VoronoiDiagramData = boost::polygon::voronoi_diagram<double>;
using VoronoiVertex = boost::polygon::voronoi_vertex<double>;

struct VoronoiDiagram {
    static constexpr size_t kNone = static_cast<size_t>(-1);

    VoronoiDiagramData diagram;
    // What the diagram was built from, kept with it: the sites' positions (one per site, before
    // truncation) and the border, so that its geometry stays readable after the sites move on.
    std::vector<VoronoiPoint> points;
    std::vector<BorderSegment> border;
    std::vector<size_t> inputSites;     // input point number -> site number
    std::vector<size_t> inputSegments;  // input segment number -> border segment number

    // The site a cell belongs to, or kNone for the cells of border segments and their ends.
    size_t SiteOfCell(const VoronoiCell& cell) const {
        size_t index = cell.source_index();
        return index < inputSites.size() ? inputSites[index] : kNone;
    }
    // The site across the edge from the cell of site own (kNone beyond the world border). The
    // same site on both sides would be a broken diagram, and is reported.
    size_t NeighbourSite(const VoronoiEdge& edge, size_t own) const {
        size_t j = SiteOfCell(*edge.cell());
        if (j == own) j = SiteOfCell(*edge.twin()->cell());
        if (j == own) std::fputs("Hmm same index\n", stderr);
        return j;
    }
    // The border segment behind a segment cell (or one of its end points), or kNone.
    size_t SegmentOfCell(const VoronoiCell& cell) const {
        size_t index = cell.source_index();
        if (index < inputSites.size()) return kNone;
        index -= inputSites.size();
        return index < inputSegments.size() ? inputSegments[index] : kNone;
    }
};

// Vertices further out than this come from sites far outside the world: no outline or wall uses
// them.
inline bool IsNearVertex(const VoronoiVertex& v) {
    constexpr double kFarCoordinate = 10000.0;
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::fabs(v.x()) <= kFarCoordinate &&
           std::fabs(v.y()) <= kFarCoordinate;
}
