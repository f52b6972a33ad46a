// The script object "TileGroupManager": how the scripts of every state describe the tile types.
// The handle names no manager of its own; each call goes to the installed one, so a script
// state never outlives or owns it.
#include <span>

#include "maplib/tilegroupmanager.h"
#include "simlib/luaargs.h"
#include "simlib/luabinder.h"
#include "systemlib/assert.h"

namespace {

struct TileGroupManagerLuaProxy {
    static constexpr const char* className = "TileGroupManager";
    static std::span<const LuaBinderMethod<TileGroupManagerLuaProxy>> Methods();
};

// Every argument is a number; group ids keep their low 32 bits, tiles their low 16.
uint32_t CheckGroupId(lua_State* L, int index) { return static_cast<uint32_t>(CheckInt64(L, index)); }
Tile CheckTile(lua_State* L, int index) { return static_cast<Tile>(CheckInt64(L, index)); }

TileGroupManager& Manager() { return GetTileGroupManager(); }

// AddTileGroup(baseId = 0) -> id
int AddTileGroup(TileGroupManagerLuaProxy&, lua_State* L) {
    const uint32_t base = lua_isnoneornil(L, 1) ? 0 : CheckGroupId(L, 1);
    lua_pushnumber(L, Manager().AddTileGroup(base));
    return 1;
}

// SetValidTileRange(id, lower, upper)
int SetValidTileRange(TileGroupManagerLuaProxy&, lua_State* L) {
    const uint32_t id = CheckGroupId(L, 1);
    const Tile lower = CheckTile(L, 2);
    const Tile upper = CheckTile(L, 3);
    Manager().SetValidTileRange(id, lower, upper);
    return 0;
}

// The four tile-set edits: (id, tile)
template <void (TileGroupManager::*Edit)(uint32_t, Tile)>
int EditTiles(TileGroupManagerLuaProxy&, lua_State* L) {
    const uint32_t id = CheckGroupId(L, 1);
    const Tile tile = CheckTile(L, 2);
    (Manager().*Edit)(id, tile);
    return 0;
}

// SetIs<Role>TileGroup(id)
template <TileRole Role>
int SetRoleGroup(TileGroupManagerLuaProxy&, lua_State* L) {
    Manager().SetRoleGroup(Role, CheckGroupId(L, 1));
    return 0;
}

// Set<Special>Tile(tile)
template <void (TileGroupManager::*Set)(Tile)>
int SetSpecialTile(TileGroupManagerLuaProxy&, lua_State* L) {
    (Manager().*Set)(CheckTile(L, 1));
    return 0;
}

std::span<const LuaBinderMethod<TileGroupManagerLuaProxy>> TileGroupManagerLuaProxy::Methods() {
    static const LuaBinderMethod<TileGroupManagerLuaProxy> methods[] = {
        {"AddTileGroup", &AddTileGroup},
        {"SetValidTileRange", &SetValidTileRange},
        {"AddValidTile", &EditTiles<&TileGroupManager::AddValidTile>},
        {"RemoveValidTile", &EditTiles<&TileGroupManager::RemoveValidTile>},
        {"AddInvalidTile", &EditTiles<&TileGroupManager::AddInvalidTile>},
        {"RemoveInvalidTile", &EditTiles<&TileGroupManager::RemoveInvalidTile>},
        {"SetIsLandTileGroup", &SetRoleGroup<TileRole::Land>},
        {"SetIsOceanTileGroup", &SetRoleGroup<TileRole::Ocean>},
        {"SetIsTransparentOceanTileGroup", &SetRoleGroup<TileRole::TransparentOcean>},
        {"SetIsImpassableTileGroup", &SetRoleGroup<TileRole::Impassable>},
        {"SetIsInvalidTileGroup", &SetRoleGroup<TileRole::Invalid>},
        {"SetIsNoiseTileGroup", &SetRoleGroup<TileRole::Noise>},
        {"SetInvalidTile", &SetSpecialTile<&TileGroupManager::SetInvalidTile>},
        {"SetDefaultImpassableTile", &SetSpecialTile<&TileGroupManager::SetDefaultImpassableTile>},
        {"SetFakeGroundTile", &SetSpecialTile<&TileGroupManager::SetFakeGroundTile>},
    };
    return methods;
}

}  // namespace

// Until the application installs its manager the calls reach the process-wide stand-in that
// GetTileGroupManager gives, and what the scripts configure there is lost: reported, since
// every later tile query would answer as if the scripts had said nothing.
void TileGroupManager::RegisterLuaGlobal(lua_State* L) {
    ORVU_ASSERT(TileGroupManager::Exists() && "Tile group manager not yet instantiated!");
    LuaBinder<TileGroupManagerLuaProxy>::Register(L, false);
    LuaBinder<TileGroupManagerLuaProxy>::Push(L, new TileGroupManagerLuaProxy{});
    lua_setglobal(L, TileGroupManagerLuaProxy::className);
}
