// Roads along the world graph: the main road between the two special areas along the cheapest
// chain of links, straight roads along the other links joined where they meet end to end, their
// painting into the tile map, and the removal of links, which uses the same path search.
#include <cmath>

#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/graphpathsearch.h"
#include "maplib/roadbuilder.h"
#include "systemlib/logger.h"

namespace {
constexpr uint32_t kPathExpansions = 1000;

// The cheapest chain of links from start to target (target first), or none when the search
// does not reach it in one slice.
std::vector<uint64_t> FindPath(const DistanceMatrix& distances, uint32_t start, uint32_t target) {
    GraphPathSearch search({&distances, start, target});
    search.Step(kPathExpansions);
    return search.GetPath();
}

bool HasStep(const Road& road, Vector2 from, Vector2 to) {
    for (size_t i = 0; i + 1 < road.size(); ++i)
        if (road[i] == from && road[i + 1] == to) return true;
    return false;
}

// Each road joins the first chain it continues or leads into; chains already made never join
// each other.
std::vector<Road> JoinRoads(const std::vector<Road>& roads) {
    std::vector<Road> joined;
    for (const Road& road : roads) {
        bool matched = false;
        for (Road& chain : joined) {
            if (chain.back() == road.front()) {
                chain.insert(chain.end(), road.begin() + 1, road.end());
            } else if (chain.front() == road.back()) {
                Road longer = road;
                longer.insert(longer.end(), chain.begin() + 1, chain.end());
                chain = std::move(longer);
            } else {
                continue;
            }
            matched = true;
            break;
        }
        if (!matched) joined.push_back(road);
    }
    return joined;
}
}  // namespace

bool BoostMap::FindVerticesByName(const std::string& text1, const std::string& text2, uint32_t& first,
                                  uint32_t& second) const {
    bool found1 = false, found2 = false;
    const uint32_t count = static_cast<uint32_t>(boost::num_vertices(mGraph));
    for (uint32_t v = 0; v < count && !(found1 && found2); ++v) {
        const std::string& name = mGraph[v].name;
        if (name.find(text1) != std::string::npos) {
            first = v;
            found1 = true;
        } else if (name.find(text2) != std::string::npos) {
            second = v;
            found2 = true;
        }
    }
    return found1 && found2;
}

const std::vector<Road>& BoostMap::GetRoads(bool all) {
    if (!mRoads.empty()) return mRoads;
    const DistanceMatrix distances = ComputeDistanceMatrix();
    Road main;
    uint32_t start, target;
    if (FindVerticesByName("BoarCourt", "BoarHamlet", start, target)) {
        const std::vector<uint64_t> path = FindPath(distances, start, target);
        auto landmassOf = [this](uint64_t v) {
            const MapNode* node = NodeOfVertex(v);
            return node ? node->landmass : nullptr;
        };
        if (path.size() >= 2 && (all || landmassOf(path.back()) == landmassOf(path.front()))) {
            // From the target back to the start.
            for (size_t i = 0; i + 1 < path.size(); ++i) {
                const MapNode* u = NodeOfVertex(path[i]);
                const MapNode* w = NodeOfVertex(path[i + 1]);
                if (u && w && AreLinked(static_cast<uint32_t>(path[i]), static_cast<uint32_t>(path[i + 1])))
                    u->AppendRoadPoints(main, *w);
            }
            if (path.back() < mPoints.size()) {
                const MapSite& court = mPoints[static_cast<size_t>(path.back())];
                main.emplace_back(court.x, court.y);
            }
            mRoads.push_back(main);
        }
    }

    std::vector<Road> linkRoads;
    for (const MapLink& link : GetRoadLinks(all)) {
        if (link.a.pData->HasSiteFlag(kSiteFlagNoRoad) || link.b.pData->HasSiteFlag(kSiteFlagNoRoad)) continue;
        const Vector2 a(link.a.x, link.a.y), b(link.b.x, link.b.y);
        // The main road already runs along this link.
        if (HasStep(main, a, b) || HasStep(main, b, a)) continue;
        linkRoads.push_back({a, b});
    }
    for (Road& road : JoinRoads(linkRoads)) mRoads.push_back(std::move(road));
    return mRoads;
}

Vector2 BoostMap::RoadControlPoint(Vector2 p, const TileGrid& tiles) {
    const float halfWidth = static_cast<float>(tiles.Width()) * 0.5f;
    const float halfHeight = static_cast<float>(tiles.Height()) * 0.5f;
    return {std::floor((p.x - halfWidth) * 4.0f * 10.0f) / 10.0f,
            std::floor((p.y - halfHeight) * 4.0f * 10.0f) / 10.0f};
}

void BoostMap::DrawRoads(TileGrid& tiles, TileGrid& flags, Tile tile, int32_t iterations, const RoadWidths& widths,
                         bool all) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[DrawRoads]");
    const std::vector<Road>& roads = GetRoads(all);
    RoadBuilder builder;
    for (const Road& road : roads) {
        if (road.size() < 2) continue;
        builder.BeginRoad();
        for (const Vector2& p : road) builder.AddControlPoint(RoadControlPoint(p, tiles));
        builder.GenerateVB(iterations, widths, true);
        builder.RasteriseRoad(tiles, flags, tile, widths);
    }
}

void BoostMap::RemoveLink(const std::string& a, const std::string& b) {
    const uint32_t vb = GetOrAddVertex(b);
    const uint32_t va = GetOrAddVertex(a);
    for (auto [it, end] = boost::out_edges(va, mGraph); it != end; ++it) {
        if (boost::target(*it, mGraph) == vb) {
            boost::remove_edge(*it, mGraph);
            return;
        }
    }
    // No direct link: one vertex between them (a blank filler, say) is cut off instead.
    const DistanceMatrix distances = ComputeDistanceMatrix();
    uint32_t start, target;
    if (!FindVerticesByName(a, b, start, target)) return;
    const std::vector<uint64_t> path = FindPath(distances, start, target);
    if (path.size() != 3) return;
    ClearVertexEdges(static_cast<size_t>(path[1]));
}
