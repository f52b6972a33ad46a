#pragma once
// The ShadowManager component: the settings of the entities' dynamic shadows; its methods come with
// the shadows.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class ShadowManagerComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ShadowManager");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ShadowManager"; }
};
