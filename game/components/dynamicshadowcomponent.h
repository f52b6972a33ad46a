#pragma once
// The DynamicShadow component: the blob shadow under an entity; its drawing and methods come with
// the shadows.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class DynamicShadowComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("DynamicShadow");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "DynamicShadow"; }
};
