#pragma once
// The script class "Physics": scripts shape an entity's body, steer it with a motor velocity,
// filter its collisions, teleport it and ask for its contacts (Entity:AddPhysics(),
// Ents[guid].Physics).
#include <span>

#include "game/components/physicscomponent.h"
#include "simlib/componentluaproxy.h"

class PhysicsLuaProxy : public ComponentLuaProxy {
public:
    using Component = PhysicsComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "Physics";
    static std::span<const LuaBinderMethod<PhysicsLuaProxy>> Methods();
};
