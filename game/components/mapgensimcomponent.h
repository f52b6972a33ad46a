#pragma once
// The MapGenSim component: the world generator's layout state for the scripts; its methods come
// with world generation.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class MapGenSimComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MapGenSim");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MapGenSim"; }
};
