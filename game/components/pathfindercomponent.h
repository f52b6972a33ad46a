#pragma once
// The Pathfinder component: the world's path finding for the scripts; its behaviour comes with the
// entity components.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class PathfinderComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Pathfinder");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Pathfinder"; }
};
