#pragma once
// The script class "ParticleEmitter": scripts configure their entity's particle emitter and
// spawn its particles (Entity:AddParticleEmitter(), Ents[guid].ParticleEmitter). Every method
// reads all its arguments before it changes anything.
#include <span>

#include "game/components/particleemittercomponent.h"
#include "simlib/componentluaproxy.h"

class ParticleEmitterLuaProxy : public ComponentLuaProxy {
public:
    using Component = ParticleEmitterComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "ParticleEmitter";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<ParticleEmitterLuaProxy>> Methods();
};
