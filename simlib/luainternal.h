#pragma once
// The pieces InstallLuaRuntimeChanges puts together; not for use outside the runtime layer.
#include <lua.hpp>

namespace luaruntime_detail {

// debug.traceback and the global _TRACEBACK.
void InstallTraceback(lua_State* L);
// collectgarbage over LuaGc.
void InstallCollectGarbage(lua_State* L);
// package.path and cpath, the searchers of require and package.loadlib.
void InstallPackage(lua_State* L);
// The io library over engine files; leaves the library table on the stack like luaopen_io.
int OpenEngineIo(lua_State* L);
// debug.getsize.
void InstallGetSize(lua_State* L);

}  // namespace luaruntime_detail
