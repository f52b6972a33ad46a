#pragma once
// The GroundCreep component: the world's ground creep layer; its behaviour comes with the entity
// components.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class GroundCreepComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("GroundCreep");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "GroundCreep"; }
};
