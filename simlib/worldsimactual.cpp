// The world-generation script object: its life with the state, the script callbacks with the
// guard against re-entry, and the helpers its method families share.
#include "simlib/worldsimactual.h"

#include <algorithm>
#include <vector>

#include "maplib/tilegroupmanager.h"
#include "simlib/component.h"
#include "simlib/luaargs.h"
#include "simlib/luahost.h"
#include "systemlib/logger.h"

// --- The object ---

std::span<const WorldSimActual::Method> WorldSimActual::Methods() {
    // Built once; its entries never move, since each method's closure holds its entry's address.
    static const std::vector<Method> table = [] {
        std::vector<Method> all;
        for (auto family : {&WorldSimGraphMethods, &WorldSimTileMethods, &WorldSimOutputMethods, &WorldSimPassMethods,
                            &WorldSimSiteMethods}) {
            std::span<const Method> methods = family();
            all.insert(all.end(), methods.begin(), methods.end());
        }
        return all;
    }();
    return table;
}

WorldSimActual* WorldSimActual::Install(lua_State* L, int tracebackRef, NetworkService* network) {
    LuaBinder<WorldSimActual>::Register(L, false);
    WorldSimActual* object = LuaBinder<WorldSimActual>::Push(L, new WorldSimActual(L, tracebackRef, network));
    lua_setglobal(L, kGlobalName);
    return object;
}

WorldSimActual::WorldSimActual(lua_State* L, int tracebackRef, NetworkService* network)
    : mMap(std::make_unique<BoostMap>(kInitialWorldSize, kInitialWorldSize)),
      mLuaState(L),
      mTracebackRef(tracebackRef),
      mResolveNoiseRef(kNoLuaRef),
      mValidateGroundTileRef(kNoLuaRef),
      mNetwork(network) {
    mMap->SetImpassableTile(GetTileGroupManager().GetDefaultImpassableTile());
}

// The grids and the graph go with their unique pointers; the save text with its buffer. The
// registry references die with the state that is closing.
WorldSimActual::~WorldSimActual() = default;

void WorldSimActual::ResetAll() {
    mMap = std::make_unique<BoostMap>(kInitialWorldSize, kInitialWorldSize);
    mMap->SetImpassableTile(GetTileGroupManager().GetDefaultImpassableTile());
}

bool WorldSimActual::GenerateVoronoiMap() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::GenerateVoronoiMap]");
    mMap->GenerateVoronoiMap(1);
    mMap->AddEmptyNodesPass();
    mMap->GenerateVoronoiMap(100);
    const bool ok = Commit();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::GenerateVoronoiMap] complete %s",
        ok ? "[success]" : "[fail]");
    return ok;
}

bool WorldSimActual::Commit() {
    // A 1 x 1 world is the scripts' request for the sites' own extent without a margin.
    const int32_t margin = mMap->GetWidth() == 1 && mMap->GetHeight() == 1 ? 0 : 20;
    const uint32_t side = std::max(static_cast<uint32_t>(mMap->GetSitesWidth(margin)),
                                   static_cast<uint32_t>(mMap->GetSitesHeight(margin)));
    mMap->SetWorldSize(side, side);
    mMap->FitSitesToWorld(1.0f, 1.0f);
    return mMap->CheckForValidCells();
}

// --- Callbacks ---

void WorldSimActual::StoreFunction(int& ref, int index, const char* refText) {
    lua_State* L = mLuaState;
    if (ref != kNoLuaRef) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ref = kNoLuaRef;
    // Another value would fail at every call of the pass: refuse it once, here.
    const bool isFunction = lua_isfunction(L, index);
    SIM_ASSERT_TEXT(isFunction, "lua_isfunction(L, 1)");
    if (!isFunction) return;
    lua_pushvalue(L, index);
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
    SIM_ASSERT_TEXT(ref != kNoLuaRef, refText);
}

void WorldSimActual::SetResolveNoiseFunction(int index) {
    StoreFunction(mResolveNoiseRef, index, "mResolveNoiseFunctionIndex != LUA_NOREF");
}

void WorldSimActual::SetValidateGroundTileFunction(int index) {
    StoreFunction(mValidateGroundTileRef, index, "mValidateGroundTileFunctionIndex != LUA_NOREF");
}

bool WorldSimActual::HasResolveNoiseFunction() const { return mResolveNoiseRef != kNoLuaRef; }
bool WorldSimActual::HasValidateGroundTileFunction() const { return mValidateGroundTileRef != kNoLuaRef; }

Tile WorldSimActual::CallTileFunction(int ref, Tile tile, const double* noise) {
    // The function may have been replaced by none from inside an earlier call.
    if (ref == kNoLuaRef) return tile;
    lua_State* L = mLuaState;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_pushnumber(L, tile);
    if (noise) lua_pushnumber(L, *noise);
    ++mCallbackDepth;
    const int status = CallLuaGuarded(L, mTracebackRef, noise ? 2 : 1, 1);
    --mCallbackDepth;
    if (status != 0) {
        LogLuaError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return tile;
    }
    const Tile result = static_cast<Tile>(ToInt64(L, -1));
    lua_pop(L, 1);
    return result;
}

Tile WorldSimActual::ResolveNoise(Tile tile, double noise) { return CallTileFunction(mResolveNoiseRef, tile, &noise); }

Tile WorldSimActual::ValidateGroundTile(Tile tile) { return CallTileFunction(mValidateGroundTileRef, tile, nullptr); }

void RefuseInsideCallback(const WorldSimActual& self, lua_State* L, const char* method) {
    if (self.IsInCallback())
        luaL_error(L, "WorldSim:%s cannot run inside a resolve-noise or validate-ground-tile function", method);
}

// --- Shared by the method families ---

std::vector<std::string> ReadNameTable(lua_State* L) {
    const int last = lua_gettop(L);
    std::vector<std::string> names;
    if (last == 0 || !lua_istable(L, last)) return names;
    lua_pushnil(L);
    while (lua_next(L, last) != 0) {
        names.push_back(LuaValueText(L, -1));
        lua_pop(L, 1);
    }
    return names;
}

void PushPointTables(lua_State* L, std::span<const Vector2> points, bool truncate) {
    for (const bool ys : {false, true}) {
        lua_createtable(L, static_cast<int>(std::min<size_t>(points.size(), INT32_MAX)), 0);
        for (size_t i = 0; i < points.size(); ++i) {
            const float v = ys ? points[i].y : points[i].x;
            lua_pushnumber(L, truncate ? std::trunc(v) : v);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    }
}
