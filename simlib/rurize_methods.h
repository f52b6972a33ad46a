#pragma once
// The method families of RurIze, one function per file. SimLuaProxy::Methods lists them in
// kFamilies (simlib/rurize.cpp); a new family is declared here and added there.
#include <span>
#include <vector>

#include "mathlib/vector.h"
#include "simlib/rurize.h"

using RurIzeMethods = std::span<const SimLuaProxy::Method>;

// Simulation control, application state (simlib/rurize.cpp).
RurIzeMethods RurIzeSimulationMethods();
// Entities, tag queries, picking and prefabs (simlib/rurize_entities.cpp).
RurIzeMethods RurIzeEntityMethods();
// Mods and workshop (simlib/rurize_mods.cpp).
RurIzeMethods RurIzeModMethods();
// Web queries, metrics, message of the day and store identity (simlib/rurize_web.cpp).
RurIzeMethods RurIzeWebMethods();
// Camera, rendering and fonts (simlib/rurize_render.cpp).
RurIzeMethods RurIzeRenderMethods();
// Debugging, profiling and memory (simlib/rurize_debug.cpp).
RurIzeMethods RurIzeDebugMethods();
// Sound and input (simlib/rurize_sound.cpp).
RurIzeMethods RurIzeSoundMethods();
// Persistent data strings, the save text, save slots and storage folders (simlib/rurize_storage.cpp).
RurIzeMethods RurIzeStorageMethods();
// Settings, files, the file-existence checker and the Drosk files (simlib/rurize_settings.cpp).
RurIzeMethods RurIzeSettingsMethods();
// The dedicated server's table made from the client's (simlib/rurize_server.cpp): the client's
// order, without the client-only methods, the server's answers in place, its own method last.
std::vector<SimLuaProxy::Method> RurIzeServerTable(RurIzeMethods client);

// The simulation the object serves (every method runs with one).
inline Simulation& Sim(SimLuaProxy& self) { return *self.GetSimulation(); }

// Two or three number arguments, from index first on, as a vector (the standard argument errors).
// Braces: the arguments are checked in order, so the first bad one is the one reported.
inline Vector2 CheckLuaVector2(lua_State* L, int first) {
    return Vector2{static_cast<float>(luaL_checknumber(L, first)), static_cast<float>(luaL_checknumber(L, first + 1))};
}
inline Vector3 CheckLuaVector3(lua_State* L, int first) {
    return Vector3{static_cast<float>(luaL_checknumber(L, first)), static_cast<float>(luaL_checknumber(L, first + 1)),
                   static_cast<float>(luaL_checknumber(L, first + 2))};
}
