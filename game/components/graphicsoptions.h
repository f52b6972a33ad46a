#pragma once
// The GraphicsOptions component: the scripts' access to the graphics options; its methods come with
// the options.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class GraphicsOptions : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("GraphicsOptions");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "GraphicsOptions"; }
};
