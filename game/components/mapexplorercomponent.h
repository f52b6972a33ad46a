#pragma once
// The MapExplorer component: the parts of the map a player has seen; its behaviour comes with the
// world map.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class MapExplorerComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MapExplorer");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MapExplorer"; }
};
