#include "networklib/messages/metricsuser.h"

#include <cmath>
#include <lua.hpp>

#include "transport/bitstream.h"

namespace {

// The field of the table on top of the stack, truncated toward zero, its low 32 bits; the default
// when it is absent or not a number (a number outside 64 bits saturates first).
uint32_t ReadField(lua_State* L, const char* key, uint32_t fallback) {
    lua_getfield(L, -1, key);
    uint32_t value = fallback;
    if (lua_type(L, -1) == LUA_TNUMBER) {
        const double number = std::trunc(lua_tonumber(L, -1));
        int64_t whole = 0;
        if (number >= 9223372036854775807.0)
            whole = INT64_MAX;
        else if (number <= -9223372036854775808.0)
            whole = INT64_MIN;
        else if (!std::isnan(number))
            whole = static_cast<int64_t>(number);
        value = static_cast<uint32_t>(static_cast<uint64_t>(whole));
    }
    lua_pop(L, 1);
    return value;
}

}  // namespace

void MetricsUser::PushLuaTable(lua_State* L) const {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, mPlayInstance);
    lua_setfield(L, -2, "play_instance");
    lua_pushnumber(L, mInstallId);
    lua_setfield(L, -2, "install_id");
}

bool MetricsUser::ReadFromLua(lua_State* L) {
    if (!lua_istable(L, -1)) return false;
    mPlayInstance = static_cast<int32_t>(ReadField(L, "play_instance", static_cast<uint32_t>(-1)));
    mInstallId = ReadField(L, "install_id", 0);
    return true;
}

void MetricsUser::Serialize(RakNet::BitStream& out) const {
    out.Write(mPlayInstance);
    out.Write(mInstallId);
}

bool MetricsUser::Deserialize(RakNet::BitStream& in) { return in.Read(mPlayInstance) && in.Read(mInstallId); }
