/*
 * Supplies the A* engine with costs and neighbours, and runs the component's searches from
 * submission to expiry. SubmitSearch fixes the start and goal cells and stores the search under an
 * id; Update then drops old results and shares the tick's expansions among the running searches
 * through RunSearch, which turns a finished path into a smoothed result. Whether a place is
 * searched as a map tile or as path tiles depends only on the walls in it, in the neighbour lists
 * as in GetNodeFromPoint, so a goal cell can be recognised by plain comparison.
 */
#include "game/components/pathsearch.h"

#include <algorithm>
#include <cmath>

#include "game/components/mapcomponent.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"

namespace {

int SignOf(float v) { return v < 0.0f ? -1 : (v > 0.0f ? 1 : 0); }

}  // namespace

// --- The problem ---

Vector3 PathSearchProblem::PointOf(const PathNode& node) const {
    // The two end cells stand for the exact points submitted, not for their centres. The start is
    // tested first, so it wins when both are one cell.
    if (node == start) return startPoint;
    if (node == goal) return endPoint;
    Vector3 point;
    pathfinder->GetNodePoint(node, point);
    return point;
}

float PathSearchProblem::GetCostEstimate(const PathNode& node) const {
    const Vector3 from = PointOf(node);
    // When start and goal are the same cell, PointOf gives startPoint for it; measuring to that
    // same point makes the estimate at the goal 0.
    const Vector3 to = goal == start ? startPoint : endPoint;
    const float dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void PathSearchProblem::Offer(const PathNode& node, float cost, std::vector<std::pair<float, PathNode>>& out) const {
    // The goal is let through even when impassable, so a search can end in a blocked cell.
    if (!(node == goal) && !pathfinder->IsPassable(node, options)) return;
    if (!options.ignoreCreep && pathfinder->IsNodeOnCreep(node)) cost *= 5.0f;
    out.emplace_back(cost, node);
}

void PathSearchProblem::GetMapTileNeighbours(const PathNode& node, std::vector<std::pair<float, PathNode>>& out) const {
    static constexpr int kDirections[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {-1, 1}, {1, -1}};
    const int32_t tx = node.x, ty = node.y;
    // A search that starts in a blocked tile leaves it only towards the side its point lies on.
    int sx = 0, sz = 0;
    // Directions more than one step from the signs are skipped. A point east of the centre (sx =
    // 1, sz = 0) rules out the three with dx = -1 and leaves five; a point exactly at the centre
    // leaves all eight.
    bool onlyTowardsStart = false;
    if (node == start && !pathfinder->IsPassable(start, options)) {
        // The centre of the tile: on a map 100 tiles wide, tile 52 gives (52 - 50) * 4 = 8, so a
        // start at x = 9 has sx = 1.
        const float cx = (static_cast<float>(tx) - pathfinder->Width() * 0.5f) * 4.0f;
        const float cz = (static_cast<float>(ty) - pathfinder->Height() * 0.5f) * 4.0f;
        sx = SignOf(startPoint.x - cx);
        sz = SignOf(startPoint.z - cz);
        onlyTowardsStart = true;
    }
    for (int d = 0; d < 8; ++d) {
        const int dx = kDirections[d][0], dy = kDirections[d][1];
        if (onlyTowardsStart && (std::abs(dx - sx) > 1 || std::abs(dy - sz) > 1)) continue;
        const bool diagonal = d >= 4;
        // A diagonal step would brush the corners of the two tiles beside it, so it is not offered
        // when either holds walls, even with ignoreWalls.
        if (diagonal && (pathfinder->HasWallsInTile(tx, ty + dy) || pathfinder->HasWallsInTile(tx + dx, ty))) continue;
        const int32_t nx = tx + dx, ny = ty + dy;
        if (!pathfinder->HasWallsInTile(nx, ny)) {
            Offer(PathNode{PathNode::kMapTile, nx, ny}, 1.0f, out);
            continue;
        }
        // A walled tile is entered through the path tiles of its near edge (or near corner).
        const bool creep = !options.ignoreCreep && pathfinder->IsNodeOnCreep(PathNode{PathNode::kMapTile, nx, ny});
        // The path tile cost of 0.5, times 5 on creep. It is worked out once, because all path
        // tiles of a map tile share its creep.
        const float cost = creep ? 2.5f : 0.5f;
        for (int k = 0; k < (diagonal ? 1 : 4); ++k) {
            // Stepping in the -x direction from (5, 5) into a walled (4, 5) gives a = 3 and b = 0
            // to 3: path tiles x = 19, y = 20 to 23, the column that touches the tile being left.
            // A diagonal step fixes both and offers one corner tile.
            const int a = dx == 1 ? 0 : (dx == -1 ? 3 : k);
            const int b = dy == 1 ? 0 : (dy == -1 ? 3 : k);
            const PathNode tile{PathNode::kPathTile, 4 * nx + a, 4 * ny + b};
            if (tile == goal || pathfinder->IsPassable(tile, options)) out.emplace_back(cost, tile);
        }
    }
}

void PathSearchProblem::GetPathTileNeighbours(const PathNode& node,
                                              std::vector<std::pair<float, PathNode>>& out) const {
    // Path tiles have no diagonal steps, so a search cannot slip between two walls that touch at a
    // corner.
    static constexpr int kDirections[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& [dx, dy] : kDirections) {
        const int32_t px = node.x + dx, py = node.y + dy;
        const int32_t tx = px / 4, ty = py / 4;
        // Out of a walled tile the search steps straight onto the open map tile.
        if (pathfinder->HasWallsInTile(tx, ty))
            Offer(PathNode{PathNode::kPathTile, px, py}, 0.5f, out);
        else
            Offer(PathNode{PathNode::kMapTile, tx, ty}, 1.0f, out);
    }
}

// --- The component's searches ---

double PathfinderComponent::Now() const {
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    if (!sim) return 0.0;
    const TickTime& time = sim->GetUpdateTickTime();
    // Ticks count thirtieths of a second: 45 ticks with a fraction of 0 are 1.5 seconds.
    return static_cast<double>(time.ticks) / 30.0 + time.fraction;
}

uint32_t PathfinderComponent::SubmitSearch(const Vector3& start, const Vector3& end, const PathSearchOptions& options,
                                           int32_t limit) {
    // After the counter wraps, an id still held by a search is skipped (and so is 0).
    while (mNextSearchId == 0 || mSearches.count(mNextSearchId)) ++mNextSearchId;
    const uint32_t id = mNextSearchId++;
    auto search = std::make_unique<PathSearch>();
    PathSearchProblem& problem = search->problem;
    problem.pathfinder = this;
    problem.options = options;
    problem.startPoint = start;
    problem.endPoint = end;
    problem.limit = limit < 1 ? kDefaultLimit : limit;
    // A search without valid cells still gets an id. It reads as searching until an update reaches
    // it, and RunSearch then fails it without starting the engine.
    problem.valid = GetNodeFromPoint(start, problem.start) && GetNodeFromPoint(end, problem.goal);
    if (problem.valid) search->engine.InitiateSearch(problem);
    mSearches[id] = std::move(search);
    return id;
}

bool PathfinderComponent::GetSearchStatus(uint32_t id, int32_t& status) const {
    auto found = mSearches.find(id);
    if (found == mSearches.end()) return false;
    status = found->second->status;
    return true;
}

bool PathfinderComponent::GetSearchResult(uint32_t id, std::vector<PathNode>& out) const {
    auto found = mSearches.find(id);
    // A failed search passes this test and hands out its empty result.
    if (found == mSearches.end() || found->second->status == PathSearch::kSearching) return false;
    out = found->second->result;
    return true;
}

Vector3 PathfinderComponent::GetResultPoint(uint32_t id, const PathNode& node) const {
    Vector3 point;
    if (GetNodePoint(node, point)) return point;
    auto found = mSearches.find(id);
    if (found == mSearches.end()) return point;
    const PathSearchProblem& problem = found->second->problem;
    // Any cell that has no centre and is not the start is reported as the end point.
    return node == problem.start ? problem.startPoint : problem.endPoint;
}

// Answers 1 when a search was removed and 0 for an unknown id; a running search may be removed
// too.
int PathfinderComponent::KillSearch(uint32_t id) { return static_cast<int>(mSearches.erase(id)); }

uint32_t PathfinderComponent::RunSearch(PathSearch& search, uint32_t n) {
    if (search.status != PathSearch::kSearching) return 0;
    if (!search.problem.valid) {
        search.completionTime = Now();
        search.status = PathSearch::kFailed;
        return 0;
    }
    const uint32_t done = search.engine.SearchStep(n);
    search.iterations += done;
    switch (search.engine.GetStatus()) {
        case AStarSearch<PathSearchProblem>::kSucceeded: {
            search.completionTime = Now();
            const std::vector<PathNode>& path = search.engine.GetPath();
            // The engine's path runs from goal to start, so it is copied in reverse.
            search.result.insert(search.result.end(), path.rbegin(), path.rend());
            if (search.result.size() > 2) SmoothPath(search.problem.options, search.result);
            search.status = PathSearch::kFound;
            break;
        }
        case AStarSearch<PathSearchProblem>::kFailed:
            search.completionTime = Now();
            search.status = PathSearch::kFailed;
            break;
        default:
            break;
    }
    return done;
}

void PathfinderComponent::SmoothPath(const PathSearchOptions& options, std::vector<PathNode>& path) const {
    // The index stays put after a removal, so the same predecessor is tried against the next cell:
    // with A, B, C, D, a clear A to C drops B, and then A to D is tested. The first and last cells
    // are never removed, and a cell whose neighbours differ in kind stays, since IsClear refuses
    // such pairs.
    size_t i = 1;
    while (i + 1 < path.size()) {
        if (IsClear(path[i - 1], path[i + 1], options))
            path.erase(path.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void PathfinderComponent::Update(float) {
    const double now = Now();
    // A search failed by its limit has no completion time: it goes at the next update.
    std::erase_if(mSearches, [now](const auto& entry) {
        const PathSearch& search = *entry.second;
        return search.status != PathSearch::kSearching &&
               (!search.completionTime || now - *search.completionTime > kResultLifetime);
    });
    // The budget is shared in order of id. If the first search uses 30 expansions, the next may
    // use up to 70; once 100 are spent, the rest wait for a later update. A lone search with the
    // default limit of 1000 can therefore run for 10 updates.
    int sum = 0;
    for (auto& [id, search] : mSearches) {
        if (search->status == PathSearch::kSearching) {
            const int64_t left = int64_t{search->problem.limit} - search->iterations;
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(kExpansionsPerTick - sum, left));
            sum += static_cast<int>(RunSearch(*search, static_cast<uint32_t>(n)));
            // RunSearch has already set the status if the engine finished, so a path found on the
            // very last allowed expansion still counts as found.
            if (search->status == PathSearch::kSearching && search->iterations >= static_cast<uint32_t>(search->problem.limit))
                search->status = PathSearch::kFailed;
        }
        if (sum >= kExpansionsPerTick) break;
    }
}
