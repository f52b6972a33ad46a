#include "game/gloamreachsim.h"

#include <lua.hpp>

#include "game/scriptbindings.h"
#include "simlib/entitymanager.h"
#include "simlib/luaruntime.h"

namespace {

// print(...): the values as Lua's print shows them, separated by tabs, as one line of the game's
// print. The line is built on the Lua stack: tostring may raise, and its longjmp would skip the
// destructor of a native text.
int Print(lua_State* L) {
    const int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    const int tostring = lua_gettop(L);
    int pieces = 0;
    for (int i = 1; i <= n; ++i) {
        luaL_checkstack(L, 3, "too many arguments to 'print'");
        if (i > 1) {
            lua_pushliteral(L, "\t");
            ++pieces;
        }
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_tostring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'print'");
        ++pieces;
    }
    lua_concat(L, pieces);
    static_cast<GameShell*>(lua_touserdata(L, lua_upvalueindex(1)))->Print(lua_tostring(L, -1));
    return 0;
}

int Quit(lua_State* L) {
    static_cast<Simulation*>(lua_touserdata(L, lua_upvalueindex(1)))->RequestQuit();
    return 0;
}

}  // namespace

GloamreachSim::GloamreachSim(GameShell* game) : Simulation(game) {
    RegisterGameComponentPools(GetEntityManager()->GetFactory());
    RegisterGameComponentPasses(*GetEntityManager());
}

void GloamreachSim::RegisterScriptBindings() {
    lua_State* L = GetLuaState();
    RegisterGameScriptBindings(L);
    lua_pushlightuserdata(L, &GetGame());
    lua_pushcclosure(L, &Print, 1);
    lua_setglobal(L, "print");

    LuaGetGlobalRaw(L, "RurIze");
    const bool hasScriptObject = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!hasScriptObject) {
        lua_newtable(L);
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, &Quit, 1);
        lua_setfield(L, -2, "Quit");
        lua_setglobal(L, "RurIze");
    }
}
