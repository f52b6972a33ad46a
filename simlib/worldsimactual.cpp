// The world-generation script object: its life with the state, the script callbacks, and the
// graph-building and layout methods.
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
        for (auto family : {&WorldSimGraphMethods, &WorldSimTileMethods}) {
            std::span<const Method> methods = family();
            all.insert(all.end(), methods.begin(), methods.end());
        }
        return all;
    }();
    return table;
}

WorldSimActual* WorldSimActual::Install(lua_State* L, int tracebackRef) {
    LuaBinder<WorldSimActual>::Register(L, false);
    WorldSimActual* object = LuaBinder<WorldSimActual>::Push(L, new WorldSimActual(L, tracebackRef));
    lua_setglobal(L, kGlobalName);
    return object;
}

WorldSimActual::WorldSimActual(lua_State* L, int tracebackRef)
    : mMap(std::make_unique<BoostMap>(kInitialWorldSize, kInitialWorldSize)),
      mLuaState(L),
      mTracebackRef(tracebackRef),
      mResolveNoiseRef(kNoLuaRef) {
    mMap->SetImpassableTile(GetTileGroupManager().GetDefaultImpassableTile());
}

// The grids and the graph go with their unique pointers; the save text with its buffer. The
// registry references die with the state that is closing.
WorldSimActual::~WorldSimActual() = default;

void RefuseWhileConverting(const WorldSimActual& self, lua_State* L, const char* method) {
    if (self.IsConverting()) luaL_error(L, "WorldSim:%s cannot run while ConvertToTileMap runs", method);
}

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

void WorldSimActual::SetResolveNoiseFunction(int index) {
    lua_State* L = mLuaState;
    if (mResolveNoiseRef != kNoLuaRef) luaL_unref(L, LUA_REGISTRYINDEX, mResolveNoiseRef);
    mResolveNoiseRef = kNoLuaRef;
    // Another value would fail at every noise point of the conversion: refuse it once, here.
    const bool isFunction = lua_isfunction(L, index);
    SIM_ASSERT_TEXT(isFunction, "lua_isfunction(L, 1)");
    if (!isFunction) return;
    lua_pushvalue(L, index);
    mResolveNoiseRef = luaL_ref(L, LUA_REGISTRYINDEX);
    SIM_ASSERT_TEXT(mResolveNoiseRef != kNoLuaRef, "mResolveNoiseFunctionIndex != LUA_NOREF");
}

bool WorldSimActual::HasResolveNoiseFunction() const { return mResolveNoiseRef != kNoLuaRef; }

Tile WorldSimActual::ResolveNoise(Tile tile, double noise) {
    lua_State* L = mLuaState;
    lua_rawgeti(L, LUA_REGISTRYINDEX, mResolveNoiseRef);
    lua_pushnumber(L, tile);
    lua_pushnumber(L, noise);
    if (CallLuaGuarded(L, mTracebackRef, 2, 1) != 0) {
        LogLuaError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return tile;
    }
    const Tile result = static_cast<Tile>(ToInt64(L, -1));
    lua_pop(L, 1);
    return result;
}

// --- Graph methods ---

namespace {

using Method = WorldSimActual::Method;

MapNode* FindNode(WorldSimActual& self, lua_State* L, int index) { return self.GetMap().GetNode(ToText(L, index)); }

// SetResolveNoiseFunction(fn)
int SetResolveNoiseFunction(WorldSimActual& self, lua_State* L) {
    self.SetResolveNoiseFunction(1);
    return 0;
}

// ResetAll()
int ResetAll(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "ResetAll");
    self.ResetAll();
    return 0;
}

// AddLink(a, b), AddExternalLink(a, b)
int AddLink(WorldSimActual& self, lua_State* L) {
    const char* a = ToText(L, 1);
    const char* b = ToText(L, 2);
    self.GetMap().AddLink(a, b);
    return 0;
}

// AddChild(parent, child, tile, r, g, b, a, kind?, roadMode?)
int AddChild(WorldSimActual& self, lua_State* L) {
    const int count = lua_gettop(L);
    const char* parent = ToText(L, 1);
    const char* child = ToText(L, 2);
    const Tile tile = static_cast<Tile>(ToInt64(L, 3));
    const PackedColour colour(static_cast<float>(lua_tonumber(L, 4)), static_cast<float>(lua_tonumber(L, 5)),
                              static_cast<float>(lua_tonumber(L, 6)), static_cast<float>(lua_tonumber(L, 7)));
    int32_t type = 0;
    int32_t state = kRingInner;
    if (count >= 8) {
        const int64_t kind = ToInt64(L, 8);
        type = kind >= 1 && kind <= 7 ? static_cast<int32_t>(kind) : 0;
        state = kind == kNodeTypeBlank || kind == kNodeTypeUnpainted ? kRingBlank : kRingInner;
    }
    const int32_t roadMode = count >= 9 ? ToInt32(L, 9) : 0;
    MapNode* node = self.GetMap().AddChild(child, parent, tile, colour, type, state);
    node->roadMode = roadMode;
    return 0;
}

// ClearNodeLinks(name)
int ClearNodeLinks(WorldSimActual& self, lua_State* L) {
    self.GetMap().ClearNodeLinks(ToText(L, 1));
    return 0;
}

// SetNodeType(name, type)
int SetNodeType(WorldSimActual& self, lua_State* L) {
    const int32_t type = ToInt32(L, 2);
    if (MapNode* node = FindNode(self, L, 1)) node->type = type;
    return 0;
}

// SetSiteFlags(name, flags)
int SetSiteFlags(WorldSimActual& self, lua_State* L) {
    const int32_t flags = ToInt32(L, 2);
    if (MapNode* node = FindNode(self, L, 1)) node->siteFlags = flags;
    return 0;
}

// SetWorldSize(w, h)
int SetWorldSize(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "SetWorldSize");
    const uint32_t width = static_cast<uint32_t>(ToInt32(L, 1));
    const uint32_t height = static_cast<uint32_t>(ToInt32(L, 2));
    self.GetMap().SetWorldSize(width, height);
    return 0;
}

// GetWorldSize() -> w, h
int GetWorldSize(WorldSimActual& self, lua_State* L) {
    lua_pushnumber(L, self.GetMap().GetWidth());
    lua_pushnumber(L, self.GetMap().GetHeight());
    return 2;
}

// GenerateVoronoiMap() -> ok
int GenerateVoronoiMap(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "GenerateVoronoiMap");
    lua_pushboolean(L, self.GenerateVoronoiMap());
    return 1;
}

// WorldGen_AddNewPositions()
int AddNewPositions(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "WorldGen_AddNewPositions");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_AddNewPositions]");
    self.GetMap().AddNewPositions();
    return 0;
}

// WorldGen_InitializeNodePoints()
int InitializeNodePoints(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "WorldGen_InitializeNodePoints");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_InitializeNodePoints]");
    self.GetMap().InitializeNodePoints();
    return 0;
}

// WorldGen_VoronoiPass(n)
int VoronoiPass(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "WorldGen_VoronoiPass");
    const int32_t iterations = ToInt32(L, 1);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_VoronoiPass]");
    self.GetMap().GenerateVoronoiMap(iterations);
    return 0;
}

// WorldGen_Commit() -> ok
int Commit(WorldSimActual& self, lua_State* L) {
    RefuseWhileConverting(self, L, "WorldGen_Commit");
    const bool ok = self.Commit();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_Commit] %s",
        ok ? "worldgen success." : "woldgen failed!");
    lua_pushboolean(L, ok);
    return 1;
}

// LuaPrint(text)
int LuaPrint(WorldSimActual& self, lua_State* L) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "%s", ToText(L, 1));
    return 0;
}

// The save text: InitSaveString(), AppendSaveString(text), RemoveLastCommaSaveString(),
// GetSaveString(compressed) -> text, FinalizeSaveString()
template <int (SaveDataBuffer::*Operation)(lua_State*)>
int SaveString(WorldSimActual& self, lua_State* L) {
    return (self.GetSaveData().*Operation)(L);
}

}  // namespace

std::span<const WorldSimActual::Method> WorldSimGraphMethods() {
    static const Method methods[] = {
        {"SetResolveNoiseFunction", &SetResolveNoiseFunction},
        {"ResetAll", &ResetAll},
        {"AddExternalLink", &AddLink},
        {"AddLink", &AddLink},
        {"AddChild", &AddChild},
        {"ClearNodeLinks", &ClearNodeLinks},
        {"SetNodeType", &SetNodeType},
        {"SetSiteFlags", &SetSiteFlags},
        {"SetWorldSize", &SetWorldSize},
        {"GetWorldSize", &GetWorldSize},
        {"GenerateVoronoiMap", &GenerateVoronoiMap},
        {"WorldGen_AddNewPositions", &AddNewPositions},
        {"WorldGen_InitializeNodePoints", &InitializeNodePoints},
        {"WorldGen_VoronoiPass", &VoronoiPass},
        {"WorldGen_Commit", &Commit},
        {"LuaPrint", &LuaPrint},
        {"InitSaveString", &SaveString<&SaveDataBuffer::InitSaveString>},
        {"AppendSaveString", &SaveString<&SaveDataBuffer::AppendSaveString>},
        {"RemoveLastCommaSaveString", &SaveString<&SaveDataBuffer::RemoveLastComma>},
        {"GetSaveString", &SaveString<&SaveDataBuffer::GetSaveString>},
        {"FinalizeSaveString", &SaveString<&SaveDataBuffer::FinalizeSaveString>},
    };
    return methods;
}
