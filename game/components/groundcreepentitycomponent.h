#pragma once
// The GroundCreepEntity component: an entity that spreads ground creep around it; its behaviour
// comes with the entity components.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class GroundCreepEntityComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("GroundCreepEntity");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "GroundCreepEntity"; }
};
