#pragma once
// The GroundCreep component: the world's ground creep layer; its behaviour comes with the entity
// components. For now it counts the overlay draws the map asks of it.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class Renderer;
struct Matrix4;
struct ViewData;

class GroundCreepComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("GroundCreep");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "GroundCreep"; }

    // Draws the creep over the ground, inside the map's overlay.
    void Render(Renderer&, const Matrix4&, const ViewData&) { ++mRenders; }

    int mRenders = 0;
};
