#pragma once
// The MiniMapEntity component: an entity's icon on the minimap; its behaviour comes with the world
// map.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class MiniMapEntityComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MiniMapEntity");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MiniMapEntity"; }
};
