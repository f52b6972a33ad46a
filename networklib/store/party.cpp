/*
 * Turns the party's chat lines into Lua tables; both methods leave one new table on the stack.
 */
#include "networklib/store/party.h"

#include <lua.hpp>

void Party::ChatEntry::PushToLua(lua_State* L) const {
    lua_createtable(L, 0, 3);
    netid.PushToLua(L);
    lua_setfield(L, -2, "netid");
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, -2, "name");
    lua_pushlstring(L, message.data(), message.size());
    lua_setfield(L, -2, "message");
}

void Party::PushChatHistory(lua_State* L) const {
    lua_createtable(L, static_cast<int>(mChatHistory.size()), 0);
    int index = 0;
    for (const ChatEntry& entry : mChatHistory) {
        entry.PushToLua(L);
        // The index is raised before use, so the first line lands at 1. The call pops the entry,
        // which puts the list back on top.
        lua_rawseti(L, -2, ++index);
    }
}
