#pragma once
// The Map component: the world's tile map and its drawing; its map and methods come with the world
// map. Its id is a fixed value, not the hash of its name.
#include <cstdint>

#include "simlib/component.h"

class MapComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = 0xFDF0D3A1;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Map"; }
};
