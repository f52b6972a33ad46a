// The world-generation script object's tile map: the conversion of the cells to tiles, reads and
// writes of single tiles and their reserved flags, lines, and the tile a position shows.
#include <algorithm>
#include <cmath>

#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "maplib/tilepainting.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/worldsimactual.h"
#include "systemlib/logger.h"

namespace {

Tile ResolveThroughScript(void* self, Tile tile, double noise) {
    return static_cast<WorldSimActual*>(self)->ResolveNoise(tile, noise);
}

}  // namespace

void WorldSimActual::ConvertToTileMap(float size) {
    mMap->SetImpassableTile(GetTileGroupManager().GetDefaultImpassableTile());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::ConvertToTileMap]");
    mTiles.reset();
    mFlags.reset();
    const float width = static_cast<float>(mMap->GetWidth());
    const float height = static_cast<float>(mMap->GetHeight());
    float side = size;
    if (!(side > width)) side = width;
    if (!(side > height)) side = height;
    const uint32_t whole = side >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(side);
    mMap->SetWorldSize(whole, whole);
    mMap->FitSitesToWorld(side / width, side / height);
    // The world size as a grid size: a side no grid can hold is refused by the grid itself.
    mTiles = std::make_unique<TileGrid>(mMap->GetWidth(), mMap->GetHeight());
    mFlags = std::make_unique<TileGrid>(mMap->GetWidth(), mMap->GetHeight());
    mMap->ConvertToTileMap(*mTiles, *mFlags, HasResolveNoiseFunction() ? &ResolveThroughScript : nullptr, this);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::ConvertToTileMap] complete");
}

namespace {

using Method = WorldSimActual::Method;

// The cell named by the script integers at index and index + 1, when the grid exists and holds it.
bool CellAt(lua_State* L, int index, const TileGrid* grid, int& x, int& y) {
    const int64_t gx = ToInt64(L, index), gy = ToInt64(L, index + 1);
    if (!grid || gx < 0 || gy < 0 || gx >= grid->Width() || gy >= grid->Height()) return false;
    x = static_cast<int>(gx);
    y = static_cast<int>(gy);
    return true;
}

// The tile map's tile at a cell, or the invalid tile off the map.
Tile TileOrInvalid(const TileGrid* tiles, int64_t x, int64_t y) {
    const bool inside = tiles && x >= 0 && y >= 0 && x < tiles->Width() && y < tiles->Height();
    return inside ? tiles->At(static_cast<int>(x), static_cast<int>(y)) : GetTileGroupManager().GetInvalidTile();
}

// ConvertToTileMap(size)
int ConvertToTileMap(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "ConvertToTileMap");
    self.ConvertToTileMap(static_cast<float>(lua_tonumber(L, 1)));
    return 0;
}

// GetTile(x, y) -> tile; the invalid tile outside the map
int GetTile(WorldSimActual& self, lua_State* L) {
    lua_pushnumber(L, TileOrInvalid(self.GetTileMap(), ToInt64(L, 1), ToInt64(L, 2)));
    return 1;
}

// SetTile(x, y, tile, reserved): bit 0 of reserved sets or clears the cell's reserved flag
int SetTile(WorldSimActual& self, lua_State* L) {
    const Tile tile = static_cast<Tile>(ToInt64(L, 3));
    const bool reserved = (ToInt64(L, 4) & 1) != 0;
    int x, y;
    if (!CellAt(L, 1, self.GetTileMap(), x, y)) return 0;
    self.GetTileMap()->At(x, y) = tile;
    Tile& flags = self.GetFlags()->At(x, y);
    flags = WithTileFlag(flags, kTileFlagReserved, reserved);
    return 0;
}

// ReserveTile(x, y) -> true when the cell was free and is now reserved
int ReserveTile(WorldSimActual& self, lua_State* L) {
    int x, y;
    bool reserved = false;
    if (CellAt(L, 1, self.GetFlags(), x, y) && !HasTileFlag(self.GetFlags()->At(x, y), kTileFlagReserved)) {
        self.GetFlags()->At(x, y) = WithTileFlag(self.GetFlags()->At(x, y), kTileFlagReserved, true);
        reserved = true;
    }
    lua_pushboolean(L, reserved);
    return 1;
}

// IsTileReserved(x, y) -> bool; true off the grid
int IsTileReserved(WorldSimActual& self, lua_State* L) {
    int x, y;
    lua_pushboolean(L,
                    !CellAt(L, 1, self.GetFlags(), x, y) || HasTileFlag(self.GetFlags()->At(x, y), kTileFlagReserved));
    return 1;
}

// SetTileNodeId(x, y, id)
int SetTileNodeId(WorldSimActual& self, lua_State* L) {
    const Tile id = static_cast<Tile>(ToInt64(L, 3));
    int x, y;
    if (CellAt(L, 1, self.GetNodeIdMap(), x, y)) self.GetNodeIdMap()->At(x, y) = id;
    return 0;
}

void DrawLineOnMap(WorldSimActual& self, Vector2 from, Vector2 to, Tile tile, bool mark, bool onlyInvalid) {
    if (self.GetTileMap()) DrawLine(*self.GetTileMap(), *self.GetFlags(), from, to, tile, mark, onlyInvalid);
}

// DrawCellLine(a, b, mode, tile, mark, onlyInvalid): site to site, or centroid to centroid for mode 0
int DrawCellLine(WorldSimActual& self, lua_State* L) {
    const MapNode* a = self.GetMap().GetNode(ToText(L, 1));
    const MapNode* b = self.GetMap().GetNode(ToText(L, 2));
    const int32_t mode = ToInt32(L, 3);
    const Tile tile = static_cast<Tile>(ToInt64(L, 4));
    const bool mark = lua_toboolean(L, 5), onlyInvalid = lua_toboolean(L, 6);
    if (!a || !b) return 0;
    if (mode == 0)
        DrawLineOnMap(self, a->centroid, b->centroid, tile, mark, onlyInvalid);
    else if (a->site && b->site)
        DrawLineOnMap(self, Vector2(a->site->x, a->site->y), Vector2(b->site->x, b->site->y), tile, mark, onlyInvalid);
    return 0;
}

// DrawGroundLine(x1, y1, x2, y2, tile, mark, onlyInvalid)
int DrawGroundLine(WorldSimActual& self, lua_State* L) {
    const Vector2 from(static_cast<float>(lua_tonumber(L, 1)), static_cast<float>(lua_tonumber(L, 2)));
    const Vector2 to(static_cast<float>(lua_tonumber(L, 3)), static_cast<float>(lua_tonumber(L, 4)));
    DrawLineOnMap(self, from, to, static_cast<Tile>(ToInt64(L, 5)), lua_toboolean(L, 6), lua_toboolean(L, 7));
    return 0;
}

// GetVisualTileAtPosition(x, y) -> tile: an impassable tile near the edge of its cell shows the
// larger of itself and the tile across that edge (or corner).
int GetVisualTileAtPosition(WorldSimActual& self, lua_State* L) {
    const TileGrid* tiles = self.GetTileMap();
    const float cx = static_cast<float>(lua_tonumber(L, 1)) + 0.5f;
    const float cy = static_cast<float>(lua_tonumber(L, 2)) + 0.5f;
    // Positions beyond any cell number are off the map.
    auto whole = [](float v) { return std::fabs(v) < 2147483648.0f ? static_cast<int64_t>(v) : int64_t{-1}; };
    const int64_t ix = whole(cx), iy = whole(cy);
    Tile tile = TileOrInvalid(tiles, ix, iy);
    if (GetTileGroupManager().IsImpassableTile(tile)) {
        auto step = [](float fraction) { return fraction < 0.24f ? -1 : fraction > 0.76f ? 1 : 0; };
        const int64_t nx = ix + step(cx - static_cast<float>(ix)), ny = iy + step(cy - static_cast<float>(iy));
        // A neighbour off the map shows nothing.
        if (tiles && nx >= 0 && ny >= 0 && nx < tiles->Width() && ny < tiles->Height())
            tile = std::max(tile, tiles->At(static_cast<int>(nx), static_cast<int>(ny)));
    }
    lua_pushnumber(L, tile);
    return 1;
}

}  // namespace

std::span<const WorldSimActual::Method> WorldSimTileMethods() {
    static const Method methods[] = {
        {"ConvertToTileMap", &ConvertToTileMap},
        {"SetTileNodeId", &SetTileNodeId},
        {"GetVisualTileAtPosition", &GetVisualTileAtPosition},
        {"ReserveTile", &ReserveTile},
        {"IsTileReserved", &IsTileReserved},
        {"SetTile", &SetTile},
        {"GetTile", &GetTile},
        {"DrawCellLine", &DrawCellLine},
        {"DrawGroundLine", &DrawGroundLine},
    };
    return methods;
}
