#pragma once
// The LightWatcher component: tells its entity's scripts when the light at its position crosses
// their thresholds; its behaviour comes with the entity components.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class cLightWatcherComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("LightWatcher");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "LightWatcher"; }
};
