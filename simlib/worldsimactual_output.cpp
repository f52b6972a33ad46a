// The world-generation script object's map output: the clean-up of single tiles, the node-id
// map, the texts of the grids with the landmass connections, and the blended map.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "maplib/boostmap/reachability.h"
#include "maplib/gaussianblur.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/luaargs.h"
#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/worldsimactual.h"
#include "systemlib/logger.h"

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
    mNodeIds = std::make_unique<TileGrid>(mMap->GetWidth(), mMap->GetHeight());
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

// CreateNodeIdTileMap(names): the names are the values of the last argument, in traversal order
int CreateNodeIdTileMap(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "CreateNodeIdTileMap");
    self.CreateNodeIdTileMap(ReadNameTable(L));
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

// Keys 1..n: for each node of the landmasses' order, the table of the 1-based positions in that
// order of the nodes it connects to.
void PushConnectionTable(lua_State* L, const BoostMap& map) {
    const std::vector<std::vector<uint32_t>> table = LandmassConnectionTable(map);
    lua_createtable(L, static_cast<int>(table.size()), 0);
    for (size_t i = 0; i < table.size(); ++i) {
        lua_createtable(L, static_cast<int>(table[i].size()), 0);
        for (size_t k = 0; k < table[i].size(); ++k) {
            lua_pushnumber(L, table[i][k] + 1.0);
            lua_rawseti(L, -2, static_cast<int>(k + 1));
        }
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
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
    PushConnectionTable(L, self.GetMap());
    // Before CreateNodeIdTileMap there is no node-id map: its text is empty.
    PushGridText(L, self.GetNodeIdMap());
    return 5;
}

// GenerateBlendedMap(kernel, sigma, { {tile, value}, ... }, default?, ignored?) -> values, w, h:
// each tile's value (or the default), blurred; values keyed 0 .. w * h - 1 by x + w * y
int GenerateBlendedMap(WorldSimActual& self, lua_State* L) {
    std::fputs("[WorldSimActual::GenerateBlendedMap]\n", stderr);
    const TileGrid* tiles = self.GetTileMap();
    if (!tiles || !lua_istable(L, 3)) return 0;
    const int32_t kernel = ToInt32(L, 1);
    const float sigma = static_cast<float>(lua_tonumber(L, 2));
    const float fallback = lua_isnumber(L, 4) ? static_cast<float>(lua_tonumber(L, 4)) : 0.0f;
    std::unordered_map<Tile, float> values;
    const size_t pairs = lua_objlen(L, 3);
    for (size_t i = 1; i <= pairs; ++i) {
        lua_rawgeti(L, 3, static_cast<int>(i));
        if (lua_istable(L, -1) && lua_objlen(L, -1) > 1) {
            lua_rawgeti(L, -1, 1);
            lua_rawgeti(L, -2, 2);
            values[static_cast<Tile>(ToInt64(L, -2))] = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    const int w = tiles->Width(), h = tiles->Height();
    std::vector<float> grid(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < grid.size(); ++i) {
        const auto found = values.find(tiles->Tiles()[i]);
        grid[i] = found != values.end() ? found->second : fallback;
    }
    GaussianBlur(grid, w, h, kernel, sigma);
    lua_createtable(L, static_cast<int>(grid.size()), 1);
    for (size_t i = 0; i < grid.size(); ++i) {
        lua_pushnumber(L, grid[i]);
        lua_rawseti(L, -2, static_cast<int>(i));
    }
    lua_pushnumber(L, w);
    lua_pushnumber(L, h);
    return 3;
}

}  // namespace

std::span<const WorldSimActual::Method> WorldSimOutputMethods() {
    static const Method methods[] = {
        {"CreateNodeIdTileMap", &CreateNodeIdTileMap},
        {"GenerateBlendedMap", &GenerateBlendedMap},
        {"GetEncodedMap", &GetEncodedMap},
        {"ReplaceSingleNonLandTiles", &ReplaceSingleNonLandTiles},
    };
    return methods;
}
