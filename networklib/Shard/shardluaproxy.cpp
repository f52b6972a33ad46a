// TheShard's methods: each checks its arguments before it asks the manager.
#include "networklib/Shard/shardluaproxy.h"

#include <cstdio>

#include "networklib/Shard/shardmanager.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

// Dereferenced without a test, because RegisterLuaGlobal makes the script object only for a
// manager that exists. The manager has to outlive the scripts' use of it.
cShardManager& Manager(ShardLuaProxy& self) { return *self.GetManager(); }

// TheShard:StartMigration(userId, worldId) -> started
int StartMigration(ShardLuaProxy& self, lua_State* L) {
    // The luaL_check functions raise a script error and do not return on a bad argument, so the
    // manager is not reached with one.
    const char* userId = luaL_checkstring(L, 1);
    const lua_Number world = luaL_checknumber(L, 2);
    cShardManager& manager = Manager(self);
    // Out-of-range world numbers name no world (0 is refused as "no destination").
    const uint32_t destination =
        world >= 0 && world <= static_cast<lua_Number>(UINT32_MAX) ? static_cast<uint32_t>(world) : 0;
    // A fraction is cut off, so 3.7 asks for world 3, while -1, 5e9 and NaN become 0. In other
    // roles the script gets false and no migration is tried.
    lua_pushboolean(L, manager.IsMasterOrSecondary() && manager.StartMigration(userId, destination));
    return 1;
}

// TheShard:IsMigrating(userId) -> migrating on the master; nothing elsewhere
int IsMigrating(ShardLuaProxy& self, lua_State* L) {
    const char* userId = luaL_checkstring(L, 1);
    // Returning no value gives the script nil, which it can tell from the false of a player who is
    // not migrating.
    if (Manager(self).GetRole() != cShardManager::kMaster) return 0;
    lua_pushboolean(L, Manager(self).IsMigrating(userId));
    return 1;
}

// TheShard:GetShardId() -> id as text
int GetShardId(ShardLuaProxy& self, lua_State* L) {
    char text[16];
    // The largest id, 4294967295, takes ten digits and the terminator, so it fits.
    std::snprintf(text, sizeof text, "%u", Manager(self).GetShardId());
    lua_pushstring(L, text);
    return 1;
}

// While shard mode is disabled, all three role questions answer false.
int PushRole(ShardLuaProxy& self, lua_State* L, int32_t role) {
    lua_pushboolean(L, Manager(self).GetRole() == role);
    return 1;
}
// TheShard:IsSecondary() -> bool
int IsSecondary(ShardLuaProxy& self, lua_State* L) { return PushRole(self, L, cShardManager::kSecondary); }
// TheShard:IsMaster() -> bool
int IsMaster(ShardLuaProxy& self, lua_State* L) { return PushRole(self, L, cShardManager::kMaster); }
// TheShard:IsPlayer() -> bool
int IsPlayer(ShardLuaProxy& self, lua_State* L) { return PushRole(self, L, cShardManager::kPlayer); }

// TheShard:GetDefaultShardEnabled() -> bool
int GetDefaultShardEnabled(ShardLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Manager(self).IsShardEnabled());
    return 1;
}

// TheShard:GetSecondaryShardPlayerCounts(mask) -> players elsewhere, those with a flag of the mask
int GetSecondaryShardPlayerCounts(ShardLuaProxy& self, lua_State* L) {
    // The step through a signed 64-bit integer keeps the low eight bits of negative and large
    // masks: -1 becomes 255 and 257 becomes 1. Converting such a double straight to uint8_t would
    // be undefined.
    const auto mask = static_cast<uint8_t>(static_cast<int64_t>(luaL_checknumber(L, 1)));
    const cShardManager::ElsewhereCount count = Manager(self).CountPlayersElsewhere(mask);
    lua_pushnumber(L, count.players);
    lua_pushnumber(L, count.flagged);
    return 2;
}

// TheShard:SetSecondaryLoading(loading)
int SetSecondaryLoading(ShardLuaProxy& self, lua_State* L) {
    // Follows script truth: nil or a missing argument means false, but the number 0 means true.
    Manager(self).SetSecondaryLoading(lua_toboolean(L, 1) != 0);
    return 0;
}

}  // namespace

std::span<const LuaBinderMethod<ShardLuaProxy>> ShardLuaProxy::Methods() {
    // Static, because the returned span only points at the table.
    static const LuaBinderMethod<ShardLuaProxy> methods[] = {
        {"StartMigration", &StartMigration},
        {"IsMigrating", &IsMigrating},
        {"GetShardId", &GetShardId},
        {"IsSecondary", &IsSecondary},
        {"IsMaster", &IsMaster},
        {"IsPlayer", &IsPlayer},
        {"GetDefaultShardEnabled", &GetDefaultShardEnabled},
        {"GetSecondaryShardPlayerCounts", &GetSecondaryShardPlayerCounts},
        {"SetSecondaryLoading", &SetSecondaryLoading},
    };
    return methods;
}

ShardLuaProxy::~ShardLuaProxy() { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "~ShardLuaProxy()"); }

void ShardLuaProxy::RegisterLuaGlobal(lua_State* L) {
    cShardManager* manager = GetShardManager();
    if (!manager) {
        // The global stays unset on this path, so the manager must be installed before the scripts
        // are registered.
        ReportAssertFailure("Shard manager not yet instantiated!", __LINE__, __FILE__);
        return;
    }
    LuaBinder<ShardLuaProxy>::Register(L, false);
    LuaBinder<ShardLuaProxy>::Push(L, new ShardLuaProxy(manager));
    lua_setglobal(L, "TheShard");
}
