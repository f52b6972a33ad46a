#pragma once
// The script class "PhysicsWaker": a moving entity keeps the bodies it may reach in the physics
// world (Entity:AddPhysicsWaker(), Ents[guid].PhysicsWaker; add Physics first).
#include <span>

#include "game/components/physicswakercomponent.h"
#include "simlib/componentluaproxy.h"

class PhysicsWakerLuaProxy : public ComponentLuaProxy {
public:
    using Component = PhysicsWakerComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "PhysicsWaker";
    static std::span<const LuaBinderMethod<PhysicsWakerLuaProxy>> Methods();
};
