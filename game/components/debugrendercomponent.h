#pragma once
// The DebugRenderComponent component: lines and texts the scripts draw for debugging (script class
// DebugRender); its methods come with debug rendering.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class DebugRenderComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("DebugRenderComponent");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "DebugRenderComponent"; }
};
