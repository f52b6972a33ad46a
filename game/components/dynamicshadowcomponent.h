#pragma once
// The DynamicShadow component: a blob shadow whose quad follows its entity and the camera, built
// again every frame the ShadowManager's node draws.
#include <cstdint>

#include "game/components/shadowcomponent.h"
#include "util/hashedstring.h"

class DynamicShadowComponent : public ShadowComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("DynamicShadow");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "DynamicShadow"; }
};
