#pragma once
// The ParticleEmitter component: an entity's particle emitter; its emitter and methods come with
// the particles.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class ParticleEmitterComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ParticleEmitter");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ParticleEmitter"; }
};
