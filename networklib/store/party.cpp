#include "networklib/store/party.h"

#include <lua.hpp>

void Party::PushChatHistory(lua_State* L) const {
    lua_createtable(L, static_cast<int>(mChatHistory.size()), 0);
    int index = 0;
    for (const ChatEntry& entry : mChatHistory) {
        lua_createtable(L, 0, 3);
        entry.netid.PushToLua(L);
        lua_setfield(L, -2, "netid");
        lua_pushlstring(L, entry.name.data(), entry.name.size());
        lua_setfield(L, -2, "name");
        lua_pushlstring(L, entry.message.data(), entry.message.size());
        lua_setfield(L, -2, "message");
        lua_rawseti(L, -2, ++index);
    }
}
