#pragma once
// The GraphicsOptions component: the scripts' access to the graphics options
// (graphicsoptionsluaproxy.h). It has no state of its own.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class GraphicsOptions : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("GraphicsOptions");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "GraphicsOptions"; }
};
