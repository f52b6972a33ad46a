/*
 * Adapts the light component to Lua. A call arrives through the method table, finds its component
 * through Light, reads its arguments from the Lua stack and forwards them; the returned integer
 * tells Lua how many results were pushed. No state is kept here, so the component's own rules on
 * change bits and reach apply to script calls unchanged.
 */
#include "game/components/lightluaproxy.h"

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Method = LuaBinderMethod<LightLuaProxy>;

// The pointer is not tested, so a method may run only while the proxy's component exists.
LightComponent& Light(LightLuaProxy& self) { return *ComponentOf(self); }

int PushNumber(lua_State* L, float value) {
    lua_pushnumber(L, value);
    return 1;
}

// Light:Enable(on)
int Enable(LightLuaProxy& self, lua_State* L) {
    // Self is passed as a parameter of its own, so the script's first argument is at index 1.
    Light(self).Enable(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// Light:IsEnabled() -> boolean
int IsEnabled(LightLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Light(self).IsEnabled());
    return 1;
}

// Light:SetRadius(radius)
int SetRadius(LightLuaProxy& self, lua_State* L) {
    // The reach is recalculated within the call, so GetCalculatedRadius returns the new distance
    // straight afterwards.
    Light(self).SetRadius(CheckFloat(L, 1));
    return 0;
}

// Light:GetRadius() -> radius
int GetRadius(LightLuaProxy& self, lua_State* L) { return PushNumber(L, Light(self).GetRadius()); }

// Light:GetCalculatedRadius() -> the distance at which the light falls to 0.01
int GetCalculatedRadius(LightLuaProxy& self, lua_State* L) { return PushNumber(L, Light(self).GetCutoffDistance()); }

// Light:SetFalloff(falloff)
int SetFalloff(LightLuaProxy& self, lua_State* L) {
    Light(self).SetFalloff(CheckFloat(L, 1));
    return 0;
}

// Light:GetFalloff() -> falloff
int GetFalloff(LightLuaProxy& self, lua_State* L) { return PushNumber(L, Light(self).GetFalloff()); }

// Light:SetIntensity(intensity)
int SetIntensity(LightLuaProxy& self, lua_State* L) {
    Light(self).SetIntensity(CheckFloat(L, 1));
    return 0;
}

// Light:GetIntensity() -> intensity
int GetIntensity(LightLuaProxy& self, lua_State* L) { return PushNumber(L, Light(self).GetIntensity()); }

// Light:SetColour(r, g, b), each 0..1; the alpha is full
int SetColour(LightLuaProxy& self, lua_State* L) {
    // All three channels are read before the component is touched, so the colour changes in one
    // step.
    const float r = CheckFloat(L, 1), g = CheckFloat(L, 2), b = CheckFloat(L, 3);
    Light(self).SetColour(PackedColour(r, g, b, 1.0f));
    return 0;
}

// Light:GetColour() -> r, g, b, each 0..1
int GetColour(LightLuaProxy& self, lua_State* L) {
    // A stored channel of 51 comes back as 0.2. Channels are stored in whole steps, so a script
    // may not read back exactly the fraction it set.
    const PackedColour colour = Light(self).GetPackedColour();
    lua_pushnumber(L, colour.r / 255.0f);
    lua_pushnumber(L, colour.g / 255.0f);
    lua_pushnumber(L, colour.b / 255.0f);
    return 3;
}

// Light:SetDisableOnSceneRemoval(disable)
int SetDisableOnSceneRemoval(LightLuaProxy& self, lua_State* L) {
    Light(self).SetDisableOnSceneRemoval(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// Light:GetDisableOnSceneRemoval() -> boolean
int GetDisableOnSceneRemoval(LightLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Light(self).GetDisableOnSceneRemoval());
    return 1;
}

// Light:EnableClientModulation(on)
int EnableClientModulation(LightLuaProxy& self, lua_State* L) {
    // Switching it off also marks radius, intensity, falloff and colour for sending.
    Light(self).EnableClientModulation(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// The names are those scripts call; a new method needs a row here to be reachable.
const Method kMethods[] = {
    {"Enable", &Enable},
    {"IsEnabled", &IsEnabled},
    {"SetRadius", &SetRadius},
    {"GetRadius", &GetRadius},
    {"GetCalculatedRadius", &GetCalculatedRadius},
    {"SetFalloff", &SetFalloff},
    {"GetFalloff", &GetFalloff},
    {"SetIntensity", &SetIntensity},
    {"GetIntensity", &GetIntensity},
    {"SetColour", &SetColour},
    {"GetColour", &GetColour},
    {"SetDisableOnSceneRemoval", &SetDisableOnSceneRemoval},
    {"GetDisableOnSceneRemoval", &GetDisableOnSceneRemoval},
    {"EnableClientModulation", &EnableClientModulation},
};

}  // namespace

// The span owns nothing and stays valid because the table has static lifetime.
std::span<const LuaBinderMethod<LightLuaProxy>> LightLuaProxy::Methods() { return kMethods; }
