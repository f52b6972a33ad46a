/*
 * Turns a friend row into a Lua table and orders rows for the lists.
 */
#include "networklib/store/friendentry.h"

#include <lua.hpp>

void cFriendEntry::PushLuaTable(lua_State* L) const {
    // The table stays on the stack for the caller. Each value is pushed above it, so -2 names the
    // table until lua_setfield pops the value.
    lua_createtable(L, 0, 7);
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, -2, "name");
    netid.PushToLua(L);
    lua_setfield(L, -2, "netid");
    const auto flag = [L](const char* key, bool value) {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, key);
    };
    flag("myself", myself);
    flag("ingame", ingame);
    flag("mygame", mygame);
    flag("inparty", inparty);
    flag("myparty", myparty);
}

bool cFriendEntry::SortBefore(const cFriendEntry& other) const {
    if (myself != other.myself) return myself;
    if (myparty != other.myparty) return myparty;
    if (mygame != other.mygame) return mygame;
    // From here on the row with the flag unset goes first, the reverse of the tests above.
    if (ingame != other.ingame) return !ingame;
    if (inparty != other.inparty) return !inparty;
    return false;
}
