#pragma once
// The script classes of the shadows: "ShadowManager" sets the shadow texture and builds the
// static shadows; "StaticShadow" and "DynamicShadow" size their entity's shadow, and the dynamic
// one switches it (Entity:AddShadowManager(), Ents[guid].DynamicShadow, ...). Like every
// component class they do nothing on a handle whose entity is gone.
#include <span>

#include "game/components/dynamicshadowcomponent.h"
#include "game/components/shadowmanagercomponent.h"
#include "game/components/staticshadowcomponent.h"
#include "simlib/componentluaproxy.h"

class ShadowManagerLuaProxy : public ComponentLuaProxy {
public:
    using Component = ShadowManagerComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "ShadowManager";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<ShadowManagerLuaProxy>> Methods();
};

class StaticShadowLuaProxy : public ComponentLuaProxy {
public:
    using Component = StaticShadowComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "StaticShadow";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<StaticShadowLuaProxy>> Methods();
};

class DynamicShadowLuaProxy : public ComponentLuaProxy {
public:
    using Component = DynamicShadowComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "DynamicShadow";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<DynamicShadowLuaProxy>> Methods();
};
