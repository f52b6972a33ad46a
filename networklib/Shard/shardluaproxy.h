#pragma once
// TheShard: the scripts' view of the world's place in its cluster. The script object holds the
// installed shard manager; the scripts ask the role and the cluster's players, start migrations
// and hold a secondary's ready signal.
#include <span>

#include "simlib/luabinder.h"

class cShardManager;

class ShardLuaProxy {
public:
    static constexpr const char* className = "ShardProxy";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<ShardLuaProxy>> Methods();

    explicit ShardLuaProxy(cShardManager* manager) : mManager(manager) {}
    ~ShardLuaProxy();  // the manager stays
    cShardManager* GetManager() const { return mManager; }

    // Registers the class without a script constructor and stores a new object holding the
    // installed shard manager as the global "TheShard"; a missing manager is reported instead.
    static void RegisterLuaGlobal(lua_State* L);

private:
    cShardManager* mManager;
};
