#pragma once
// The blob shadow of an entity: the size of its quad on the ground and whether it is drawn. The
// ShadowManager's node draws every shadow of the simulation (game/render/shadowrenderer.h); the
// DynamicShadow and StaticShadow components differ only in when their quads are built. The server
// replicates size and switch.
//
// Beside them the shadow keeps what drawing reads of its entity, told by the entity as it
// changes: where it stands and whether it is awake.
#include <cstdint>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "simlib/shadowcaster.h"

class ShadowComponent : public cComponent, public NetworkSerializable, public ShadowCaster {
public:
    // Change bits: the switch toggles (a change and its undo cancel), the sizes are set.
    enum : uint8_t { kDirtyEnabled = 0x1, kDirtyWidth = 0x2, kDirtyHeight = 0x4 };

    NetworkSerializable* GetNetworkSerializable() override { return this; }
    void OnAttached() override;
    void OnSleep() override { mAwake = false; }
    void OnWake() override { mAwake = true; }
    void OnWorldPositionChanged(const Vector3& position) override { mCentre = position; }

    // A NaN counts as a change.
    void SetSize(float width, float height);
    void Enable(bool enabled);
    float GetWidth() const { return mWidth; }
    float GetHeight() const { return mHeight; }
    bool IsEnabled() const { return mEnabled; }
    // The entity's world position and awake state.
    const Vector3& GetCentre() const { return mCentre; }
    bool IsAwake() const { return mAwake; }

    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    void SetPristine() override { mDirty = mAccumulatedDirty = 0; }
    // What an update carries is in the dirty bits.
    bool ReportsChanges() const override { return true; }
    uint8_t GetDirty() const { return mDirty; }
    uint8_t GetAccumulatedDirty() const { return mAccumulatedDirty; }

private:
    Vector3 mCentre;
    float mWidth = 0.0f;
    float mHeight = 0.0f;
    bool mEnabled = true;
    bool mAwake = true;
    uint8_t mAccumulatedDirty = 0;
    ReportedDirtyBits<uint8_t> mDirty{this};
};
