#pragma once
// The script class "AnimState": scripts play and queue animations, choose banks, builds and
// skins, recolour, hide, swap and light symbols, set effects and ask where symbols are through it
// (Entity:AddAnimState(), Ents[guid].AnimState). A handle whose entity is gone answers nothing.
#include <span>

#include "game/components/animstatecomponent.h"
#include "simlib/componentluaproxy.h"

class AnimStateLuaProxy : public ComponentLuaProxy {
public:
    using Component = AnimStateComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "AnimState";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<AnimStateLuaProxy>> Methods();
};
