#pragma once
// The LightWatcher component: tells its entity's scripts whether the entity stands in light or in
// the dark. Every tick it samples the light at the entity's position (ambient plus the enabled
// lights) and switches with hysteresis: into the light when the light reaches the light threshold,
// into the dark only when it falls to the lower dark threshold. Each switch records the simulated
// time and, where the entity is simulated (the server, or an entity without a Network component),
// pushes "enterlight" or "enterdark". The thresholds replicate, so clients run the same test.
#include <cstdint>

#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "simlib/ticktime.h"
#include "util/hashedstring.h"

class cLightWatcherComponent : public cComponent, public NetworkSerializable {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("LightWatcher");
    enum : uint8_t { kDirtyLightThresh = 0x1, kDirtyDarkThresh = 0x2, kDirtyMinLightThresh = 0x4 };

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "LightWatcher"; }
    void Update(float dt) override;
    void GetDebugString(StringBuilder& builder) override;
    NetworkSerializable* GetNetworkSerializable() override { return this; }

    bool IsInLight() const { return mInLight; }
    float GetLightValue() const { return mLightValue; }
    float GetAmbientLight() const { return mAmbientLight; }
    const TickTime& GetLastChange() const { return mLastChange; }
    float GetLightThresh() const { return mLightThresh; }
    float GetDarkThresh() const { return mDarkThresh; }
    float GetMinLightThresh() const { return mMinLightThresh; }
    void SetLightThresh(float threshold);
    void SetDarkThresh(float threshold);
    // The bound only rises.
    void SetMinLightThresh(float threshold);
    // Seconds since the last switch while in that state; 0 in the other.
    float GetTimeInLight() const { return mInLight ? SecondsSinceChange() : 0.0f; }
    float GetTimeInDark() const { return mInLight ? 0.0f : SecondsSinceChange(); }

    // --- The network channel: three optional floats, never cut ---
    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    void SetPristine() override { mDirty = mPristineDirty = 0; }
    // What an update carries is in the dirty bits.
    bool ReportsChanges() const override { return true; }
    uint8_t GetDirty() const { return mDirty; }

private:
    float SecondsSinceChange() const;

    bool mInLight = true;
    float mAmbientLight = 0.0f;
    float mLightValue = 0.0f;
    TickTime mLastChange;
    float mLightThresh = 0.1f;
    float mDarkThresh = 0.05f;
    float mMinLightThresh = 0.0f;
    uint8_t mPristineDirty = 0;
    ReportedDirtyBits<uint8_t> mDirty{this};
};
