#pragma once
// The scripts' TheShard: the world's shard and its cluster as the scripts ask for them. It holds
// the installed shard manager. Its methods come with the shard link.
#include <span>

#include "simlib/luabinder.h"

class cShardManager;

class ShardLuaProxy {
public:
    static constexpr const char* className = "ShardProxy";
    static std::span<const LuaBinderMethod<ShardLuaProxy>> Methods() { return {}; }

    explicit ShardLuaProxy(cShardManager* manager) : mManager(manager) {}
    cShardManager* GetManager() const { return mManager; }

    // Registers the class without a script constructor and stores a new object holding the
    // installed shard manager as the global "TheShard"; a missing manager is reported first.
    static void RegisterLuaGlobal(lua_State* L);

private:
    cShardManager* mManager;
};
