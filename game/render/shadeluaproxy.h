#pragma once
// The global script object "ShadeRenderer": the scripts' way to the canopy shades. It has no
// constructor; each script state gets one object holding the application's instance. Its methods
// come with the shades.
#include <span>

#include "game/render/shaderenderer.h"
#include "simlib/luabinder.h"

class ShadeRendererLuaProxy {
public:
    static constexpr const char* className = "ShadeRenderer";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<ShadeRendererLuaProxy>> Methods() { return {}; }

    // Registers the class and stores the object as the global "ShadeRenderer"; before the
    // application has made the instance it reports "ShadeRenderer not yet instantiated!" and
    // registers nothing.
    static void RegisterLuaGlobal(lua_State* L);

    explicit ShadeRendererLuaProxy(ShadeRenderer* renderer) : mRenderer(renderer) {}

    // False once the instance it holds is gone (a script state that outlives the application's).
    bool IsValid() const { return mRenderer && ShadeRenderer::Get() == mRenderer; }

private:
    ShadeRenderer* mRenderer;
};
