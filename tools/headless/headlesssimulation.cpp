#include "tools/headless/headlesssimulation.h"

#include <unistd.h>

#include <climits>
#include <memory>

#include <lua.hpp>

#include "game/scriptbindings.h"
#include "gamelib/game.h"
#include "simlib/entitymanager.h"
#include "simlib/gameshell.h"
#include "simlib/luaruntime.h"
#include "systemlib/filesystem/workshopfilesystem.h"
#include "systemlib/fileutil.h"
#include "systemlib/orvufile.h"

namespace {

// print(...): the values as Lua's print shows them, separated by tabs, as one log line. The line
// is built on the Lua stack: tostring may raise, and its longjmp would skip the destructor of a
// native text.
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

HeadlessSimulation::HeadlessSimulation(cGame* game) : Simulation(game) {
    RegisterGameComponentPools(GetEntityManager()->GetFactory());
    RegisterGameComponentPasses(*GetEntityManager());
}

void HeadlessSimulation::RegisterScriptBindings() {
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

std::string ProgramFolder(const char* argv0) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string program = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(argv0);
    return FileUtil::GetParentPath(program);
}

bool MountDataFolder() {
    auto dataFs = std::make_unique<WorkshopFileSystem>();
    if (!OrvuFile::Mount(dataFs.get(), "DEV", false)) return false;
    dataFs.release();  // the mount list owns it now
    return true;
}

void CallRequestShutdown(Simulation& sim) {
    lua_State* L = sim.GetLuaState();
    LuaGetGlobalRaw(L, "RequestShutdown");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    sim.CallLua(0, 0);
}
