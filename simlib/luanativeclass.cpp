/*
 * Keeps scripts from swapping the metatables of native userdata. A mark is an entry inside the
 * metatable itself, keyed by a private address. The guard, once installed over debug.setmetatable,
 * looks for that mark on both the new and the current metatable before it changes anything.
 */
#include "simlib/luanativeclass.h"

namespace {

// Its address is the mark's key: a light userdata no script can make.
const char kNativeMark = 0;

// debug.setmetatable(value, table or nil) -> boolean, refusing what would change a native
// object's class.
int GuardedSetMetatable(lua_State* L) {
    const int type = lua_type(L, 2);
    luaL_argcheck(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
    lua_settop(L, 2);
    const int valueType = lua_type(L, 1);
    if (valueType == LUA_TUSERDATA || valueType == LUA_TLIGHTUSERDATA) {
        // Either side is enough to refuse: a marked table going on, or a marked one already there.
        bool native = IsNativeMetatable(L, 2);
        if (lua_getmetatable(L, 1)) {
            native = native || IsNativeMetatable(L, -1);
            lua_pop(L, 1);
        }
        if (native) return luaL_argerror(L, 1, "the metatable of a native object cannot change");
    }
    lua_pushboolean(L, lua_setmetatable(L, 1));
    return 1;
}

}  // namespace

void MarkNativeMetatable(lua_State* L, int index) {
    // The pushes below shift relative indices, so they become absolute first: with three slots in
    // use, -1 becomes 3. Pseudo-indices such as the registry stay as they are.
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    lua_pushlightuserdata(L, const_cast<char*>(&kNativeMark));
    lua_pushboolean(L, 1);
    lua_rawset(L, index);
}

bool IsNativeMetatable(lua_State* L, int index) {
    if (!lua_istable(L, index)) return false;
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    lua_pushlightuserdata(L, const_cast<char*>(&kNativeMark));
    lua_rawget(L, index);
    const bool marked = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return marked;
}

void InstallNativeMetatableGuard(lua_State* L) {
    lua_getglobal(L, LUA_DBLIBNAME);
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, GuardedSetMetatable);
        lua_setfield(L, -2, "setmetatable");
    }
    lua_pop(L, 1);
}
