#pragma once
// The VFXEffect component: an entity's visual effects; its emitters and methods come with the
// particles.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class VFXEffectComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("VFXEffect");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "VFXEffect"; }

    // The entity's Follower lost (true) or found again (false) its leader's symbol.
    void SetFollowing(bool symbolMissing) { mSymbolMissing = symbolMissing; }
    bool IsSymbolMissing() const { return mSymbolMissing; }

private:
    bool mSymbolMissing = false;
};
