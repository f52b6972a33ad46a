#pragma once
// One path search of the Pathfinder: the request, which also tells the A* engine the estimate and
// the neighbours of a cell, and the engine with the search's result.
//
// Steps cost 1 per map tile and 0.5 per path tile (5 times as much on creep), while the estimate
// is the straight distance in world units: it outweighs the cost so far, so searches head for the
// goal rather than for the shortest path.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "game/components/pathfindercomponent.h"
#include "maplib/astarsearch.h"
#include "mathlib/vector.h"

struct PathSearchProblem {
    using Cell = PathNode;

    const PathfinderComponent* pathfinder = nullptr;
    PathSearchOptions options;
    Vector3 startPoint, endPoint;
    PathNode start, goal;
    int32_t limit = PathfinderComponent::kDefaultLimit;
    // False when either point has no cell (no map, or a point no grid can hold): the search fails.
    bool valid = false;

    Cell GetStart() const { return start; }
    bool IsGoal(const PathNode& node) const { return node == goal; }
    // The straight distance from the cell's point to the goal's.
    float GetCostEstimate(const PathNode& node) const;
    void GetNeighbours(const PathNode& node, std::vector<std::pair<float, PathNode>>& out) const {
        if (node.kind == PathNode::kMapTile)
            GetMapTileNeighbours(node, out);
        else
            GetPathTileNeighbours(node, out);
    }
    void GetMapTileNeighbours(const PathNode& node, std::vector<std::pair<float, PathNode>>& out) const;
    void GetPathTileNeighbours(const PathNode& node, std::vector<std::pair<float, PathNode>>& out) const;
    // Cells come from points no further than 2^30 path tiles off, so 31 bits hold each index.
    uint64_t Key(const PathNode& node) const {
        return (uint64_t{static_cast<uint32_t>(node.kind)} << 62) |
               (uint64_t{static_cast<uint32_t>(node.x) & 0x7FFFFFFFu} << 31) |
               (static_cast<uint32_t>(node.y) & 0x7FFFFFFFu);
    }
    uint64_t Rank(const PathNode&) const { return 0; }

private:
    Vector3 PointOf(const PathNode& node) const;
    // Appends the cell when it is the goal or passable, at the cost (times 5 on creep).
    void Offer(const PathNode& node, float cost, std::vector<std::pair<float, PathNode>>& out) const;
};

struct PathSearch {
    enum Status : int32_t { kSearching = 0, kFound = 1, kFailed = 2 };
    int32_t status = kSearching;
    PathSearchProblem problem;
    AStarSearch<PathSearchProblem> engine;
    std::vector<PathNode> result;  // start first
    uint32_t iterations = 0;
    // Set when the engine ends the search; a search failed by its limit has none.
    std::optional<double> completionTime;
};
