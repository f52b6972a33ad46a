#pragma once
// The world-generation thread's Lua state: the same runtime and sandbox as the game's state,
// with the world-generation globals (GEN_PARAMETERS, GEN_MODDATA, SEED, getminimumradius,
// getrealtime, the WorldSim object, the shared TileGroupManager) and none of the simulation's
// objects. Built on the caller's thread; used afterwards only by the thread that runs it.
#include <lua.hpp>

// The clock behind SEED: seconds since 1970. Tools and tests pin a run's seed with their own
// clock; null restores the calendar clock. Process-wide; set it while no state is being built.
using WorldGenSeedClock = double (*)();
void SetWorldGenSeedClock(WorldGenSeedClock clock);

class NetworkService;

// Creates and fills the state with the given allocation function. tracebackRef receives the
// registry reference of the error handler every guarded call on the state uses. network is the
// game's network manager for WorldSim:GenerateSessionIdentifier, or none.
lua_State* CreateWorldGenLuaState(lua_Alloc alloc, void* allocData, const char* parameters, const char* modData,
                                  int& tracebackRef, NetworkService* network = nullptr);

// perlin(x, y, z): the shared noise at the point. Both the game's and the world-generation
// state have it.
void RegisterPerlinGlobal(lua_State* L);
