#pragma once
// The MapLayerManager component: the map's drawing layers; its behaviour comes with the world map.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class MapLayerManagerComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MapLayerManager");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MapLayerManager"; }
};
