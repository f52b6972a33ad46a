/*
 * Binds script calls to the shade renderer's types and shades. Each bound function reads its
 * arguments from the Lua stack, starting at index 1, acts through the proxy's Shades(), and
 * returns how many results it pushed. The method table pairs script names with these functions,
 * and RegisterLuaGlobal puts one proxy into a script state. That proxy's destruction clears the
 * types and shades.
 */
#include "game/render/shadeluaproxy.h"

#include "simlib/luaargs.h"
#include "systemlib/assert.h"

namespace {

using Proxy = ShadeRendererLuaProxy;
using Method = LuaBinderMethod<Proxy>;

// A type's value setter: (type id, value); unknown types are ignored.
template <float ShadeRenderer::ShadeType::*Field>
int SetValue(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    const float value = CheckFloat(L, 2);
    if (ShadeRenderer::ShadeType* type = self.Shades().FindType(id)) type->*Field = value;
    return 0;
}

// The same for the leg speeds, given in seconds a leg.
template <float ShadeRenderer::ShadeType::*Field>
int SetSpeed(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    const float seconds = CheckFloat(L, 2);
    // Timers fall from 1 to 0 by dt * rate, so the rate is the inverse of the leg's length: 2
    // seconds gives 0.5.
    if (ShadeRenderer::ShadeType* type = self.Shades().FindType(id)) type->*Field = 1.0f / seconds;
    return 0;
}

// ShadeRenderer:Enable(on)
int Enable(Proxy& self, lua_State* L) {
    // By Lua's rules only nil, false or a missing argument turns it off; the number 0 counts as
    // true.
    self.Shades().Enable(lua_toboolean(L, 1) != 0);
    return 0;
}

// ShadeRenderer:Update(dt)
int Update(Proxy& self, lua_State* L) {
    self.Shades().Update(CheckFloat(L, 1));
    return 0;
}

// ShadeRenderer:CreateShadeType() -> type id
int CreateShadeType(Proxy& self, lua_State* L) {
    lua_pushnumber(L, self.Shades().CreateShadeType());
    return 1;
}

// ShadeRenderer:SetShadeTexture(type id, texture name)
int SetShadeTexture(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    // The name is resolved to a handle at once and not kept, so the texture must already be
    // loaded, or the type ends up without one.
    self.Shades().SetShadeTexture(id, luaL_checkstring(L, 2));
    return 0;
}

// ShadeRenderer:SetShadeEnabled(type id, on)
int SetShadeEnabled(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    if (ShadeRenderer::ShadeType* type = self.Shades().FindType(id)) type->enabled = lua_toboolean(L, 2) != 0;
    return 0;
}

// ShadeRenderer:SpawnShade(type id, x, z, rotation, scale) -> shade id, 4294967295 for an unknown type
int SpawnShade(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    const float x = CheckFloat(L, 2), z = CheckFloat(L, 3), rotation = CheckFloat(L, 4), scale = CheckFloat(L, 5);
    // Spawning reads the type's maxima and speeds to place each channel part-way into a leg, so
    // scripts should set them first.
    lua_pushnumber(L, self.Shades().SpawnShade(id, x, z, rotation, scale));
    return 1;
}

// ShadeRenderer:RemoveShade(type id, shade id)
int RemoveShade(Proxy& self, lua_State* L) {
    const uint32_t type = CheckBits32(L, 1), shade = CheckBits32(L, 2);
    // Shade ids count from 0 within each type, so a shade id means nothing without its type id.
    self.Shades().RemoveShade(type, shade);
    return 0;
}

using Type = ShadeRenderer::ShadeType;
const Method kMethods[] = {
    {"Enable", &Enable},
    {"Update", &Update},
    {"CreateShadeType", &CreateShadeType},
    {"SetShadeMaxRotation", &SetValue<&Type::maxRotation>},
    {"SetShadeRotationSpeed", &SetSpeed<&Type::rotationRate>},
    {"SetShadeMaxTranslation", &SetValue<&Type::maxTranslation>},
    {"SetShadeTranslationSpeed", &SetSpeed<&Type::translationRate>},
    {"SetShadeMaxScale", &SetValue<&Type::maxScale>},
    {"SetShadeScaleSpeed", &SetSpeed<&Type::scaleRate>},
    {"SetShadeStrength", &SetValue<&Type::strength>},
    {"SetShadeTexture", &SetShadeTexture},
    {"SetShadeEnabled", &SetShadeEnabled},
    {"SpawnShade", &SpawnShade},
    {"RemoveShade", &RemoveShade},
};

}  // namespace

std::span<const LuaBinderMethod<ShadeRendererLuaProxy>> ShadeRendererLuaProxy::Methods() { return kMethods; }

ShadeRendererLuaProxy::~ShadeRendererLuaProxy() {
    // The instance may already be gone when Lua collects this object; the pointer is followed only
    // while it still matches the live instance.
    if (IsValid()) mRenderer->DeleteShadeTypes();
}

void ShadeRendererLuaProxy::RegisterLuaGlobal(lua_State* L) {
    ORVU_ASSERT_TEXT(ShadeRenderer::Exists(), "ShadeRenderer not yet instantiated!");
    if (ShadeRenderer* renderer = ShadeRenderer::Get())
        RegisterLuaGlobalObject(L, new ShadeRendererLuaProxy(renderer), className);
}
