#pragma once
// The script classes "GroundCreep" (the world's creep: queries, spawner triggers, the saved text,
// the render layer) and "GroundCreepEntity" (a creep spawner's radius) (Entity:AddGroundCreep(),
// Ents[guid].GroundCreep; Entity:AddGroundCreepEntity(), Ents[guid].GroundCreepEntity).
#include <span>

#include "game/components/groundcreepcomponent.h"
#include "game/components/groundcreepentitycomponent.h"
#include "simlib/componentluaproxy.h"

class GroundCreepLuaProxy : public ComponentLuaProxy {
public:
    using Component = GroundCreepComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "GroundCreep";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<GroundCreepLuaProxy>> Methods();
};

class GroundCreepEntityLuaProxy : public ComponentLuaProxy {
public:
    using Component = GroundCreepEntityComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "GroundCreepEntity";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<GroundCreepEntityLuaProxy>> Methods();
};
