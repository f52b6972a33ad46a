#include "tools/headless/headlesssimulation.h"

#include <unistd.h>

#include <climits>
#include <memory>

#include <lua.hpp>

#include "simlib/luaruntime.h"
#include "systemlib/fileutil.h"

std::string ProgramFolder(const char* argv0) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string program = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(argv0);
    return FileUtil::GetParentPath(program);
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
