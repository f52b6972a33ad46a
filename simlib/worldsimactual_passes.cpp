// The world-generation script object's passes over the finished cells and tiles: island walls,
// landmasses and connectivity, roads, cellular automata and mazes.
#include <vector>

#include "maplib/cellularautomaton.h"
#include "maplib/mazeregion.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/worldsimactual.h"
#include "systemlib/logger.h"

namespace {

using Method = WorldSimActual::Method;

Tile ValidateThroughScript(void* self, Tile tile) {
    return static_cast<WorldSimActual*>(self)->ValidateGroundTile(tile);
}

ValidateGroundTile Validator(const WorldSimActual& self) {
    return self.HasValidateGroundTileFunction() ? &ValidateThroughScript : nullptr;
}

// SeparateIslands()
int SeparateIslands(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "SeparateIslands");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::SeparateIslands]");
    if (self.GetTileMap()) self.GetMap().SeparateIslands(*self.GetTileMap(), *self.GetFlags(), Validator(self), &self);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::SeparateIslands] complete");
    return 0;
}

// ForceConnectivity(allLinks, force, roadTile): the landmasses, then (with a tile map) the lines
int ForceConnectivity(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "ForceConnectivity");
    const bool all = luaL_checkboolean(L, 1);
    const bool force = luaL_checkboolean(L, 2);
    const Tile roadTile = static_cast<Tile>(CheckInt64(L, 3));
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::ForceConnectivity]");
    BoostMap& map = self.GetMap();
    map.GenerateLandmasses();
    map.MergeConnectedLandmasses(all);
    if (self.GetTileMap())
        map.ForceConnectivity(*self.GetTileMap(), *self.GetFlags(), Validator(self), &self, roadTile, force, 0);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::ForceConnectivity] complete");
    return 0;
}

// DrawRoads(all, roadTile)
int DrawRoads(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "DrawRoads");
    const bool all = luaL_checkboolean(L, 1);
    const Tile roadTile = static_cast<Tile>(CheckInt64(L, 2));
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::DrawRoads]");
    const WorldSimRoadParameters& road = self.GetRoadParameters();
    if (self.GetTileMap())
        self.GetMap().DrawRoads(*self.GetTileMap(), *self.GetFlags(), roadTile, road.iterations, road.widths, all);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::DrawRoads] complete");
    return 0;
}

// SetRoadParameters(iterations, minCentre, maxCentre, minEdge, maxEdge, unused)
int SetRoadParameters(WorldSimActual& self, lua_State* L) {
    WorldSimRoadParameters& road = self.GetRoadParameters();
    road.iterations = CheckInt32(L, 1);
    road.widths = {static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)),
                   static_cast<float>(lua_tonumber(L, 4)), static_cast<float>(lua_tonumber(L, 5))};
    road.unused = static_cast<float>(lua_tonumber(L, 6));
    return 0;
}

// GetRoad(index, all) -> road count, 1, xs, ys: the road at index, or road 0 for an index that
// names none (empty tables when there is no road)
int GetRoad(WorldSimActual& self, lua_State* L) {
    const int64_t index = ToInt64(L, 1);
    const bool all = luaL_checkboolean(L, 2);
    const std::vector<Road>& roads = self.GetMap().GetRoads(all);
    lua_pushnumber(L, static_cast<double>(roads.size()));
    lua_pushnumber(L, 1);
    const size_t chosen = index >= 0 && static_cast<uint64_t>(index) < roads.size() ? static_cast<size_t>(index) : 0;
    PushPointTables(L, roads.empty() ? std::span<const Vector2>() : std::span<const Vector2>(roads[chosen]), false);
    return 4;
}

// RunCA(name, iterations, seedMode, count)
int RunCA(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "RunCA");
    const MapNode* node = self.GetMap().GetNode(ToText(L, 1));
    const int32_t iterations = ToInt32(L, 2);
    const int32_t seedMode = ToInt32(L, 3);
    const int32_t count = seedMode == 0 ? ToInt32(L, 4) : 1;
    if (!node || !self.GetTileMap()) return 0;
    CellularAutomaton automaton(*node);
    automaton.Seed(seedMode, count);
    automaton.Run(iterations);
    automaton.WriteTiles(*self.GetTileMap(), *self.GetFlags());
    return 0;
}

// Pushes the maze's points as xs, ys and keys (ascending keys, points in order); none when empty.
int PushMazeResults(lua_State* L, const MazeResults& results) {
    std::vector<Vector2> points;
    std::vector<int32_t> keys;
    for (const auto& [key, list] : results) {
        points.insert(points.end(), list.begin(), list.end());
        keys.insert(keys.end(), list.size(), key);
    }
    if (points.empty()) return 0;
    PushPointTables(L, points, true);
    lua_createtable(L, static_cast<int>(keys.size()), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
        lua_pushnumber(L, keys[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 3;
}

// A maze over the nodes named in the last argument; no results when none of them exists.
int GenerateMaze(WorldSimActual& self, lua_State* L, int32_t kind, int32_t bias, Tile a, Tile b, int32_t cellSize) {
    std::vector<const MapNode*> nodes;
    for (const std::string& name : ReadNameTable(L))
        if (const MapNode* node = self.GetMap().GetNode(name)) nodes.push_back(node);
    if (nodes.empty()) return 0;
    MazeRegion region(nodes, kind, a, b, bias, cellSize);
    MazeResults results;
    region.Generate(self.GetTileMap(), results);
    return PushMazeResults(L, results);
}

// RunMaze(kind, bias, tileA, tileB, names) -> xs, ys, keys | nothing
int RunMaze(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "RunMaze");
    const int32_t kind = ToInt32(L, 1), bias = ToInt32(L, 2);
    const Tile a = static_cast<Tile>(ToInt64(L, 3)), b = static_cast<Tile>(ToInt64(L, 4));
    return GenerateMaze(self, L, kind, bias, a, b, 8);
}

// GetPointsForMetaMaze(cellSize?, names) -> xs, ys, keys | nothing; cell size 8 when the names come first
int GetPointsForMetaMaze(WorldSimActual& self, lua_State* L) {
    const int32_t cellSize = lua_istable(L, 1) ? 8 : CheckInt32(L, 1);
    const Tile wall = GetTileGroupManager().GetDefaultImpassableTile();
    return GenerateMaze(self, L, 0, 0, wall, wall, cellSize);
}

}  // namespace

std::span<const WorldSimActual::Method> WorldSimPassMethods() {
    static const Method methods[] = {
        {"SeparateIslands", &SeparateIslands},
        {"ForceConnectivity", &ForceConnectivity},
        {"DrawRoads", &DrawRoads},
        {"SetRoadParameters", &SetRoadParameters},
        {"RunCA", &RunCA},
        {"RunMaze", &RunMaze},
        {"GetPointsForMetaMaze", &GetPointsForMetaMaze},
        {"GetRoad", &GetRoad},
    };
    return methods;
}
