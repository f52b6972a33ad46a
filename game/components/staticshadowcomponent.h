#pragma once
// The StaticShadow component: a blob shadow whose quad is built only when the scripts ask the
// ShadowManager to generate the static shadows (with the camera heading of that moment).
#include <cstdint>

#include "game/components/shadowcomponent.h"
#include "util/hashedstring.h"

class StaticShadowComponent : public ShadowComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("StaticShadow");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "StaticShadow"; }
};
