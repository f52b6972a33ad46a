#pragma once
// The global script object "ShadeRenderer": scripts define shade types, spawn, drift and remove
// canopy shades through it. It has no constructor; each script state gets one object holding the
// application's instance, and when that state closes (the object is collected) every shade type
// and shade goes with it.
#include <span>

#include "game/render/shaderenderer.h"
#include "simlib/luabinder.h"

class ShadeRendererLuaProxy {
public:
    static constexpr const char* className = "ShadeRenderer";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<ShadeRendererLuaProxy>> Methods();

    // Registers the class and stores the object as the global "ShadeRenderer"; before the
    // application has made the instance it reports "ShadeRenderer not yet instantiated!" and
    // registers nothing.
    static void RegisterLuaGlobal(lua_State* L);

    explicit ShadeRendererLuaProxy(ShadeRenderer* renderer) : mRenderer(renderer) {}
    // The collection of the script object: every type goes.
    ~ShadeRendererLuaProxy();
    ShadeRendererLuaProxy(const ShadeRendererLuaProxy&) = delete;
    ShadeRendererLuaProxy& operator=(const ShadeRendererLuaProxy&) = delete;

    // False once the instance it holds is gone (a script state that outlives the application's).
    bool IsValid() const { return mRenderer && ShadeRenderer::Get() == mRenderer; }
    ShadeRenderer& Shades() { return *mRenderer; }

private:
    ShadeRenderer* mRenderer;
};
