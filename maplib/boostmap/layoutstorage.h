#pragma once
// What the spring layout works on: one point per graph vertex and the rectangle topology whose
// generator hands out the starting points, plus the rule that ends a layout run.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <boost/graph/graph_traits.hpp>
#include <boost/graph/topology.hpp>
#include <boost/property_map/property_map.hpp>
#include <boost/random/linear_congruential.hpp>

using LayoutTopology = boost::rectangle_topology<boost::minstd_rand>;
using LayoutPoint = LayoutTopology::point_type;

struct LayoutStorage {
    // Created together: the generator starts in state 1 over [min(0, w), max(0, w)] x
    // [min(0, h), max(0, h)], so vertex i always starts at the same point for one world size.
    LayoutStorage(double width, double height) : topo(0.0, 0.0, width, height) {}

    std::vector<LayoutPoint> position_vec;
    LayoutTopology topo;

    // The position map over the current storage; made afresh for every use, so it never
    // refers to storage that growing has moved.
    auto PositionMap() {
        return boost::make_iterator_property_map(position_vec.begin(), boost::typed_identity_property_map<size_t>());
    }
};

// Whether two lists of points are the same to the bit: a layout run depends on the positions'
// bits alone, so only that says a run (or a step) will go as an earlier one did.
inline bool SameBits(std::span<const LayoutPoint> a, std::span<const LayoutPoint> b) {
    static_assert(sizeof(LayoutPoint) == 2 * sizeof(double), "a point is its two coordinates, nothing between");
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(LayoutPoint)) == 0);
}

// Ends a layout run: at most 100 outer iterations of at most 100 inner steps, or earlier when
// the largest delta settles (outer) or falls below the tolerance (inner).
struct LayoutDoneCondition {
    static constexpr double kTolerance = 0.001;

    bool limitIterations = true;
    uint32_t innerCount = 0;
    uint32_t outerCount = 0;
    uint32_t maximum = 100;
    double lastDelta = 0.0;

    template <typename Graph>
    bool operator()(double deltaP, typename boost::graph_traits<Graph>::vertex_descriptor, const Graph&, bool global) {
        return Ask(deltaP, global);
    }
    bool Ask(double deltaP, bool global);
};
