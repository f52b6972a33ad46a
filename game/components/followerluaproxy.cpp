/*
 * Reads and checks the arguments of three script calls, then passes them to the Follower component
 * behind the handle, which F() fetches anew for each call.
 */
#include "game/components/followerluaproxy.h"

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Method = LuaBinderMethod<FollowerLuaProxy>;

FollowerComponent& F(FollowerLuaProxy& self) { return *ComponentOf(self); }

// Follower:FollowSymbol(leaderGUID, [symbol], [x, y, z], [attach], [ownFacing]); leader 0 stops
int FollowSymbol(FollowerLuaProxy& self, lua_State* L) {
    const uint32_t leader = CheckBits32(L, 1);
    // Leader 0 stops the following before the other arguments are looked at, so they may be
    // missing or of any type.
    if (leader == 0) {
        F(self).StopFollowing();
        return 0;
    }
    HashedString symbol;
    if (!lua_isnoneornil(L, 2)) symbol.InitRegistered(luaL_checkstring(L, 2));
    Vector3 offset;
    // The third argument alone decides whether an offset is given; once it is there, y and z are
    // read as well, otherwise the default Vector3 is passed on.
    if (!lua_isnoneornil(L, 3)) {
        const float x = CheckFloat(L, 3), y = CheckFloat(L, 4), z = CheckFloat(L, 5);
        offset = Vector3(x, y, z);
    }
    const bool attach = luaL_optboolean(L, 6, 0) != 0;
    const bool ownFacing = luaL_optboolean(L, 7, 0) != 0;
    F(self).FollowSymbol(leader, symbol, offset, attach, ownFacing);
    return 0;
}

// Follower:SetOffset(x, y, z), in the symbol's space
int SetOffset(FollowerLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), y = CheckFloat(L, 2), z = CheckFloat(L, 3);
    F(self).SetOffset(Vector3(x, y, z));
    return 0;
}

int StopFollowing(FollowerLuaProxy& self, lua_State*) {
    F(self).StopFollowing();
    return 0;
}

const Method kMethods[] = {
    {"FollowSymbol", &FollowSymbol},
    {"SetOffset", &SetOffset},
    {"StopFollowing", &StopFollowing},
};

}  // namespace

std::span<const LuaBinderMethod<FollowerLuaProxy>> FollowerLuaProxy::Methods() { return kMethods; }
