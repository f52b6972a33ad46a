#pragma once
// The script class "Light": scripts switch their entity's light, shape its reach and colour, and
// let clients vary it locally (Entity:AddLight(), Ents[guid].Light).
#include <span>

#include "game/components/lightcomponent.h"
#include "simlib/componentluaproxy.h"

class LightLuaProxy : public ComponentLuaProxy {
public:
    using Component = LightComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "Light";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<LightLuaProxy>> Methods();
};
