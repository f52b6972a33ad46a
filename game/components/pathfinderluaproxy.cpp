/*
 * Binds the path finder to Lua: a handler reads its arguments from the stack, calls the component
 * and pushes any answer. Wall and line calls first turn their points into path tiles through
 * CheckPathTile, while a search hands over the raw points and lets the component choose the cells.
 * A script submits a search, keeps the id, polls its status and fetches the result before the
 * component drops it. Where there is no answer, a handler returns no values.
 */
#include "game/components/pathfinderluaproxy.h"

#include <vector>

#include "simlib/luaargs.h"

namespace {

using Method = LuaBinderMethod<PathfinderLuaProxy>;

// Compared with HashStringNoCase of each key in an options table, so the case of an option's name
// does not matter.
constexpr uint32_t kIgnoreCreep = 0x2583A46F;
constexpr uint32_t kIgnoreWalls = 0x6080A217;
constexpr uint32_t kAllowOcean = 0xDB2E7E95;
constexpr uint32_t kOceanOnly = 0x173FBD9D;

PathfinderComponent& Pathfinder(PathfinderLuaProxy& self) { return *ComponentOf(self); }

// The path tile of the point at the index as a path-tile node; false for a point without one.
bool CheckPathTile(PathfinderComponent& pathfinder, lua_State* L, int first, PathNode& node) {
    // The kind is set to path tile whether or not the surrounding map tile holds walls, so two
    // nodes made here never differ in kind, which IsClear would refuse.
    node.kind = PathNode::kPathTile;
    return pathfinder.GetPathTileIndexFromPoint(CheckVector3(L, first), node.x, node.y);
}

// Pathfinder:IsClear(x1, y1, z1, x2, y2, z2, options?) -> boolean
int IsClear(PathfinderLuaProxy& self, lua_State* L) {
    PathNode from, to;
    // The single & evaluates both calls: the second point's arguments are read even when the first
    // point has no tile.
    const bool valid = CheckPathTile(Pathfinder(self), L, 1, from) & CheckPathTile(Pathfinder(self), L, 4, to);
    const PathSearchOptions options = ReadPathSearchOptions(L, 7);
    lua_pushboolean(L, valid && Pathfinder(self).IsClear(from, to, options));
    return 1;
}

// Pathfinder:AddWall(x, y, z)
int AddWall(PathfinderLuaProxy& self, lua_State* L) {
    PathNode tile;
    // A point without a tile is passed over silently, as the component does with one outside the
    // map.
    if (CheckPathTile(Pathfinder(self), L, 1, tile)) Pathfinder(self).AddWall(tile.x, tile.y);
    return 0;
}

// Pathfinder:RemoveWall(x, y, z)
int RemoveWall(PathfinderLuaProxy& self, lua_State* L) {
    PathNode tile;
    if (CheckPathTile(Pathfinder(self), L, 1, tile)) Pathfinder(self).RemoveWall(tile.x, tile.y);
    return 0;
}

// Pathfinder:HasWall(x, y, z) -> boolean
int HasWall(PathfinderLuaProxy& self, lua_State* L) {
    PathNode tile;
    lua_pushboolean(L, CheckPathTile(Pathfinder(self), L, 1, tile) && Pathfinder(self).HasWall(tile.x, tile.y));
    return 1;
}

// Pathfinder:SubmitSearch(x1, y1, z1, x2, y2, z2, options?, limit?) -> id
int SubmitSearch(PathfinderLuaProxy& self, lua_State* L) {
    const Vector3 start = CheckVector3(L, 1), end = CheckVector3(L, 4);
    const PathSearchOptions options = ReadPathSearchOptions(L, 7);
    // An omitted limit becomes -1, which the component, like any value below 1, replaces with its
    // default of 1000.
    const int32_t limit = lua_isnoneornil(L, 8) ? -1 : CheckInt32(L, 8);
    lua_pushnumber(L, Pathfinder(self).SubmitSearch(start, end, options, limit));
    return 1;
}

// Pathfinder:GetSearchStatus(id) -> 0 searching, 1 found, 2 failed; nothing for an unknown id
int GetSearchStatus(PathfinderLuaProxy& self, lua_State* L) {
    int32_t status = 0;
    // An id becomes unknown once its search is killed or has expired, so a script that polls too
    // late gets no value here.
    if (!Pathfinder(self).GetSearchStatus(CheckUInt32(L, 1), status)) return 0;
    lua_pushnumber(L, status);
    return 1;
}

// Pathfinder:GetSearchResult(id) -> {steps = {{x=, y=, z=}, ...}}; nothing while running or unknown
int GetSearchResult(PathfinderLuaProxy& self, lua_State* L) {
    const uint32_t id = CheckUInt32(L, 1);
    std::vector<PathNode> cells;
    // A failed search does get a table, with empty steps; only the status tells it apart as
    // failed.
    if (!Pathfinder(self).GetSearchResult(id, cells)) return 0;
    lua_createtable(L, 0, 1);
    lua_createtable(L, static_cast<int>(cells.size()), 0);
    for (size_t i = 0; i < cells.size(); ++i) {
        // Cell centres have y = 0, while a cell without a centre falls back to a submitted point
        // and keeps that point's y.
        const Vector3 point = Pathfinder(self).GetResultPoint(id, cells[i]);
        lua_createtable(L, 0, 3);
        lua_pushnumber(L, point.x);
        lua_setfield(L, -2, "x");
        lua_pushnumber(L, point.y);
        lua_setfield(L, -2, "y");
        lua_pushnumber(L, point.z);
        lua_setfield(L, -2, "z");
        // Lua arrays count from 1. The assignment pops the step, leaving the steps table on top
        // for the next round.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "steps");
    return 1;
}

// Pathfinder:KillSearch(id)
int KillSearch(PathfinderLuaProxy& self, lua_State* L) {
    // An unknown id is no error, and the script is not told whether a search was removed.
    Pathfinder(self).KillSearch(CheckUInt32(L, 1));
    return 0;
}

// Pathfinder:GetPathTileIndexFromPoint(x, y, z) -> px, py (not clamped); nothing without a map
int GetPathTileIndexFromPoint(PathfinderLuaProxy& self, lua_State* L) {
    PathNode tile;
    if (!CheckPathTile(Pathfinder(self), L, 1, tile)) return 0;
    lua_pushnumber(L, tile.x);
    lua_pushnumber(L, tile.y);
    return 2;
}

// The array has static storage, so the span that Methods() returns stays valid for the whole run.
const Method kMethods[] = {
    {"IsClear", &IsClear},
    {"AddWall", &AddWall},
    {"RemoveWall", &RemoveWall},
    {"HasWall", &HasWall},
    {"SubmitSearch", &SubmitSearch},
    {"GetSearchStatus", &GetSearchStatus},
    {"GetSearchResult", &GetSearchResult},
    {"KillSearch", &KillSearch},
    {"GetPathTileIndexFromPoint", &GetPathTileIndexFromPoint},
};

}  // namespace

std::span<const LuaBinderMethod<PathfinderLuaProxy>> PathfinderLuaProxy::Methods() { return kMethods; }

// The index must be absolute, counted from the bottom of the stack: the traversal pushes keys and
// values, which would shift a negative one.
PathSearchOptions ReadPathSearchOptions(lua_State* L, int index) {
    PathSearchOptions options;
    if (!lua_istable(L, index)) return options;
    // The nil key starts the traversal. Each round pops only the value, because lua_next needs the
    // key to find the next entry; at the end it pops the key itself, and the stack is as before.
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // Keys are names; converting a number key in place would break the traversal.
        if (lua_type(L, -2) != LUA_TSTRING)
            luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", "string", luaL_typename(L, -2)));
        bool* option = nullptr;
        switch (HashStringNoCase(lua_tostring(L, -2))) {
            case kIgnoreCreep: option = &options.ignoreCreep; break;
            case kIgnoreWalls: option = &options.ignoreWalls; break;
            case kAllowOcean: option = &options.allowOcean; break;
            case kOceanOnly: option = &options.oceanOnly; break;
            default: break;
        }
        if (option) {
            if (!lua_isboolean(L, -1))
                luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", "boolean", luaL_typename(L, -1)));
            *option = lua_toboolean(L, -1) != 0;
        }
        lua_pop(L, 1);
    }
    return options;
}
