// The io library over engine files.
#include "simlib/luainternal.h"

namespace luaruntime_detail {

int OpenEngineIo(lua_State* L) {
    // Replaces whatever io library a host opened before.
    lua_getglobal(L, LUA_LOADLIBNAME);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            lua_setfield(L, -2, LUA_IOLIBNAME);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setglobal(L, LUA_IOLIBNAME);
    static const luaL_Reg kFunctions[] = {{nullptr, nullptr}};
    luaL_register(L, LUA_IOLIBNAME, kFunctions);
    return 1;
}

}  // namespace luaruntime_detail
