#pragma once
// The Light component as the entity manager sees it: an item of the light grid while its
// entity is awake.
#include "simlib/component.h"

class LightComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = 0xB7134338;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Light"; }
};
