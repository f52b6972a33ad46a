#pragma once
// The MiniMap component: the minimap texture and its drawing; its behaviour comes with the world
// map.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class MiniMapComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MiniMap");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MiniMap"; }
};
