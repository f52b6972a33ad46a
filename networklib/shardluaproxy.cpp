/*
 * Captures the process's shard manager for a Lua state once, so the manager must be installed
 * before the scripts' globals are registered.
 */
#include "networklib/shardluaproxy.h"

#include "networklib/shardmanager.h"
#include "systemlib/assert.h"

void ShardLuaProxy::RegisterLuaGlobal(lua_State* L) {
    cShardManager* manager = GetShardManager();
    ORVU_ASSERT_TEXT(manager != nullptr, "cShardManager::Exists()");
    RegisterLuaGlobalObject(L, new ShardLuaProxy(manager), "TheShard");
}
