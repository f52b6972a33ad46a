#pragma once
// The Light component as the entity manager sees it: an item of the light grid while its
// entity is awake, and the values the light queries read.
#include <cstdint>

#include "simlib/component.h"
#include "simlib/lightsource.h"

class LightComponent : public cComponent, public LightSource {
public:
    static constexpr uint32_t kComponentID = 0xB7134338;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Light"; }

    bool IsEnabled() const override { return mEnabled; }
    float GetCutoffDistance() const override { return mCutoffDistance; }
    float GetRadius() const override { return mRadius; }
    float GetIntensity() const override { return mIntensity; }
    float GetFalloff() const override { return mFalloff; }
    uint32_t GetColour() const override { return mColour; }
    void UpdateMaxLightRadius() const override;

    bool mEnabled = true;
    float mCutoffDistance = 0.0f;
    float mRadius = 1.0f;
    float mIntensity = 1.0f;
    float mFalloff = 1.0f;
    uint32_t mColour = 0xFFFFFF;
};
