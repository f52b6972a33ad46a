/*
 * Lets Lua scripts call the MiniMap, MiniMapEntity and MapExplorer components. Each component has
 * a table that pairs script names with free functions, and the Methods() functions at the end hand
 * these tables out. A binding typically reads its arguments, reaches the component through the
 * proxy, forwards the call and returns the number of Lua results it pushed. Several calls take
 * effect on the server only, and those that need the minimap renderer must cope with its absence.
 */
#include "game/components/minimapluaproxies.h"

#include <string>

#include "game/components/componentnetwork.h"
#include "game/components/minimaprenderer.h"
#include "simlib/luaargs.h"

namespace {

// --- MiniMap ---

using MiniMapMethod = LuaBinderMethod<MiniMapLuaProxy>;

// Dereferences without a test, so it may run only once the proxy is known to be valid. The same
// holds for MarkerOf and ExplorerOf.
MiniMapComponent& MiniMapOf(MiniMapLuaProxy& self) { return *ComponentOf(self); }
// Can be null, because the component creates its renderer only when the minimap joins the world.
// The callers test it: actions then do nothing, and most getters push no result.
MiniMapRenderer* RendererOf(MiniMapLuaProxy& self) { return MiniMapOf(self).GetRenderer(); }

// MiniMap:AddAtlas(name)
int AddAtlas(MiniMapLuaProxy& self, lua_State* L) {
    // The copy provides the terminated string that the component's const char* parameter needs;
    // CheckText yields only a view.
    const std::string name(CheckText(L, 1));
    MiniMapOf(self).AddAtlas(name.c_str());
    return 0;
}

// MiniMap:SetEffects(any, name): the first argument is not read
int SetEffects(MiniMapLuaProxy& self, lua_State* L) {
    const std::string name(CheckText(L, 2));
    MiniMapOf(self).SetEffects(name.c_str());
    return 0;
}

// MiniMap:ToggleVisibility()
int ToggleVisibility(MiniMapLuaProxy& self, lua_State*) {
    if (MiniMapRenderer* renderer = RendererOf(self)) renderer->ToggleVisibility();
    return 0;
}

// MiniMap:IsVisible() -> boolean
int IsVisible(MiniMapLuaProxy& self, lua_State* L) {
    // Without a renderer this still pushes false, so a script gets a boolean either way.
    lua_pushboolean(L, RendererOf(self) && RendererOf(self)->IsVisible());
    return 1;
}

// MiniMap:ShowArea(x, y, z, radius): server only
int ShowArea(MiniMapLuaProxy& self, lua_State* L) {
    // The numbers are checked before the server test, so a wrong argument raises the same error on
    // a client as on the server. The y at index 2 is skipped unchecked.
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3), radius = CheckFloat(L, 4);
    if (RunsOnServer(MiniMapOf(self))) MiniMapOf(self).ShowArea(x, z, radius);
    return 0;
}

// MiniMap:EnableFogOfWar(on): server only
int EnableFogOfWar(MiniMapLuaProxy& self, lua_State* L) {
    const bool on = lua_toboolean(L, 1) != 0;
    // The server test comes first; on a client, or before there is a renderer, the call has no
    // effect and raises no error.
    if (RunsOnServer(MiniMapOf(self)) && RendererOf(self)) RendererOf(self)->SetFogOfWar(on);
    return 0;
}

// MiniMap:ContinuouslyClearRevealedAreas(on)
int ContinuouslyClearRevealedAreas(MiniMapLuaProxy& self, lua_State* L) {
    MiniMapOf(self).SetContinuouslyClearRevealedAreas(lua_toboolean(L, 1) != 0);
    return 0;
}

// MiniMap:ClearRevealedAreas()
int ClearRevealedAreas(MiniMapLuaProxy& self, lua_State*) {
    MiniMapOf(self).ClearRevealedAreas();
    return 0;
}

// MiniMap:GetTextureHandle() -> number (4294967295 for none)
int GetTextureHandle(MiniMapLuaProxy& self, lua_State* L) {
    // Returning 0 results reads as nil in an assignment, which a script can tell apart from the
    // number that stands for no texture.
    if (!RendererOf(self)) return 0;
    // The cast to unsigned keeps the pushed number from being negative: a handle of -1 arrives as
    // 4294967295.
    lua_pushnumber(L, static_cast<uint32_t>(RendererOf(self)->GetMergedTexture()));
    return 1;
}

// MiniMap:RebuildLayer(any): nothing to do
int RebuildLayer(MiniMapLuaProxy&, lua_State*) { return 0; }

// MiniMap:Zoom(delta)
int Zoom(MiniMapLuaProxy& self, lua_State* L) {
    const float delta = CheckFloat(L, 1);
    if (MiniMapRenderer* renderer = RendererOf(self)) renderer->Zoom(delta);
    return 0;
}

// MiniMap:GetZoom() -> number
int GetZoom(MiniMapLuaProxy& self, lua_State* L) {
    if (!RendererOf(self)) return 0;
    lua_pushnumber(L, RendererOf(self)->GetZoom());
    return 1;
}

// MiniMap:Offset(dx, dy)
int Offset(MiniMapLuaProxy& self, lua_State* L) {
    const float dx = CheckFloat(L, 1), dy = CheckFloat(L, 2);
    if (MiniMapRenderer* renderer = RendererOf(self)) renderer->ApplyOffset(dx, dy);
    return 0;
}

// MiniMap:ResetOffset()
int ResetOffset(MiniMapLuaProxy& self, lua_State*) {
    if (MiniMapRenderer* renderer = RendererOf(self)) renderer->ResetOffset();
    return 0;
}

// MiniMap:AddRenderLayer(handle)
int AddRenderLayer(MiniMapLuaProxy& self, lua_State* L) {
    // Goes to the component's own list, so layers can be added before a renderer exists. The list
    // keeps call order, and a handle added twice is in it twice.
    MiniMapOf(self).AddRenderLayer(CheckBits32(L, 1));
    return 0;
}

// MiniMap:DrawForgottenFogOfWar(on)
int DrawForgottenFogOfWar(MiniMapLuaProxy& self, lua_State* L) {
    if (MiniMapRenderer* renderer = RendererOf(self)) renderer->SetDrawForgottenFogOfWar(lua_toboolean(L, 1) != 0);
    return 0;
}

// MiniMap:WorldPosToMapPos(x, y, z) -> x, y, z
int WorldPosToMapPos(MiniMapLuaProxy& self, lua_State* L) {
    const Vector3 point = CheckVector3(L, 1);
    if (!RendererOf(self)) return 0;
    // PushVector3 pushes the coordinates and its return value serves as the result count.
    return PushVector3(L, RendererOf(self)->WorldPosToMapPos(point));
}

// MiniMap:MapPosToWorldPos(x, y, z) -> x, y, z
int MapPosToWorldPos(MiniMapLuaProxy& self, lua_State* L) {
    const Vector3 point = CheckVector3(L, 1);
    if (!RendererOf(self)) return 0;
    return PushVector3(L, RendererOf(self)->MapPosToWorldPos(point));
}

// The strings are the names scripts call, so renaming one breaks the scripts that use it, while
// the C++ functions can be renamed freely.
const MiniMapMethod kMiniMapMethods[] = {
    {"AddAtlas", &AddAtlas},
    {"SetEffects", &SetEffects},
    {"ToggleVisibility", &ToggleVisibility},
    {"IsVisible", &IsVisible},
    {"ShowArea", &ShowArea},
    {"EnableFogOfWar", &EnableFogOfWar},
    {"ContinuouslyClearRevealedAreas", &ContinuouslyClearRevealedAreas},
    {"ClearRevealedAreas", &ClearRevealedAreas},
    {"GetTextureHandle", &GetTextureHandle},
    {"RebuildLayer", &RebuildLayer},
    {"Zoom", &Zoom},
    {"GetZoom", &GetZoom},
    {"Offset", &Offset},
    {"ResetOffset", &ResetOffset},
    {"AddRenderLayer", &AddRenderLayer},
    {"DrawForgottenFogOfWar", &DrawForgottenFogOfWar},
    {"WorldPosToMapPos", &WorldPosToMapPos},
    {"MapPosToWorldPos", &MapPosToWorldPos},
};

// --- MiniMapEntity ---

using MarkerMethod = LuaBinderMethod<MiniMapEntityLuaProxy>;

MiniMapEntityComponent& MarkerOf(MiniMapEntityLuaProxy& self) { return *ComponentOf(self); }

// MiniMapEntity:SetDrawOverFogOfWar(on)
int SetDrawOverFogOfWar(MiniMapEntityLuaProxy& self, lua_State* L) {
    // This switch, like the cache and proxy ones below, is not part of the network channel: it
    // holds only on the machine where the script runs.
    MarkerOf(self).SetDrawOverFogOfWar(lua_toboolean(L, 1) != 0);
    return 0;
}

// MiniMapEntity:SetIcon(name)
int SetIcon(MiniMapEntityLuaProxy& self, lua_State* L) {
    const std::string name(CheckText(L, 1));
    MarkerOf(self).SetIcon(name.c_str());
    return 0;
}

// MiniMapEntity:CopyIcon(other)
int CopyIcon(MiniMapEntityLuaProxy& self, lua_State* L) {
    MiniMapEntityLuaProxy* other = LuaBinder<MiniMapEntityLuaProxy>::To(L, 1);
    // An argument of another type is a script error. luaL_error does not return; the return
    // statement only satisfies the signature.
    if (!other) return luaL_error(L, "Bad argument supplied.");
    // The other marker is a plain argument, so its validity has to be tested here before it is
    // dereferenced. If its component is gone, the icon stays as it was.
    if (other->IsValid(L)) MarkerOf(self).CopyIcon(*ComponentOf(*other));
    return 0;
}

// MiniMapEntity:SetPriority(priority): the low 8 bits of its integer part
int SetPriority(MiniMapEntityLuaProxy& self, lua_State* L) {
    // Narrowing to 8 bits and then reading them as signed makes large values wrap: 200 (0xC8)
    // becomes -56, and 300 (0x12C) keeps 0x2C and becomes 44. Only -128 to 127 arrive unchanged.
    MarkerOf(self).SetPriority(static_cast<int8_t>(static_cast<uint8_t>(CheckBits32(L, 1))));
    return 0;
}

// MiniMapEntity:SetEnabled(on)
int SetEnabled(MiniMapEntityLuaProxy& self, lua_State* L) {
    // There is no server test here. A value set on a client lasts until the next update from the
    // server, since the enabled flag is the first bit of each one.
    MarkerOf(self).SetEnabled(lua_toboolean(L, 1) != 0);
    return 0;
}

// MiniMapEntity:SetCanUseCache(on)
int SetCanUseCache(MiniMapEntityLuaProxy& self, lua_State* L) {
    MarkerOf(self).SetCanUseCache(lua_toboolean(L, 1) != 0);
    return 0;
}

// MiniMapEntity:SetRestriction(tag)
int SetRestriction(MiniMapEntityLuaProxy& self, lua_State* L) {
    const std::string name(CheckText(L, 1));
    MarkerOf(self).SetRestriction(name.c_str());
    return 0;
}

// MiniMapEntity:SetIsProxy(on)
int SetIsProxy(MiniMapEntityLuaProxy& self, lua_State* L) {
    MarkerOf(self).SetIsProxy(lua_toboolean(L, 1) != 0);
    return 0;
}

// MiniMapEntity:SetIsFogRevealer(on): server only
int SetIsFogRevealer(MiniMapEntityLuaProxy& self, lua_State* L) {
    // The component's setter makes the server test itself, so none is needed here.
    MarkerOf(self).SetIsFogRevealer(lua_toboolean(L, 1) != 0);
    return 0;
}

const MarkerMethod kMarkerMethods[] = {
    {"SetDrawOverFogOfWar", &SetDrawOverFogOfWar}, {"SetIcon", &SetIcon},
    {"CopyIcon", &CopyIcon},                       {"SetPriority", &SetPriority},
    {"SetEnabled", &SetEnabled},                   {"SetCanUseCache", &SetCanUseCache},
    {"SetRestriction", &SetRestriction},           {"SetIsProxy", &SetIsProxy},
    {"SetIsFogRevealer", &SetIsFogRevealer},
};

// --- MapExplorer ---

using ExplorerMethod = LuaBinderMethod<MapExplorerLuaProxy>;

MapExplorerComponent& ExplorerOf(MapExplorerLuaProxy& self) { return *ComponentOf(self); }
// Bindings that use this test return without results on a client, so a script there sees nil
// rather than false.
bool ExplorerOnServer(MapExplorerLuaProxy& self) { return RunsOnServer(ExplorerOf(self)); }

// MapExplorer:ActivateLocalMiniMap()
int ActivateLocalMiniMap(MapExplorerLuaProxy& self, lua_State*) {
    ExplorerOf(self).ActivateLocalMiniMap();
    return 0;
}

// MapExplorer:DeactivateLocalMiniMap()
int DeactivateLocalMiniMap(MapExplorerLuaProxy& self, lua_State*) {
    ExplorerOf(self).DeactivateLocalMiniMap();
    return 0;
}

// MapExplorer:EnableUpdate(on): server only
int EnableUpdate(MapExplorerLuaProxy& self, lua_State* L) {
    if (ExplorerOnServer(self)) ExplorerOf(self).EnableUpdate(lua_toboolean(L, 1) != 0);
    return 0;
}

// MapExplorer:RevealArea(x, y, z): server only; y is not read
int RevealArea(MapExplorerLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), z = CheckFloat(L, 3);
    if (ExplorerOnServer(self)) ExplorerOf(self).RevealArea(x, z);
    return 0;
}

// MapExplorer:RecordMap() -> text
int RecordMap(MapExplorerLuaProxy& self, lua_State* L) { return PushText(L, ExplorerOf(self).RecordMap()); }

// MapExplorer:LearnRecordedMap(text) -> boolean: server only
int LearnRecordedMap(MapExplorerLuaProxy& self, lua_State* L) {
    // The view points into the Lua string itself. It stays valid because the argument remains on
    // the stack during the call, so no copy is made.
    const std::string_view text = CheckText(L, 1);
    if (!ExplorerOnServer(self)) return 0;
    lua_pushboolean(L, ExplorerOf(self).LearnRecordedMap(text));
    return 1;
}

// MapExplorer:RecordAllMaps() -> {session = text, ...} | nothing: server only
int RecordAllMaps(MapExplorerLuaProxy& self, lua_State* L) {
    if (!ExplorerOnServer(self)) return 0;
    // The component builds the table on the Lua stack and supplies the result count.
    return ExplorerOf(self).RecordAllMaps(L);
}

// MapExplorer:LearnAllMaps(table) -> boolean: server only
int LearnAllMaps(MapExplorerLuaProxy& self, lua_State* L) {
    // Checked before the server test, so passing something other than a table is an error on
    // clients too. The component is then given stack index 1 to read the table from.
    luaL_checktype(L, 1, LUA_TTABLE);
    if (!ExplorerOnServer(self)) return 0;
    lua_pushboolean(L, ExplorerOf(self).LearnAllMaps(L, 1));
    return 1;
}

// MapExplorer:IsTileVisited(x, y) -> boolean
int IsTileVisited(MapExplorerLuaProxy& self, lua_State* L) {
    const int64_t x = CheckInt64(L, 1), y = CheckInt64(L, 2);
    // The range is tested on the 64-bit values, before the casts. Otherwise -1 would turn into
    // tile 4294967295 and 4294967296 into tile 0; both now give false without asking the
    // component. Whether a tile lies on the map is not tested here.
    lua_pushboolean(L, x >= 0 && y >= 0 && x <= UINT32_MAX && y <= UINT32_MAX &&
                           ExplorerOf(self).IsTileVisited(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    return 1;
}

// MapExplorer:IsTileSeeable(x, y) -> boolean
int IsTileSeeable(MapExplorerLuaProxy& self, lua_State* L) {
    const int64_t x = CheckInt64(L, 1), y = CheckInt64(L, 2);
    // Takes the same range test as IsTileVisited, for the same reason: a coordinate must not wrap
    // to another tile.
    lua_pushboolean(L, x >= 0 && y >= 0 && x <= UINT32_MAX && y <= UINT32_MAX &&
                           ExplorerOf(self).IsTileSeeable(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    return 1;
}

// The two tile queries name kFalse as their stale result, so that they still answer with a
// boolean; the other entries leave the default.
const ExplorerMethod kExplorerMethods[] = {
    {"ActivateLocalMiniMap", &ActivateLocalMiniMap},
    {"DeactivateLocalMiniMap", &DeactivateLocalMiniMap},
    {"EnableUpdate", &EnableUpdate},
    {"RevealArea", &RevealArea},
    {"RecordMap", &RecordMap},
    {"LearnRecordedMap", &LearnRecordedMap},
    {"RecordAllMaps", &RecordAllMaps},
    {"LearnAllMaps", &LearnAllMaps},
    {"IsTileVisited", &IsTileVisited, nullptr, LuaStaleResult::kFalse},
    {"IsTileSeeable", &IsTileSeeable, nullptr, LuaStaleResult::kFalse},
};

}  // namespace

// The spans refer to constant arrays with static lifetime, so they can be kept without copying the
// entries.
std::span<const LuaBinderMethod<MiniMapLuaProxy>> MiniMapLuaProxy::Methods() { return kMiniMapMethods; }
std::span<const LuaBinderMethod<MiniMapEntityLuaProxy>> MiniMapEntityLuaProxy::Methods() { return kMarkerMethods; }
std::span<const LuaBinderMethod<MapExplorerLuaProxy>> MapExplorerLuaProxy::Methods() { return kExplorerMethods; }
