#pragma once
// The StaticShadow component: named by the scripts' StaticShadow class only: the game registers no
// pool for it, so no entity ever gets one.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class StaticShadowComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("StaticShadow");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "StaticShadow"; }
};
