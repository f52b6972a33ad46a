#pragma once
// The Light component: makes its entity a point light. The light buffer draws it, the light
// sampling adds it up at a point (LightWatcher, RurIze:GetLightAtPoint) and the entity manager
// files it in the light grid while its entity is awake. The calculated radius (mCutoffDistance) is
// where the attenuation falls to 0.01; the largest one of the enabled awake lights is the
// program-wide maximum that bounds every light search, kept here as lights grow, wake and enable,
// and recomputed by the entity manager when the light holding it shrinks, sleeps or is disabled.
//
// The server replicates it. While client modulation is on the server's radius, intensity, falloff
// and colour stay unsent, so the client's scripts may vary them locally.
#include <cstdint>

#include "mathlib/colour.h"
#include "simlib/component.h"
#include "simlib/lightsource.h"
#include "simlib/networkserializable.h"

class LightComponent : public cComponent, public LightSource, public NetworkSerializable {
public:
    // Not the hash of "Light".
    static constexpr uint32_t kComponentID = 0xB7134338;
    // On the entity while the light is enabled.
    static constexpr uint32_t kLightTag = 0x249C60F1;
    // Change bits; the first two and the last toggle, so a change and its undo cancel.
    enum : uint8_t {
        kDirtyEnabled = 0x01,
        kDirtyClientModulation = 0x02,
        kDirtyRadius = 0x04,
        kDirtyIntensity = 0x08,
        kDirtyFalloff = 0x10,
        kDirtyColour = 0x20,
        kDirtyDisableOnSceneRemoval = 0x40,
    };

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Light"; }
    void GetDebugString(StringBuilder& builder) override;
    void OnAttached() override;
    void OnSleep() override;
    void OnWake() override;
    NetworkSerializable* GetNetworkSerializable() override { return this; }

    // --- What the light grid and the sampling read ---
    bool IsEnabled() const override { return mEnabled; }
    float GetCutoffDistance() const override { return mCutoffDistance; }
    float GetRadius() const override { return mRadius; }
    float GetIntensity() const override { return mIntensity; }
    float GetFalloff() const override { return mFalloff; }
    uint32_t GetColour() const override { return mColour.ToUInt32(); }
    // Raises the program-wide maximum to the calculated radius when enabled.
    void UpdateMaxLightRadius() const override;

    // --- Setters of the scripts ---
    void Enable(bool enabled);
    void SetRadius(float radius);
    void SetIntensity(float intensity);
    void SetFalloff(float falloff);
    void SetColour(PackedColour colour);
    void SetDisableOnSceneRemoval(bool disable);
    void EnableClientModulation(bool enable);
    bool GetDisableOnSceneRemoval() const { return mDisableOnSceneRemoval; }
    bool IsClientModulated() const { return mClientModulation; }
    PackedColour GetPackedColour() const { return mColour; }

    // R x (ln 0.01 / ln I) ^ (-ln I / F) in single precision: the distance at which I ^ ((d / R) ^
    // (-F / ln I)) reaches 0.01. A value that is no finite number (an intensity above 1 or at most
    // 0, a falloff of 0) is 0: such a light reaches only its own point.
    static float CalculateRadius(float radius, float intensity, float falloff);
    // Stores the calculated radius and keeps the maximum (enabled and awake lights only).
    void Recalculate();

    // --- The network channel ---
    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    void SetPristine() override { mDirty = mPristineDirty = 0; }
    // What an update carries is in the dirty bits.
    bool ReportsChanges() const override { return true; }
    uint8_t GetDirty() const { return mDirty; }
    uint8_t GetPristineDirty() const { return mPristineDirty; }

    // The calculated radius.
    float mCutoffDistance = 1.0f;
    float mFalloff = 1.0f;
    float mIntensity = 1.0f;
    float mRadius = 1.0f;
    PackedColour mColour = PackedColour::FromUInt32(0xFF000000u);
    bool mEnabled = true;

private:
    bool IsAwake() const;
    // The value setters' shared tail: the change bit unless modulated, then Recalculate.
    void ValueChanged(uint8_t bit);

    bool mDisableOnSceneRemoval = true;
    bool mClientModulation = false;
    uint8_t mPristineDirty = 0;
    ReportedDirtyBits<uint8_t> mDirty{this};
};
