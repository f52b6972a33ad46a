#include "game/components/mapluaproxy.h"

#include <string>

#include "simlib/luaargs.h"

namespace {

using Method = LuaBinderMethod<MapLuaProxy>;

MapComponent& M(MapLuaProxy& self) { return *ComponentOf(self); }

// Tile types are the low 16 bits of the script's integer, coordinates the low 32.
Tile CheckTile(lua_State* L, int index) { return static_cast<Tile>(CheckInt64(L, index)); }
int CheckCoord(lua_State* L, int index) { return static_cast<int32_t>(CheckInt64(L, index)); }

// SetSize(width, height)
int SetSize(MapLuaProxy& self, lua_State* L) {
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
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    lua_pushnumber(L, M(self).GetTileAtPoint(x, z));
    return 1;
}

// GetTileCoordsAtPoint(x, y, z) -> tx, ty; GetTileXYAtPoint(x, y, z) -> tx, ty (unchecked)
int GetTileXYAtPoint(MapLuaProxy& self, lua_State* L) {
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

int PushEncoded(lua_State* L, const TileGrid& grid) {
    const std::string text = grid.GetStringEncode();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

void LoadEncoded(lua_State* L, TileGrid& grid) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    grid.SetFromString(std::string_view(text, length));
}

// GetStringEncode() -> text; SetFromString(text): the tile grid
int GetStringEncode(MapLuaProxy& self, lua_State* L) { return PushEncoded(L, M(self).GetTileGrid()); }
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
int SetNodeIdTileMapFromString(MapLuaProxy& self, lua_State* L) {
    if (lua_isnoneornil(L, 1)) return 0;
    LoadEncoded(L, M(self).GetNodeIdTileMap());
    return 0;
}

// GetTileCenterPoint(x, y) for a tile, GetTileCenterPoint(x, y, z) for a point -> x, 0, z
int GetTileCenterPoint(MapLuaProxy& self, lua_State* L) {
    int tx, ty;
    if (lua_gettop(L) == 2) {
        tx = CheckCoord(L, 1);
        ty = CheckCoord(L, 2);
    } else {
        const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
        M(self).GetTileXYAtPoint(x, z, tx, ty);
    }
    float cx, cz;
    if (!M(self).GetTileCenterPoint(tx, ty, cx, cz)) return 0;
    lua_pushnumber(L, cx);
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
    TileGrid* nav = M(self).GetNavGrid();
    return nav ? PushEncoded(L, *nav) : 0;
}
int SetNavFromString(MapLuaProxy& self, lua_State* L) {
    luaL_checkstring(L, 1);
    if (TileGrid* nav = M(self).GetNavGrid()) LoadEncoded(L, *nav);
    return 0;
}

// GetIslandAtPoint(...) -> 127
int GetIslandAtPoint(MapLuaProxy&, lua_State* L) {
    lua_pushinteger(L, 127);
    return 1;
}

// CalcPercentOceanTilesAtPoint(x, y, z, radius), CalcPercentLandTilesAtPoint(x, y, z, radius) -> share
template <bool Ocean>
int CalcPercentTilesAtPoint(MapLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    const int radius = CheckInt32(L, 4);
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
    {"ResetVisited", &ResetVisited},
    {"TileVisited", &TileVisited},
    {"Finalize", &Finalize},
    {"AddRenderLayer", &AddRenderLayer},
    {"SetUndergroundRenderLayer", &NoOp},
    {"SetImpassableType", &NoOp},
    {"GetSize", &GetSize},
    {"GetWorldSize", &GetSize},
    {"GetStringEncode", &GetStringEncode},
    {"GetDataStringEncode", &GetDataStringEncode},
    {"SetFromString", &SetFromString},
    {"SetMapDataFromString", &SetMapDataFromString},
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
    {"CalcPercentOceanTilesAtPoint", &CalcPercentTilesAtPoint<true>},
    {"CalcPercentLandTilesAtPoint", &CalcPercentTilesAtPoint<false>},
    {"IsVisualGroundAtPoint", &IsVisualGroundAtPoint},
    {"IsNotValidGroundAtPoint", &IsNotValidGroundAtPoint},
    {"SetTransparentOcean", &NoOp},
    {"RetrofitNavGrid", &RetrofitNavGrid},
};

}  // namespace

std::span<const LuaBinderMethod<MapLuaProxy>> MapLuaProxy::Methods() { return kMethods; }
