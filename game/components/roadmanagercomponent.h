#pragma once
// The RoadManagerComponent component: the world's roads and their drawing (script class
// RoadManager); its behaviour comes with the world map. Its id is the hash of "roadmanager".
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class RoadManagerComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("roadmanager");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "RoadManagerComponent"; }
};
