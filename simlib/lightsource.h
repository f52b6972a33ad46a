#pragma once
// What the entity manager's light grid and light queries ask of a Light component.
#include <cstdint>

class LightSource {
public:
    virtual ~LightSource() = default;
    virtual bool IsEnabled() const = 0;
    // The distance beyond which the light gives nothing (its calculated radius).
    virtual float GetCutoffDistance() const = 0;
    virtual float GetRadius() const = 0;
    virtual float GetIntensity() const = 0;
    virtual float GetFalloff() const = 0;
    // Red in the low byte, then green, then blue.
    virtual uint32_t GetColour() const = 0;
    // Raises the program-wide maximum light radius to the cut-off distance when enabled.
    virtual void UpdateMaxLightRadius() const = 0;
};
