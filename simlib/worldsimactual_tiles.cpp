// The world-generation script object's grids: the conversion of the cells to a tile map, tile
// reads and writes, cell queries, the node-id map and the map's text output.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/luaargs.h"
#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/worldsimactual.h"
#include "systemlib/logger.h"

namespace {

Tile ResolveThroughScript(void* self, Tile tile, double noise) {
    return static_cast<WorldSimActual*>(self)->ResolveNoise(tile, noise);
}

// The world size as a grid size: a side no grid can hold is refused by the grid itself.
TileGrid* NewWorldGrid(const BoostMap& map) { return new TileGrid(map.GetWidth(), map.GetHeight()); }

}  // namespace

void WorldSimActual::ConvertToTileMap(float size) {
    mConverting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{mConverting};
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
    mTiles.reset(NewWorldGrid(*mMap));
    mFlags.reset(NewWorldGrid(*mMap));
    mMap->ConvertToTileMap(*mTiles, *mFlags, HasResolveNoiseFunction() ? &ResolveThroughScript : nullptr, this);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::ConvertToTileMap] complete");
}

int WorldSimActual::ReplaceSingleNonLandTiles() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[ReplaceSingleNonLandTiles] Validating...");
    int replaced = 0;
    if (mTiles) {
        const TileGroupManager& groups = GetTileGroupManager();
        TileGrid& tiles = *mTiles;
        // In place, so a replacement is seen by the cells after it.
        for (int x = 1; x < tiles.Width() - 1; ++x) {
            for (int y = 1; y < tiles.Height() - 1; ++y) {
                const Tile left = tiles.At(x - 1, y);
                const int landNeighbours = groups.IsLandTile(left) + groups.IsLandTile(tiles.At(x + 1, y)) +
                                           groups.IsLandTile(tiles.At(x, y - 1)) +
                                           groups.IsLandTile(tiles.At(x, y + 1));
                const bool land = groups.IsLandTile(tiles.At(x, y));
                if ((land && landNeighbours == 0) || (!land && landNeighbours == 4)) {
                    tiles.At(x, y) = left;
                    ++replaced;
                }
            }
        }
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[ReplaceSingleNonLandTiles] Replaced %d tiles.", replaced);
    return replaced;
}

void WorldSimActual::CreateNodeIdTileMap(const std::vector<std::string>& names) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::CreateNodeIdTileMap]");
    mNodeIds.reset(NewWorldGrid(*mMap));
    std::fill(mNodeIds->Tiles(), mNodeIds->Tiles() + mNodeIds->CellCount(), Tile{0});
    Tile id = 1;
    for (const std::string& name : names) {
        if (name.find("LOOP_BLANK_SUB") != std::string::npos) continue;
        for (const Vector2& point : mMap->GetPointsForSite(name)) {
            const int x = static_cast<int>(point.x);
            const int y = static_cast<int>(point.y);
            if (mNodeIds->IsInside(x, y)) mNodeIds->At(x, y) = id;
        }
        ++id;
    }
}

namespace {

using Method = WorldSimActual::Method;

// ConvertToTileMap(size)
int ConvertToTileMap(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "ConvertToTileMap");
    self.ConvertToTileMap(static_cast<float>(lua_tonumber(L, 1)));
    return 0;
}

// GetTile(x, y) -> tile; the invalid tile outside the map
int GetTile(WorldSimActual& self, lua_State* L) {
    const int64_t x = ToInt64(L, 1);
    const int64_t y = ToInt64(L, 2);
    const TileGrid* tiles = self.GetTileMap();
    const bool inside = tiles && x >= 0 && y >= 0 && x < tiles->Width() && y < tiles->Height();
    lua_pushnumber(
        L, inside ? tiles->At(static_cast<int>(x), static_cast<int>(y)) : GetTileGroupManager().GetInvalidTile());
    return 1;
}

// SetTile(x, y, tile, reserved): bit 0 of reserved sets or clears the cell's reserved flag
int SetTile(WorldSimActual& self, lua_State* L) {
    const int64_t x = ToInt64(L, 1);
    const int64_t y = ToInt64(L, 2);
    const Tile tile = static_cast<Tile>(ToInt64(L, 3));
    const bool reserved = (ToInt64(L, 4) & 1) != 0;
    TileGrid* tiles = self.GetTileMap();
    if (!tiles || x < 0 || y < 0 || x >= tiles->Width() || y >= tiles->Height()) return 0;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    tiles->At(ix, iy) = tile;
    Tile& flags = self.GetFlags()->At(ix, iy);
    flags = WithTileFlag(flags, kTileFlagReserved, reserved);
    return 0;
}

// GetSiteCentroid(name) -> x, y | nothing
int GetSiteCentroid(WorldSimActual& self, lua_State* L) {
    const MapNode* node = self.GetMap().GetNode(ToText(L, 1));
    if (!node) return 0;
    lua_pushnumber(L, node->centroid.x);
    lua_pushnumber(L, node->centroid.y);
    return 2;
}

// CreateNodeIdTileMap(names): the names are the values of the last argument, in traversal order
int CreateNodeIdTileMap(WorldSimActual& self, lua_State* L) {
    const int last = lua_gettop(L);
    std::vector<std::string> names;
    if (last > 0 && lua_istable(L, last)) {
        lua_pushnil(L);
        while (lua_next(L, last) != 0) {
            names.push_back(LuaValueText(L, -1));
            lua_pop(L, 1);
        }
    }
    self.CreateNodeIdTileMap(names);
    return 0;
}

// ReplaceSingleNonLandTiles()
int ReplaceSingleNonLandTiles(WorldSimActual& self, lua_State* L) {
    self.ReplaceSingleNonLandTiles();
    return 0;
}

void PushGridText(lua_State* L, const TileGrid* grid) {
    const std::string text = grid ? grid->GetStringEncode() : std::string();
    lua_pushlstring(L, text.data(), text.size());
}

// GetEncodedMap(flag) -> tiles, flags, land/ocean mask, connections, node ids; "" without a tile map
int GetEncodedMap(WorldSimActual& self, lua_State* L) {
    luaL_checkboolean(L, 1);
    const TileGrid* tiles = self.GetTileMap();
    if (!tiles) {
        lua_pushliteral(L, "");
        return 1;
    }
    self.ReplaceSingleNonLandTiles();
    PushGridText(L, tiles);
    PushGridText(L, self.GetFlags());
    {
        const TileGroupManager& groups = GetTileGroupManager();
        TileGrid mask(tiles->Width(), tiles->Height());
        for (int y = 0; y < tiles->Height(); ++y)
            for (int x = 0; x < tiles->Width(); ++x) {
                const Tile tile = tiles->At(x, y);
                mask.At(x, y) = groups.IsLandTile(tile) || groups.IsOceanTile(tile) ? 0xFFFF : 0x7FFF;
            }
        PushGridText(L, &mask);
    }
    // Connections join the nodes of landmasses; without landmasses there is no node to list.
    lua_newtable(L);
    PushGridText(L, self.GetNodeIdMap());
    return 5;
}

}  // namespace

std::span<const WorldSimActual::Method> WorldSimTileMethods() {
    static const Method methods[] = {
        {"ConvertToTileMap", &ConvertToTileMap},
        {"GetTile", &GetTile},
        {"SetTile", &SetTile},
        {"GetSiteCentroid", &GetSiteCentroid},
        {"CreateNodeIdTileMap", &CreateNodeIdTileMap},
        {"GetEncodedMap", &GetEncodedMap},
        {"ReplaceSingleNonLandTiles", &ReplaceSingleNonLandTiles},
    };
    return methods;
}
