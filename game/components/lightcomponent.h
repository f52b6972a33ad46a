#pragma once
// The Light component as the entity manager sees it: an item of the light grid while its
// entity is awake, and the values the light queries read.
#include <cstdint>

#include "simlib/component.h"

class LightComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = 0xB7134338;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Light"; }

    bool IsEnabled() const { return mEnabled; }
    // The distance beyond which the light gives nothing (its calculated radius).
    float GetCutoffDistance() const { return mCutoffDistance; }
    float GetRadius() const { return mRadius; }
    float GetIntensity() const { return mIntensity; }
    float GetFalloff() const { return mFalloff; }
    // Red in the low byte, then green, then blue.
    uint32_t GetColour() const { return mColour; }
    // Raises the program-wide maximum light radius to the cut-off distance when enabled.
    void UpdateMaxLightRadius() const;

    bool mEnabled = true;
    float mCutoffDistance = 0.0f;
    float mRadius = 1.0f;
    float mIntensity = 1.0f;
    float mFalloff = 1.0f;
    uint32_t mColour = 0xFFFFFF;
};
