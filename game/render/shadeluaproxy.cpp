#include "game/render/shadeluaproxy.h"

#include "systemlib/assert.h"

void ShadeRendererLuaProxy::RegisterLuaGlobal(lua_State* L) {
    ORVU_ASSERT_TEXT(ShadeRenderer::Exists(), "ShadeRenderer not yet instantiated!");
    if (ShadeRenderer* renderer = ShadeRenderer::Get())
        RegisterLuaGlobalObject(L, new ShadeRendererLuaProxy(renderer), className);
}
