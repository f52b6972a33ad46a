/*
 * Exposes the layer manager to Lua: each binding checks its arguments, forwards them to the
 * component and returns how many results it pushed. Handles travel as plain Lua numbers and are
 * turned back into 32 bits on the way in.
 */
#include "game/components/maplayermanagerluaproxy.h"

#include "simlib/luaargs.h"

namespace {

using Method = LuaBinderMethod<MapLayerManagerLuaProxy>;

MapLayerManagerComponent& M(MapLayerManagerLuaProxy& self) { return *ComponentOf(self); }

// CreateRenderLayer(tileType, maskAtlas, maskTexture, noiseTexture) -> handle
int CreateRenderLayer(MapLayerManagerLuaProxy& self, lua_State* L) {
    const Tile type = static_cast<Tile>(CheckInt64(L, 1));
    // A wrong argument raises a Lua error, so all four are checked before a layer is made.
    const char* atlas = luaL_checkstring(L, 2);
    const char* mask = luaL_checkstring(L, 3);
    const char* noise = luaL_checkstring(L, 4);
    // A failed creation also returns a number, the invalid handle, and not nil.
    lua_pushnumber(L, M(self).CreateRenderLayer(type, atlas, mask, noise));
    return 1;
}

// ReleaseRenderLayer(handle)
int ReleaseRenderLayer(MapLayerManagerLuaProxy& self, lua_State* L) {
    M(self).ReleaseRenderLayer(CheckBits32(L, 1));
    return 0;
}

// SetPrimaryColor / SetSecondaryColor / SetSecondaryColorDusk / SetMinimapColor(handle, r, g, b, a)
template <int Slot>
int SetColor(MapLayerManagerLuaProxy& self, lua_State* L) {
    // All four channels are required, alpha included. The slot is fixed at compile time, so one
    // body serves four script names.
    const ResourceHandle handle = CheckBits32(L, 1);
    const float r = static_cast<float>(luaL_checknumber(L, 2)), g = static_cast<float>(luaL_checknumber(L, 3));
    const float b = static_cast<float>(luaL_checknumber(L, 4)), a = static_cast<float>(luaL_checknumber(L, 5));
    M(self).SetColor(handle, Slot, r, g, b, a);
    return 0;
}

// SetSampleStyle(style): 0 edge style, 1 corner style, for layers created afterwards
int SetSampleStyle(MapLayerManagerLuaProxy& self, lua_State* L) {
    M(self).SetSampleStyle(CheckInt32(L, 1));
    return 0;
}

// The slot numbers bind script names to the layer's colour slots, so changing one redirects that
// colour.
constexpr Method kMethods[] = {
    {"CreateRenderLayer", &CreateRenderLayer}, {"ReleaseRenderLayer", &ReleaseRenderLayer},
    {"SetPrimaryColor", &SetColor<0>},         {"SetSecondaryColor", &SetColor<1>},
    {"SetSecondaryColorDusk", &SetColor<2>},   {"SetMinimapColor", &SetColor<3>},
    {"SetSampleStyle", &SetSampleStyle},
};

}  // namespace

// The span points into the static table, so it stays valid after the call.
std::span<const LuaBinderMethod<MapLayerManagerLuaProxy>> MapLayerManagerLuaProxy::Methods() { return kMethods; }
