#pragma once
// The MiniMapEntity component: marks its entity for the minimap. It holds the icon (an atlas
// element name), its drawing priority and an optional restriction tag that a player must carry to
// see it, and the switches that steer how the local map explorer remembers and shows it. An entity
// can also reveal the fog of war around itself, as the player does.
//
// Icon, priority, restriction, enabled and fog revealer replicate in a channel of at most 76 bits:
//   enabled (1) · icon present (1) [hash 32] · priority present (1) [8] · fog revealer (1)
//   [restriction hash 32]
// The writer cuts the stream back after the last field that changed; the restriction has no
// presence bit and is there exactly when the stream goes on after the fog-revealer bit.
#include <cstdint>

#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "util/hashedstring.h"

class MiniMapRenderer;

class MiniMapEntityComponent : public cComponent, public NetworkSerializable {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MiniMapEntity");
    // Change bits. Enabled and fog revealer toggle (two changes cancel out); the others are set.
    enum : uint8_t {
        kChangedEnabled = 0x01,
        kChangedFogRevealer = 0x02,
        kChangedIcon = 0x04,
        kChangedPriority = 0x08,
        kChangedRestriction = 0x10,
    };

    ~MiniMapEntityComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MiniMapEntity"; }
    NetworkSerializable* GetNetworkSerializable() override { return this; }

    void SetPriority(int8_t priority);
    void SetIcon(const char* name);
    void CopyIcon(const MiniMapEntityComponent& other);
    void SetEnabled(bool enabled);
    void SetRestriction(const char* name);
    // Server only: a client takes the flag from its server.
    void SetIsFogRevealer(bool revealer);
    // The minimap renderer goes: the flag is cleared without calling it back.
    void ForgetFogRevealer() { mIsFogRevealer = false; }
    void SetDrawOverFogOfWar(bool over) { mDrawOverFogOfWar = over; }
    void SetCanUseCache(bool can) { mCanUseCache = can; }
    void SetIsProxy(bool proxy) { mIsProxy = proxy; }

    int8_t GetPriority() const { return mPriority; }
    const HashedString& GetIcon() const { return mIcon; }
    const HashedString& GetRestriction() const { return mRestriction; }
    bool IsEnabled() const { return mEnabled; }
    bool IsFogRevealer() const { return mIsFogRevealer; }
    bool DrawsOverFogOfWar() const { return mDrawOverFogOfWar; }
    bool CanUseCache() const { return mCanUseCache; }
    bool IsProxy() const { return mIsProxy; }
    uint8_t GetDirtyMask() const { return mDirtyMask; }
    // What an update carries is in the dirty bits.
    bool ReportsChanges() const override { return true; }
    uint8_t GetSentMask() const { return mSentMask; }

    // --- The network channel ---
    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    void SetPristine() override;

private:
    // Registers or unregisters this entity with the minimap renderer, when there is one.
    void UpdateFogRevealer();
    MiniMapRenderer* FindMiniMapRenderer() const;

    int8_t mPriority = 0;
    HashedString mIcon;
    bool mEnabled = true;
    uint8_t mSentMask = 0;
    ReportedDirtyBits<uint8_t> mDirtyMask{this};
    bool mDrawOverFogOfWar = false;
    bool mCanUseCache = true;
    bool mIsProxy = false;
    bool mIsFogRevealer = false;
    HashedString mRestriction;
};
