/*
 * Binds the shadow components to Lua. Each bound function reads its arguments from the Lua stack,
 * forwards them to the component behind the proxy and returns 0, so a script gets no result back.
 * The tables pair the script names with these functions, and each proxy class hands its own table
 * out through Methods().
 */
#include "game/components/shadowluaproxies.h"

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

// ShadowManager:SetTexture(name): a loaded texture of that name, or none
int SetTexture(ShadowManagerLuaProxy& self, lua_State* L) {
    // Index 1 is the first script argument, because the object itself arrives separately as the
    // proxy. luaL_checkstring raises a Lua error when the value is neither a string nor a number.
    ComponentOf(self)->SetTexture(luaL_checkstring(L, 1));
    return 0;
}

// ShadowManager:GenerateStaticShadows()
int GenerateStaticShadows(ShadowManagerLuaProxy& self, lua_State* L) {
    ComponentOf(self)->GenerateStaticShadows();
    return 0;
}

// StaticShadow:SetSize(width, height) and DynamicShadow:SetSize(width, height)
template <class Proxy>
int SetSize(Proxy& self, lua_State* L) {
    const float width = CheckFloat(L, 1), height = CheckFloat(L, 2);
    ComponentOf(self)->SetSize(width, height);
    return 0;
}

// DynamicShadow:Enable(on)
int Enable(DynamicShadowLuaProxy& self, lua_State* L) {
    ComponentOf(self)->Enable(luaL_checkboolean(L, 1) != 0);
    return 0;
}

const LuaBinderMethod<ShadowManagerLuaProxy> kManagerMethods[] = {
    {"SetTexture", &SetTexture},
    {"GenerateStaticShadows", &GenerateStaticShadows},
};

const LuaBinderMethod<StaticShadowLuaProxy> kStaticMethods[] = {
    {"SetSize", &SetSize<StaticShadowLuaProxy>},
};

const LuaBinderMethod<DynamicShadowLuaProxy> kDynamicMethods[] = {
    {"SetSize", &SetSize<DynamicShadowLuaProxy>},
    {"Enable", &Enable},
};

}  // namespace

// The spans refer to the constant arrays above, which live as long as the program.
std::span<const LuaBinderMethod<ShadowManagerLuaProxy>> ShadowManagerLuaProxy::Methods() { return kManagerMethods; }
std::span<const LuaBinderMethod<StaticShadowLuaProxy>> StaticShadowLuaProxy::Methods() { return kStaticMethods; }
std::span<const LuaBinderMethod<DynamicShadowLuaProxy>> DynamicShadowLuaProxy::Methods() { return kDynamicMethods; }
