/*
 * Gives Lua scripts their calls on the world map. The bound functions share one shape: they take
 * the proxy and the Lua state, read arguments from stack slots counted from 1, act on the
 * component reached through M, and return how many results they pushed. They keep no state of
 * their own, so what a call changes lives in the component, in its grids, or in the ocean renderer
 * or game reached through it. A grid travels as text through PushEncoded and LoadEncoded, and a
 * polygon through ReadPolygon. kMethods ties the script names to the functions, and Methods hands
 * that table to the binder.
 */
#include "game/components/mapluaproxy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/level/oceanrenderer.h"
#include "gamelib/game.h"
#include "maplib/gaussianblur.h"
#include "mathlib/colour.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entitymanager.h"
#include "util/numberutil.h"
#include "util/tagset.h"
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/luaargs.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"

namespace {

using Method = LuaBinderMethod<MapLuaProxy>;

// Dereferences with no null check, so the functions below rely on ComponentOf finding a component
// for the proxy they are called with.
MapComponent& M(MapLuaProxy& self) { return *ComponentOf(self); }

// Tile types are the low 16 bits of the script's integer, coordinates the low 32.
Tile CheckTile(lua_State* L, int index) { return static_cast<Tile>(CheckInt64(L, index)); }
// Wide values wrap instead of saturating: 4294967295 arrives as -1, and 65537 given to CheckTile
// arrives as tile 1.
int CheckCoord(lua_State* L, int index) { return static_cast<int32_t>(CheckInt64(L, index)); }

// SetSize(width, height)
int SetSize(MapLuaProxy& self, lua_State* L) {
    // Reading into locals fixes the order in which the arguments are checked; C++ leaves the order
    // open when the checks stand inside one call's argument list.
    const int width = CheckCoord(L, 1), height = CheckCoord(L, 2);
    M(self).SetSize(width, height);
    return 0;
}

// SetTile(x, y, tile)
int SetTile(MapLuaProxy& self, lua_State* L) {
    const int x = CheckCoord(L, 1), y = CheckCoord(L, 2);
    const Tile tile = CheckTile(L, 3);
    M(self).SetTile(x, y, tile);
    return 0;
}

// SetInstantPhysicsRebuild(on)
int SetInstantPhysicsRebuild(MapLuaProxy& self, lua_State* L) {
    // lua_toboolean accepts any value and reads a missing one as false, so the type is checked
    // first to make a wrong argument a script error.
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    M(self).SetInstantPhysicsRebuild(lua_toboolean(L, 1) != 0);
    return 0;
}

// GetTile(x, y) -> tile
int GetTile(MapLuaProxy& self, lua_State* L) {
    const int x = CheckCoord(L, 1), y = CheckCoord(L, 2);
    lua_pushnumber(L, M(self).GetTile(x, y));
    return 1;
}

// GetTileAtPoint(x, y, z) -> tile
int GetTileAtPoint(MapLuaProxy& self, lua_State* L) {
    // Slot 2 is the height and is not read, so a script can pass a world position as it has it,
    // three numbers in a row. The other point queries below do the same.
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    lua_pushnumber(L, M(self).GetTileAtPoint(x, z));
    return 1;
}

// GetTileCoordsAtPoint(x, y, z) -> tx, ty; GetTileXYAtPoint(x, y, z) -> tx, ty (unchecked)
int GetTileXYAtPoint(MapLuaProxy& self, lua_State* L) {
    // The tile coordinates come back through tx and ty and are pushed in that order, so the script
    // receives them as two results.
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    int tx, ty;
    M(self).GetTileXYAtPoint(x, z, tx, ty);
    lua_pushnumber(L, tx);
    lua_pushnumber(L, ty);
    return 2;
}

// Fill(tile)
int Fill(MapLuaProxy& self, lua_State* L) {
    M(self).Fill(CheckTile(L, 1));
    return 0;
}

// Replace(from, to)
int Replace(MapLuaProxy& self, lua_State* L) {
    // Declarators in one statement are evaluated left to right, so "from" is checked before "to".
    const Tile from = CheckTile(L, 1), to = CheckTile(L, 2);
    M(self).Replace(from, to);
    return 0;
}

// RebuildLayer(...), SetUndergroundRenderLayer(...), SetImpassableType(...),
// SetPhysicsWallDistance(...), SetTransparentOcean(...): accepted, nothing done
int NoOp(MapLuaProxy&, lua_State*) { return 0; }

// ResetVisited()
int ResetVisited(MapLuaProxy& self, lua_State*) {
    M(self).ResetVisited();
    return 0;
}

// TileVisited(x, y) -> bool
int TileVisited(MapLuaProxy& self, lua_State* L) {
    const int x = CheckCoord(L, 1), y = CheckCoord(L, 2);
    lua_pushboolean(L, M(self).TileVisited(x, y));
    return 1;
}

// Finalize()
int Finalize(MapLuaProxy& self, lua_State*) {
    M(self).Finalize();
    return 0;
}

// AddRenderLayer(handle)
int AddRenderLayer(MapLuaProxy& self, lua_State* L) {
    M(self).AddRenderLayer(CheckBits32(L, 1));
    return 0;
}

// GetSize() -> width, height; GetWorldSize() -> the same (in tiles)
int GetSize(MapLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, M(self).Width());
    lua_pushnumber(L, M(self).Height());
    return 2;
}

// Returns the result count, so a caller can return this call directly. The length goes along with
// the text because an encoded grid need not end at its first zero byte, and Lua copies the bytes,
// so the local string may go out of scope afterwards.
int PushEncoded(lua_State* L, const TileGrid& grid) {
    const std::string text = grid.GetStringEncode();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Reads the text from slot 1, whichever function calls it. The view points into Lua's own string,
// which stays valid while the argument is on the stack. A value that is neither string nor number
// raises a script error; a text the grid does not accept gives false.
bool LoadEncoded(lua_State* L, TileGrid& grid) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    return grid.SetFromString(std::string_view(text, length));
}

// GetStringEncode() -> text; SetFromString(text): the tile grid
int GetStringEncode(MapLuaProxy& self, lua_State* L) { return PushEncoded(L, M(self).GetTileGrid()); }
// The grid is loaded in place through the reference, and the script receives no result either way.
int SetFromString(MapLuaProxy& self, lua_State* L) {
    LoadEncoded(L, M(self).GetTileGrid());
    return 0;
}
// GetDataStringEncode() -> text; SetMapDataFromString(text): the tile data grid
int GetDataStringEncode(MapLuaProxy& self, lua_State* L) { return PushEncoded(L, M(self).GetTileDataGrid()); }
int SetMapDataFromString(MapLuaProxy& self, lua_State* L) {
    LoadEncoded(L, M(self).GetTileDataGrid());
    return 0;
}
// GetNodeIdTileMapStringEncode() -> text; SetNodeIdTileMapFromString(text or nil): the node ids
int GetNodeIdTileMapStringEncode(MapLuaProxy& self, lua_State* L) { return PushEncoded(L, M(self).GetNodeIdTileMap()); }
// A missing or nil text leaves the node ids as they are; without the early return, LoadEncoded
// would raise a script error on it.
int SetNodeIdTileMapFromString(MapLuaProxy& self, lua_State* L) {
    if (lua_isnoneornil(L, 1)) return 0;
    LoadEncoded(L, M(self).GetNodeIdTileMap());
    return 0;
}

// GetTileCenterPoint(x, y) for a tile, GetTileCenterPoint(x, y, z) for a point -> x, 0, z
int GetTileCenterPoint(MapLuaProxy& self, lua_State* L) {
    int tx, ty;
    // The number of arguments picks the meaning. (5, 7) is tile 5, 7, while (10, 0, 14) is the
    // point x = 10, z = 14, which is first turned into tile coordinates. Any count other than two
    // takes the point branch, so slot 3 must then hold a number.
    if (lua_gettop(L) == 2) {
        tx = CheckCoord(L, 1);
        ty = CheckCoord(L, 2);
    } else {
        const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
        M(self).GetTileXYAtPoint(x, z, tx, ty);
    }
    float cx, cz;
    // When the component gives no centre nothing is pushed, and the script sees nil instead of a
    // position.
    if (!M(self).GetTileCenterPoint(tx, ty, cx, cz)) return 0;
    lua_pushnumber(L, cx);
    // The height is a fixed 0, which makes the three results usable as x, y, z.
    lua_pushnumber(L, 0);
    lua_pushnumber(L, cz);
    return 3;
}

// GetNodeIdAtPoint(x, y, z) -> id
int GetNodeIdAtPoint(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    lua_pushnumber(L, M(self).GetNodeIdAtPoint(x, z));
    return 1;
}

// SetTileNodeId(x, y, id): plain conversions, a non-number is 0
int SetTileNodeId(MapLuaProxy& self, lua_State* L) {
    // lua_tonumber raises no error, unlike the Check helpers, and turns a numeric string such as
    // "12" into 12. A call without an id therefore writes id 0 to the tile.
    const int x = static_cast<int32_t>(ToBits32(lua_tonumber(L, 1)));
    const int y = static_cast<int32_t>(ToBits32(lua_tonumber(L, 2)));
    M(self).SetTileNodeId(x, y, static_cast<uint16_t>(ToBits32(lua_tonumber(L, 3))));
    return 0;
}

// SetNavSize(width, height)
int SetNavSize(MapLuaProxy& self, lua_State* L) {
    const int width = CheckCoord(L, 1), height = CheckCoord(L, 2);
    M(self).SetNavSize(width, height);
    return 0;
}

// GetNavStringEncode() -> text or nothing; SetNavFromString(text)
int GetNavStringEncode(MapLuaProxy& self, lua_State* L) {
    // The nav grid is optional and is asked for on each call. Without one the script gets no
    // result, which it can tell from an empty text.
    TileGrid* nav = M(self).GetNavGrid();
    return nav ? PushEncoded(L, *nav) : 0;
}
int SetNavFromString(MapLuaProxy& self, lua_State* L) {
    // Checked ahead of the grid lookup, so a wrong argument is a script error even when there is
    // no nav grid. LoadEncoded fetches the text again because it needs the length.
    luaL_checkstring(L, 1);
    if (TileGrid* nav = M(self).GetNavGrid()) LoadEncoded(L, *nav);
    return 0;
}

// GetIslandAtPoint(...) -> 127
int GetIslandAtPoint(MapLuaProxy&, lua_State* L) {
    // The arguments are neither read nor checked, so every point gets the same answer.
    lua_pushinteger(L, 127);
    return 1;
}

// CalcPercentOceanTilesAtPoint(x, y, z, radius), CalcPercentLandTilesAtPoint(x, y, z, radius) -> share
template <bool Ocean>
int CalcPercentTilesAtPoint(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    const int radius = CheckInt32(L, 4);
    // The template argument picks the query at compile time, so the ocean and land names share one
    // set of argument checks on slots 1, 3 and 4.
    lua_pushnumber(L, Ocean ? M(self).CalcPercentOceanTilesAtPoint(x, z, radius)
                            : M(self).CalcPercentLandTilesAtPoint(x, z, radius));
    return 1;
}

// IsVisualGroundAtPoint(x, y, z) -> bool
int IsVisualGroundAtPoint(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    lua_pushboolean(L, M(self).IsVisualGroundAtPoint(x, z));
    return 1;
}

// IsVisualGroundAtPointDebug(x, y, z) -> bool, logging how the point was classified
int IsVisualGroundAtPointDebug(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    lua_pushboolean(L, M(self).IsVisualGroundAtPointDebug(x, z));
    return 1;
}

// IsNotValidGroundAtPoint(x, y, z) -> bool
int IsNotValidGroundAtPoint(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    lua_pushboolean(L, M(self).IsNotValidGroundAtPoint(x, z));
    return 1;
}

// RetrofitNavGrid()
int RetrofitNavGrid(MapLuaProxy& self, lua_State*) {
    M(self).RetrofitNavGrid();
    return 0;
}

// VisitTile(x, y): only the server marks tiles visited
int VisitTile(MapLuaProxy& self, lua_State* L) {
    const int x = CheckCoord(L, 1), y = CheckCoord(L, 2);
    Entity* entity = M(self).GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    // A missing entity or simulation counts the same as not being the server: the arguments have
    // been checked, but no tile is marked.
    if (sim && sim->GetGame().GetNetworkService().IsServer()) M(self).VisitTile(x, y);
    return 0;
}

// SetFromStringLegacy(text): one grid of type bytes with the data bits 8-14 above them
int SetFromStringLegacy(MapLuaProxy& self, lua_State* L) {
    // Checked before the TileGrid below exists. A Lua error may leave by longjmp, which skips C++
    // destructors, and once the argument has passed here the same check inside LoadEncoded has
    // nothing left to refuse.
    luaL_checkstring(L, 1);
    MapComponent& map = M(self);
    // A scratch grid of the map's size. The loops below take their bounds from it and use them on
    // the tile and data grids too, so the three must agree in size.
    TileGrid legacy(map.Width(), map.Height());
    // A text that does not load leaves the map as it was rather than filling it with 255s.
    if (!LoadEncoded(L, legacy)) return 0;
    TileGrid& tiles = map.GetTileGrid();
    TileGrid& data = map.GetTileDataGrid();
    for (int y = 0; y < legacy.Height(); ++y)
        for (int x = 0; x < legacy.Width(); ++x) {
            const Tile c = legacy.At(x, y);
            // The low byte is the tile type and replaces the whole cell, so no earlier high bits
            // of the tile survive.
            tiles.At(x, y) = static_cast<Tile>(c & 0xFF);
            // Only bits 8 to 14 are replaced; the low byte and bit 15 of the existing data stay,
            // and bit 15 of the legacy value is dropped. With c = 0x2305 the tile becomes 0x05,
            // and existing data of 0x8012 becomes 0xA312.
            data.At(x, y) = static_cast<Tile>((data.At(x, y) & ~0x7F00) | (c & 0x7F00));
        }
    return 0;
}

// DoDynamicTileConversion({[from] = to, ...}): nothing without a table
int DoDynamicTileConversion(MapLuaProxy& self, lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    std::vector<std::pair<Tile, Tile>> pairs;
    lua_pushnil(L);
    // lua_next leaves the key at -2 and the value at -1. Only the value is popped at the end of
    // each round, since the key has to stay on the stack for the next step.
    while (lua_next(L, 1) != 0) {
        // lua_tonumber does not change the stack slot, which matters here: converting the key in
        // place, as lua_tolstring does, would confuse lua_next.
        pairs.emplace_back(static_cast<Tile>(ToBits32(lua_tonumber(L, -2))),
                           static_cast<Tile>(ToBits32(lua_tonumber(L, -1))));
        lua_pop(L, 1);
    }
    // Different script keys can narrow to the same Tile, 1 and 65537 for instance, and the map
    // then holds a single entry for them. An empty table is passed on as an empty map.
    M(self).DoDynamicTileConversion(std::map<Tile, Tile>(pairs.begin(), pairs.end()));
    return 0;
}

// AddFalloffTexture(layer, group, expected, neighbourGroup, neighbourExpected): the layer's
// reference passes to the wall builder.
int AddFalloffTexture(MapLuaProxy& self, lua_State* L) {
    const auto layer = static_cast<uint32_t>(CheckInt64(L, 1));
    const auto group = static_cast<uint32_t>(CheckInt64(L, 2));
    // The types are checked in slot order here, and the booleans are read in the call below;
    // nothing in between moves the stack.
    luaL_checktype(L, 3, LUA_TBOOLEAN);
    const auto neighbourGroup = static_cast<uint32_t>(CheckInt64(L, 4));
    luaL_checktype(L, 5, LUA_TBOOLEAN);
    M(self).AddFalloffTexture(layer, group, lua_toboolean(L, 3) != 0, neighbourGroup, lua_toboolean(L, 5) != 0);
    return 0;
}

// AddTileCollisionSet(group, hasCollisionGroup, expected, collidingGroup, expected, wallDistance,
// chunkSize)
int AddTileCollisionSet(MapLuaProxy& self, lua_State* L) {
    // The group and the chunk size keep their low 16 bits, so a chunk size of 65536 would arrive
    // as 0; the two collision groups keep 32 bits.
    const auto group = static_cast<uint16_t>(CheckInt64(L, 1));
    const auto hasCollisionGroup = static_cast<uint32_t>(CheckInt64(L, 2));
    luaL_checktype(L, 3, LUA_TBOOLEAN);
    const auto collidingGroup = static_cast<uint32_t>(CheckInt64(L, 4));
    luaL_checktype(L, 5, LUA_TBOOLEAN);
    const float distance = CheckFloat(L, 6);
    const auto chunkSize = static_cast<uint16_t>(CheckInt64(L, 7));
    // The wall lies at most half a tile in from the edge; a NaN takes the half.
    const float clamped = std::isnan(distance) ? 0.5f : std::clamp(distance, 0.0f, 0.5f);
    M(self).AddTileCollisionSet(group, hasCollisionGroup, lua_toboolean(L, 3) != 0, collidingGroup,
                                lua_toboolean(L, 5) != 0, clamped, chunkSize);
    return 0;
}

// SetUndergroundFadeHeight(height)
int SetUndergroundFadeHeight(MapLuaProxy& self, lua_State* L) {
    M(self).SetUndergroundFadeHeight(CheckFloat(L, 1));
    return 0;
}

// SetOverlayTexture(name)
int SetOverlayTexture(MapLuaProxy& self, lua_State* L) {
    // The text belongs to Lua and is only certain to last while the argument is on the stack, so
    // whatever keeps the name needs its own copy.
    const char* name = luaL_checkstring(L, 1);
    M(self).SetOverlayTexture(name);
    return 0;
}

// SetOverlayLerp(value)
int SetOverlayLerp(MapLuaProxy& self, lua_State* L) {
    M(self).SetOverlayLerp(CheckFloat(L, 1));
    return 0;
}

// SetOverlayColor0..2(r, g, b, a)
template <int Index>
int SetOverlayColor(MapLuaProxy& self, lua_State* L) {
    const float r = CheckFloat(L, 1), g = CheckFloat(L, 2), b = CheckFloat(L, 3), a = CheckFloat(L, 4);
    // The index comes from the name the script used, through kMethods: SetOverlayColor2 always
    // gives 2, so a script cannot reach an index outside 0 to 2.
    M(self).SetOverlayColor(Index, r, g, b, a);
    return 0;
}

// DoOceanRender(on), AlwaysDrawWaves(on), SetOceanEnabled(on)
int DoOceanRender(MapLuaProxy& self, lua_State* L) {
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    M(self).SetDoOceanRender(lua_toboolean(L, 1) != 0);
    return 0;
}
int AlwaysDrawWaves(MapLuaProxy& self, lua_State* L) {
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    M(self).SetAlwaysDrawWaves(lua_toboolean(L, 1) != 0);
    return 0;
}
int SetOceanEnabled(MapLuaProxy& self, lua_State* L) {
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    M(self).SetOceanEnabled(lua_toboolean(L, 1) != 0);
    return 0;
}

// SetOceanTextureBlendAmount(amount)
int SetOceanTextureBlendAmount(MapLuaProxy& self, lua_State* L) {
    M(self).SetOceanTextureBlendAmount(CheckFloat(L, 1));
    return 0;
}

// SetOceanNoiseParameters0..2(a, b, c, d)
template <int Index>
int SetOceanNoiseParameters(MapLuaProxy& self, lua_State* L) {
    const float a = CheckFloat(L, 1), b = CheckFloat(L, 2), c = CheckFloat(L, 3), d = CheckFloat(L, 4);
    // As with the overlay colours, the index is fixed by the script name; the names registered are
    // 0, 1 and 2.
    M(self).SetOceanNoiseParameters(Index, a, b, c, d);
    return 0;
}

// SetWaterfallNoiseParameters0..1(a, b, c, d)
template <int Index>
int SetWaterfallNoiseParameters(MapLuaProxy& self, lua_State* L) {
    const float a = CheckFloat(L, 1), b = CheckFloat(L, 2), c = CheckFloat(L, 3), d = CheckFloat(L, 4);
    // Two names are registered for these, so Index is 0 or 1 here.
    M(self).SetWaterfallNoiseParameters(Index, a, b, c, d);
    return 0;
}

// SetWaterfallFadeParameters(a, b, c, d)
int SetWaterfallFadeParameters(MapLuaProxy& self, lua_State* L) {
    const float a = CheckFloat(L, 1), b = CheckFloat(L, 2), c = CheckFloat(L, 3), d = CheckFloat(L, 4);
    M(self).SetWaterfallFadeParameters(a, b, c, d);
    return 0;
}

// The table's values {x, z} as points, in traversal order; false when an entry is no such table.
bool ReadPolygon(lua_State* L, int index, std::vector<Vector2>& out) {
    // The nil is the start key for lua_next. The table's index must be absolute, as both callers
    // pass it (3 and 4), because a negative index would point elsewhere once the key is pushed.
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        if (!lua_istable(L, -1)) {
            // Drops the value and the key, so the stack is as it was on entry. Points read before
            // the bad entry stay in "out", and both callers discard them.
            lua_pop(L, 2);
            return false;
        }
        // After x is pushed the entry has moved from -1 to -2, which is why the two reads use
        // different indexes.
        lua_rawgeti(L, -1, 1);
        lua_rawgeti(L, -2, 2);
        // x is now at -2 and z at -1. A missing or non-numeric coordinate becomes 0 and does not
        // reject the polygon.
        out.emplace_back(static_cast<float>(lua_tonumber(L, -2)), static_cast<float>(lua_tonumber(L, -1)));
        // Removes both coordinates and the entry, leaving the key for the next step.
        lua_pop(L, 3);
    }
    return true;
}

// GetRandomPointsForSite(x, y, {{x, z}, ...}, count) -> xs, zs
int GetRandomPointsForSite(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 2);
    luaL_checktype(L, 3, LUA_TTABLE);
    const int count = CheckInt32(L, 4);
    std::vector<Vector2> points;
    {
        std::vector<Vector2> polygon;
        // An entry that is not a table ends the call with no results, so the script sees nil and
        // not empty tables. The inner block frees the polygon before the result tables are built.
        if (!ReadPolygon(L, 3, polygon)) return 0;
        points = M(self).GetRandomPointsForSite(Vector2(x, z), polygon, count);
    }
    // The first table takes the xs and the second the zs. With one number pushed on top they sit
    // at -3 and -2, the indexes used in the loop.
    lua_createtable(L, static_cast<int>(points.size()), 0);
    lua_createtable(L, static_cast<int>(points.size()), 0);
    for (size_t i = 0; i < points.size(); ++i) {
        // Coordinates are cut to whole numbers toward zero: 3.9 becomes 3 and -3.9 becomes -3. The
        // second member of each Vector2, y, carries the world's z.
        lua_pushinteger(L, static_cast<lua_Integer>(points[i].x));
        lua_rawseti(L, -3, static_cast<int>(i + 1));
        lua_pushinteger(L, static_cast<lua_Integer>(points[i].y));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 2;
}

// RepopulateNodeIdTileMap(id, x, y, {{x, z}, ...}, radius = 0, offset = 0) -> cells changed
int RepopulateNodeIdTileMap(MapLuaProxy& self, lua_State* L) {
    const auto id = static_cast<uint16_t>(CheckInt64(L, 1));
    const float x = CheckFloat(L, 2), z = CheckFloat(L, 3);
    luaL_checktype(L, 4, LUA_TTABLE);
    // A missing or nil radius or offset is 0; any other value that is not a number raises a script
    // error.
    const float radius = static_cast<float>(luaL_optnumber(L, 5, 0.0));
    const float offset = static_cast<float>(luaL_optnumber(L, 6, 0.0));
    int changed = 0;
    {
        std::vector<Vector2> polygon;
        // A malformed polygon returns nothing, which the script can tell from a returned 0,
        // meaning that no cell was changed.
        if (!ReadPolygon(L, 4, polygon)) return 0;
        changed = M(self).RepopulateNodeIdTileMap(id, Vector2(x, z), polygon, radius, offset);
    }
    lua_pushinteger(L, changed);
    return 1;
}

// GetEntitiesOnTileAtPoint(x, y, z) -> {Ents[guid], ...}: the entities standing on that tile
int GetEntitiesOnTileAtPoint(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    // The table is pushed before the lookups, so the early returns below give the script an empty
    // table and never nil.
    lua_newtable(L);
    MapComponent& map = M(self);
    int tx, ty;
    map.GetTileXYAtPoint(x, z, tx, ty);
    float cx, cz;
    if (!map.GetTileCenterPoint(tx, ty, cx, cz)) return 1;
    Entity* owner = map.GetEntity();
    Simulation* sim = owner ? owner->GetSimulation() : nullptr;
    cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    if (!manager) return 1;
    TagSet cant;
    for (uint32_t tag : {0x321A0C13u, 0x51C00138u, 0x00661992u}) cant.Add(tag);
    std::vector<Entity*> found;
    // A square of side 4 has its corners sqrt(2*2 + 2*2) = 2.83 from its centre, so a circle of
    // about 2.84 covers it all, with a small margin for rounding.
    manager->FindEntities(Vector3(cx, 0.0f, cz), std::sqrt(8.0f) + 0.01f, nullptr, &cant, nullptr, found);
    int n = 0;
    for (const Entity* entity : found) {
        const Vector3 p = entity->GetWorldPosition();
        int ex, ey;
        map.GetTileXYAtPoint(p.x, p.z, ex, ey);
        // The circle also reaches over the sides of the square, so each find is converted to its
        // own tile and dropped if that is another one.
        if (ex != tx || ey != ty) continue;
        PushScriptEntity(L, entity->GetGUID());
        // n rises only for entities that are kept, so the keys run from 1 without gaps for the
        // ones skipped.
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// SetClearColor(r, g, b, a): the colour the normal pass clears to
int SetClearColor(MapLuaProxy& self, lua_State* L) {
    const PackedColour colour(CheckFloat(L, 1), CheckFloat(L, 2), CheckFloat(L, 3), CheckFloat(L, 4));
    Entity* owner = M(self).GetEntity();
    Simulation* sim = owner ? owner->GetSimulation() : nullptr;
    // Only a cGame has a clear colour to set. With another kind of game, or without a simulation,
    // the arguments are still checked and nothing else happens.
    if (auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr) game->SetClearColour(colour.ToUInt32());
    return 0;
}

// GenerateBlendedMap(size, sigma, {{tile, weight}, ...}, default) -> values (keys from 0), width, height
int GenerateBlendedMap(MapLuaProxy& self, lua_State* L) {
    if (!lua_istable(L, 3)) return 0;
    std::fputs("[Map::GenerateBlendedMap]\n", stderr);
    const double size = luaL_optnumber(L, 1, 0.0), sigma = luaL_optnumber(L, 2, 0.0);
    const float fallback = static_cast<float>(luaL_optnumber(L, 4, 0.0));
    std::map<Tile, float> weights;
    // The length covers the sequence part of the table, so entries under other keys are not looked
    // at.
    const int count = static_cast<int>(lua_objlen(L, 3));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 3, i);
        // An entry that is no table, or has fewer than two values, is skipped, and the rest of the
        // list still counts.
        if (lua_istable(L, -1) && lua_objlen(L, -1) > 1) {
            lua_rawgeti(L, -1, 1);
            lua_rawgeti(L, -2, 2);
            // A tile listed twice takes its last weight: {{5, 1}, {5, 2}} gives tile 5 a weight of
            // 2.
            weights[static_cast<Tile>(lua_tointeger(L, -2))] = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    const TileGrid& grid = M(self).GetTileGrid();
    const int width = grid.Width(), height = grid.Height();
    // Widening before the product keeps the multiplication out of int, where a large map could
    // overflow.
    std::vector<float> values(static_cast<size_t>(width) * height);
    const Tile* tiles = grid.Tiles();
    // Each tile is replaced by its weight, in the order the grid stores them, and tiles not listed
    // take the default. The blur then works on these weights, never on tile numbers.
    for (size_t i = 0; i < values.size(); ++i) {
        const auto it = weights.find(tiles[i]);
        values[i] = it == weights.end() ? fallback : it->second;
    }
    // Blurs the values in place. The size arrives as a double, and a plain cast to int would be
    // undefined for a value out of int's range.
    GaussianBlur(values, width, height, SaturatingCast<int>(size), static_cast<float>(sigma));
    // Keys start at 0, which Lua does not keep in the array part of a table, hence the one extra
    // hash slot. A 3 by 2 map fills keys 0 to 5.
    lua_createtable(L, static_cast<int>(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, static_cast<int>(i));
    }
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 3;
}

// The minimap ocean edge setters: their numbers into one of the ocean's edge vectors.
template <OceanRenderer::EdgeVector Which, int Count>
int SetMinimapOceanEdge(MapLuaProxy& self, lua_State* L) {
    float values[Count];
    // All the numbers are read before the ocean is looked up, so a wrong argument raises a script
    // error even on a map without an ocean. Count comes from kMethods, for example 3 for a colour
    // and 1 for the noise parameters.
    for (int i = 0; i < Count; ++i) values[i] = CheckFloat(L, i + 1);
    if (OceanRenderer* ocean = M(self).GetOceanRenderer()) ocean->SetMinimapEdge(Which, values, Count);
    return 0;
}

// Lua numbers are doubles, and a plain cast of one beyond the range of int32_t would be undefined,
// so the conversion goes through SaturatingCast.
int32_t BlurArg(lua_State* L, int index) { return SaturatingCast<int32_t>(luaL_checknumber(L, index)); }

// SetOceanTextureBlurParameters(radius, passes): textures 0, 1 and 2, colour and alpha alike
int SetOceanTextureBlurParameters(MapLuaProxy& self, lua_State* L) {
    const int32_t radius = BlurArg(L, 1), passes = BlurArg(L, 2);
    // Blur slots 0 to 2 are set here, slots 3 and 4 by the two minimap setters below. The script's
    // pair is used twice: (4, 2) becomes {4, 2, 4, 2}.
    if (OceanRenderer* ocean = M(self).GetOceanRenderer())
        for (int i = 0; i < 3; ++i) ocean->SetBlur(i, {radius, passes, radius, passes});
    return 0;
}

// SetMinimapOceanTextureBlurParameters(colour radius, colour passes, alpha radius, alpha passes)
int SetMinimapOceanTextureBlurParameters(MapLuaProxy& self, lua_State* L) {
    // The elements of a braced list are evaluated left to right, so the first wrong argument is
    // the one reported.
    const OceanBlur blur{BlurArg(L, 1), BlurArg(L, 2), BlurArg(L, 3), BlurArg(L, 4)};
    if (OceanRenderer* ocean = M(self).GetOceanRenderer()) ocean->SetBlur(3, blur);
    return 0;
}

// SetMinimapOceanMaskBlurParameters(alpha radius, alpha passes)
int SetMinimapOceanMaskBlurParameters(MapLuaProxy& self, lua_State* L) {
    // The colour radius and passes are fixed at 0, and the script's two numbers fill the alpha
    // half.
    const OceanBlur blur{0, 0, BlurArg(L, 1), BlurArg(L, 2)};
    if (OceanRenderer* ocean = M(self).GetOceanRenderer()) ocean->SetBlur(4, blur);
    return 0;
}

// The names are what scripts depend on; a function reaches them only through a row here, and
// calling a name without one fails in Lua. Some names share a function, such as GetSize and
// GetWorldSize. The rows that point to NoOp keep calls to those names working without effect.
constexpr Method kMethods[] = {
    {"SetSize", &SetSize},
    {"SetTile", &SetTile},
    {"SetInstantPhysicsRebuild", &SetInstantPhysicsRebuild},
    {"GetTile", &GetTile},
    {"GetTileAtPoint", &GetTileAtPoint},
    {"GetTileCoordsAtPoint", &GetTileXYAtPoint},
    {"Fill", &Fill},
    {"Replace", &Replace},
    {"RebuildLayer", &NoOp},
    {"VisitTile", &VisitTile},
    {"ResetVisited", &ResetVisited},
    {"TileVisited", &TileVisited},
    {"Finalize", &Finalize},
    {"AddRenderLayer", &AddRenderLayer},
    {"AddFalloffTexture", &AddFalloffTexture},
    {"AddTileCollisionSet", &AddTileCollisionSet},
    {"SetUndergroundRenderLayer", &NoOp},
    {"SetImpassableType", &NoOp},
    {"GetSize", &GetSize},
    {"GetWorldSize", &GetSize},
    {"GetStringEncode", &GetStringEncode},
    {"GetDataStringEncode", &GetDataStringEncode},
    {"SetFromString", &SetFromString},
    {"SetFromStringLegacy", &SetFromStringLegacy},
    {"SetMapDataFromString", &SetMapDataFromString},
    {"DoDynamicTileConversion", &DoDynamicTileConversion},
    {"SetOverlayTexture", &SetOverlayTexture},
    {"SetOverlayLerp", &SetOverlayLerp},
    {"SetOverlayColor0", &SetOverlayColor<0>},
    {"SetOverlayColor1", &SetOverlayColor<1>},
    {"SetOverlayColor2", &SetOverlayColor<2>},
    {"GetTileXYAtPoint", &GetTileXYAtPoint},
    {"GetTileCenterPoint", &GetTileCenterPoint},
    {"SetPhysicsWallDistance", &NoOp},
    {"GetNodeIdTileMapStringEncode", &GetNodeIdTileMapStringEncode},
    {"SetNodeIdTileMapFromString", &SetNodeIdTileMapFromString},
    {"GetNodeIdAtPoint", &GetNodeIdAtPoint},
    {"SetTileNodeId", &SetTileNodeId},
    {"SetNavSize", &SetNavSize},
    {"GetNavStringEncode", &GetNavStringEncode},
    {"SetNavFromString", &SetNavFromString},
    {"GetIslandAtPoint", &GetIslandAtPoint},
    {"GetRandomPointsForSite", &GetRandomPointsForSite},
    {"RepopulateNodeIdTileMap", &RepopulateNodeIdTileMap},
    {"GetEntitiesOnTileAtPoint", &GetEntitiesOnTileAtPoint},
    {"SetClearColor", &SetClearColor},
    {"SetUndergroundFadeHeight", &SetUndergroundFadeHeight},
    {"CalcPercentOceanTilesAtPoint", &CalcPercentTilesAtPoint<true>},
    {"CalcPercentLandTilesAtPoint", &CalcPercentTilesAtPoint<false>},
    {"IsVisualGroundAtPoint", &IsVisualGroundAtPoint},
    {"IsVisualGroundAtPointDebug", &IsVisualGroundAtPointDebug},
    {"IsNotValidGroundAtPoint", &IsNotValidGroundAtPoint},
    {"SetTransparentOcean", &NoOp},
    {"DoOceanRender", &DoOceanRender},
    {"AlwaysDrawWaves", &AlwaysDrawWaves},
    {"SetOceanEnabled", &SetOceanEnabled},
    {"SetOceanTextureBlendAmount", &SetOceanTextureBlendAmount},
    {"SetOceanNoiseParameters0", &SetOceanNoiseParameters<0>},
    {"SetOceanNoiseParameters1", &SetOceanNoiseParameters<1>},
    {"SetOceanNoiseParameters2", &SetOceanNoiseParameters<2>},
    {"SetWaterfallNoiseParameters0", &SetWaterfallNoiseParameters<0>},
    {"SetWaterfallNoiseParameters1", &SetWaterfallNoiseParameters<1>},
    {"SetWaterfallFadeParameters", &SetWaterfallFadeParameters},
    {"GenerateBlendedMap", &GenerateBlendedMap},
    {"RetrofitNavGrid", &RetrofitNavGrid},
    {"SetMinimapOceanEdgeColor0", &SetMinimapOceanEdge<OceanRenderer::kEdgeColour0, 3>},
    {"SetMinimapOceanEdgeParams0", &SetMinimapOceanEdge<OceanRenderer::kEdgeParams0, 2>},
    {"SetMinimapOceanEdgeColor1", &SetMinimapOceanEdge<OceanRenderer::kEdgeColour1, 3>},
    {"SetMinimapOceanEdgeParams1", &SetMinimapOceanEdge<OceanRenderer::kEdgeParams1, 2>},
    {"SetMinimapOceanEdgeShadowColor", &SetMinimapOceanEdge<OceanRenderer::kEdgeShadowColour, 3>},
    {"SetMinimapOceanEdgeShadowParams", &SetMinimapOceanEdge<OceanRenderer::kEdgeShadowParams, 4>},
    {"SetMinimapOceanEdgeFadeParams", &SetMinimapOceanEdge<OceanRenderer::kEdgeFadeParams, 3>},
    {"SetMinimapOceanEdgeNoiseParams", &SetMinimapOceanEdge<OceanRenderer::kEdgeNoiseParams, 1>},
    {"SetOceanTextureBlurParameters", &SetOceanTextureBlurParameters},
    {"SetMinimapOceanTextureBlurParameters", &SetMinimapOceanTextureBlurParameters},
    {"SetMinimapOceanMaskBlurParameters", &SetMinimapOceanMaskBlurParameters},
};

}  // namespace

// The span refers to a constant with static lifetime, so it stays valid for the whole run.
std::span<const LuaBinderMethod<MapLuaProxy>> MapLuaProxy::Methods() { return kMethods; }
