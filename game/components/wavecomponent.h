#pragma once
// The WaveComponent component: the shore waves drawn over the ocean; its behaviour comes with the
// world map.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class WaveComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("WaveComponent");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "WaveComponent"; }
};
