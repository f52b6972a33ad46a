/*
 * Binds the two creep components to Lua: a bound function reads its arguments from the stack,
 * calls the component behind the proxy and returns how many results it pushed. No state is kept
 * here between calls; it lives in the components. Two constant tables pair the script names with
 * the functions, and the Methods() spans expose them.
 */
#include "game/components/groundcreepluaproxies.h"

#include <vector>

#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/luaargs.h"

namespace {

using Method = LuaBinderMethod<GroundCreepLuaProxy>;

GroundCreepComponent& Creep(GroundCreepLuaProxy& self) { return *ComponentOf(self); }

// GroundCreep:OnCreep(x, y, z) -> boolean
int OnCreep(GroundCreepLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Creep(self).IsOnCreep(CheckVector3(L, 1)));
    return 1;
}

// GroundCreep:SetUpdateInterval(seconds)
int SetUpdateInterval(GroundCreepLuaProxy& self, lua_State* L) {
    Creep(self).SetUpdateInterval(CheckFloat(L, 1));
    return 0;
}

// GroundCreep:TriggerCreepSpawners(x, y, z): "creepactivate" to the spawners within reach
int TriggerCreepSpawners(GroundCreepLuaProxy& self, lua_State* L) {
    Creep(self).TriggerCreepSpawners(CheckVector3(L, 1));
    return 0;
}

// GroundCreep:GetTriggeredCreepSpawners(x, y, z) -> {Ents[guid], ...}
int GetTriggeredCreepSpawners(GroundCreepLuaProxy& self, lua_State* L) {
    // The argument is read before the vector is built, so a Lua error raised by the check would
    // have no destructor to skip.
    const Vector3 point = CheckVector3(L, 1);
    std::vector<Entity*> spawners;
    Creep(self).CollectTriggeredSpawners(point, spawners);
    // Sized up front for the array part; when no spawner is in reach the script gets an empty
    // table, not nil.
    lua_createtable(L, static_cast<int>(spawners.size()), 0);
    for (size_t i = 0; i < spawners.size(); ++i) {
        PushScriptEntity(L, spawners[i]->GetGUID());
        // The table lies just under the pushed entity, hence -2. lua_rawseti pops the entity,
        // which leaves the table on top for the next round and for the return. Lua arrays start at
        // 1, so three spawners fill keys 1 to 3.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// GroundCreep:AddRenderLayer(handle)
int AddRenderLayer(GroundCreepLuaProxy& self, lua_State* L) {
    // Duplicates are not filtered out: a handle added twice is listed twice, and the component's
    // destructor releases a reference for each entry.
    Creep(self).AddRenderLayer(CheckUInt32(L, 1));
    return 0;
}

// GroundCreep:GetAsString() -> Base64 text of the cells
int GetAsString(GroundCreepLuaProxy& self, lua_State* L) { return PushText(L, Creep(self).GetAsString()); }

// GroundCreep:SetFromString(text)
int SetFromString(GroundCreepLuaProxy& self, lua_State* L) {
    Creep(self).SetFromString(CheckText(L, 1));
    return 0;
}

// GroundCreep:FastForward()
int FastForward(GroundCreepLuaProxy& self, lua_State*) {
    Creep(self).FastForward();
    return 0;
}

// GroundCreep:SetMaxRadius(radius)
int SetMaxRadius(GroundCreepLuaProxy& self, lua_State* L) {
    Creep(self).SetMaxRadius(CheckFloat(L, 1));
    return 0;
}

const Method kMethods[] = {
    {"OnCreep", &OnCreep},
    {"SetUpdateInterval", &SetUpdateInterval},
    {"TriggerCreepSpawners", &TriggerCreepSpawners},
    {"GetTriggeredCreepSpawners", &GetTriggeredCreepSpawners},
    {"AddRenderLayer", &AddRenderLayer},
    {"GetAsString", &GetAsString},
    {"SetFromString", &SetFromString},
    {"FastForward", &FastForward},
    {"SetMaxRadius", &SetMaxRadius},
};

// GroundCreepEntity:SetRadius(radius): seeds the entity's cell even when the radius is unchanged
int SetRadius(GroundCreepEntityLuaProxy& self, lua_State* L) {
    ComponentOf(self)->SetRadius(CheckFloat(L, 1));
    return 0;
}

const LuaBinderMethod<GroundCreepEntityLuaProxy> kEntityMethods[] = {
    {"SetRadius", &SetRadius},
};

}  // namespace

// The span points into a constant table with static storage, so it stays valid after the call.
std::span<const LuaBinderMethod<GroundCreepLuaProxy>> GroundCreepLuaProxy::Methods() { return kMethods; }

std::span<const LuaBinderMethod<GroundCreepEntityLuaProxy>> GroundCreepEntityLuaProxy::Methods() {
    return kEntityMethods;
}
