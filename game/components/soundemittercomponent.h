#pragma once
// The SoundEmitter component: plays the entity's sound events at its position; its sound methods
// come with the sound system.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class cSoundEmitterComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("SoundEmitter");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "SoundEmitter"; }
};
