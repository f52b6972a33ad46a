#include "simlib/worldgenstate.h"

#include <atomic>
#include <ctime>
#include <vector>

#include "maplib/minimumradius.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/noise.h"
#include "simlib/luaargs.h"
#include "simlib/luahost.h"
#include "simlib/luaruntime.h"
#include "simlib/processsettings.h"
#include "simlib/storeutilsservice.h"
#include "simlib/worldsimactual.h"
#include "systemlib/appversion.h"
#include "systemlib/logger.h"
#include "systemlib/manifestmanager.h"

namespace {

constexpr const char* kStackTraceScript = "scripts/stacktrace.lua";

double CalendarSeconds() { return static_cast<double>(std::time(nullptr)); }

std::atomic<WorldGenSeedClock> gSeedClock{&CalendarSeconds};

// perlin(x, y, z) -> noise
int Perlin(lua_State* L) {
    const double x = luaL_checknumber(L, 1);
    const double y = luaL_checknumber(L, 2);
    const double z = luaL_checknumber(L, 3);
    lua_pushnumber(L, GetPerlinNoiseOrDefault().Noise(x, y, z));
    return 1;
}

// getminimumradius(..., {x1, y1, x2, y2, ...}) -> x, y, radius; nothing unless the last
// argument is a table
int GetMinimumRadiusGlobal(lua_State* L) {
    const int last = lua_gettop(L);
    if (last == 0 || !lua_istable(L, last)) return 0;
    const BoundingCircle circle = ComputeMinimumRadius(TableValuesAsFloats(L, last));
    lua_pushnumber(L, circle.x);
    lua_pushnumber(L, circle.y);
    lua_pushnumber(L, circle.radius);
    return 3;
}

// getrealtime() -> milliseconds in whole seconds
int GetRealTimeGlobal(lua_State* L) {
    lua_pushnumber(L, GetScriptRealTime());
    return 1;
}

void SetGlobalString(lua_State* L, const char* name, const char* value) {
    lua_pushstring(L, value);
    lua_setglobal(L, name);
}

void SetGlobalBool(lua_State* L, const char* name, bool value) {
    lua_pushboolean(L, value);
    lua_setglobal(L, name);
}

int TakeTracebackRef(lua_State* L) {
    LuaGetGlobalRaw(L, "_TRACEBACK");
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace

void SetWorldGenSeedClock(WorldGenSeedClock clock) { gSeedClock.store(clock ? clock : &CalendarSeconds); }

void RegisterPerlinGlobal(lua_State* L) { lua_register(L, "perlin", Perlin); }

lua_State* CreateWorldGenLuaState(lua_Alloc alloc, void* allocData, const char* parameters, const char* modData,
                                  int& tracebackRef, NetworkService* network) {
    lua_State* L = lua_newstate(alloc, allocData);
    // The state collects only when the scripts ask, unless the alternate collector is chosen.
    if (IsAlternateGCMode())
        LuaGc(L, kLuaGcSetAutomatic, 1);
    else
        LuaGc(L, LUA_GCSTOP, 0);
    // The engine's libraries and loaders, as in the game's state; _TRACEBACK is the engine's
    // handler. This state has no debug.getsize.
    InstallLuaRuntimeChanges(L);
    lua_getglobal(L, LUA_DBLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "getsize");
    lua_pop(L, 1);
    lua_atpanic(L, &LuaPanic);

    RegisterPerlinGlobal(L);
    lua_register(L, "getminimumradius", GetMinimumRadiusGlobal);
    RegisterSharedScriptGlobalFunctions(L);
    lua_register(L, "getrealtime", GetRealTimeGlobal);

    SetGlobalString(L, "GEN_PARAMETERS", parameters ? parameters : "");
    SetGlobalString(L, "GEN_MODDATA", modData ? modData : "");
    SetGlobalString(L, "PLATFORM", AppVersion::GetPlatform());
    SetGlobalString(L, "CONFIGURATION", AppVersion::GetConfiguration());
    SetGlobalString(L, "BRANCH", AppVersion::GetBranch());
    SetGlobalBool(L, "MODS_ENABLED", AreModsEnabledBySettings());
    SetGlobalString(L, "MODS_ROOT", "../mods/");

    // The first reference stays held: a stack-trace script may replace the handler.
    tracebackRef = TakeTracebackRef(L);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_SCRIPT, "ABOUT TO INSTALL STACKTRACE");
    const int top = lua_gettop(L);
    DoLuaFile(L, kStackTraceScript, tracebackRef);
    lua_settop(L, top);
    tracebackRef = TakeTracebackRef(L);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_SCRIPT, "INSTALLED STACKTRACE");

    const double seed = gSeedClock.load()();
    lua_pushnumber(L, seed);
    lua_setglobal(L, "SEED");
    // A world made from the clock's seed can be made again only if the log names the seed.
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "World generation: SEED %.0f, parameters \"%s\"", seed,
        parameters ? parameters : "");
    SetGlobalString(L, "APP_REGION", AppVersion::GetRegion());
    SetGlobalString(L, "APP_VERSION", AppVersion::GetVersion());
    SetGlobalString(L, "APP_BUILD_DATE", AppVersion::GetBuildDate());
    SetGlobalString(L, "APP_BUILD_TIME", kAppBuildTime);
    SetGlobalBool(L, "IS_STEAM_DECK", GetStoreUtilsService().RunsOnSteamDeck());
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "WorldSim::SimThread::SimThread() complete");

    WorldSimActual::Install(L, tracebackRef, network);
    ManifestManager::RegisterLuaGlobal(L);
    TileGroupManager::RegisterLuaGlobal(L);
    RegisterBitLibrary(L);
    return L;
}
