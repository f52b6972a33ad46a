#pragma once
// The Follower component: pins its entity to a symbol of a leader entity's animation (a hat, a
// held item, a light riding on it). Every post-update pass the follower's position becomes the
// symbol's world position plus an offset in the symbol's space; optionally the leader's figure
// draws the follower's (attach) and the follower keeps its own facing (ownFacing). A frame that
// does not draw the symbol hides the follower. Its state replicates at the end of its entity's
// Transform channel (followernetstate.cpp).
#include <cstdint>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/follower.h"
#include "util/hashedstring.h"

class AnimStateComponent;
class TransformComponent;
class VFXEffectComponent;
namespace RakNet {
class BitStream;
}

class FollowerComponent : public cComponent, public Follower {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Follower");

    enum : uint8_t { kFlagAttach = 0x01, kFlagOwnFacing = 0x02 };
    // Dirty bits, carried by the Transform's channel.
    enum : uint8_t {
        kDirtyLeader = 0x01,
        kDirtySymbol = 0x02,
        kDirtyFlags = 0x04,
        kDirtyOffsetX = 0x08,
        kDirtyOffsetY = 0x10,
        kDirtyOffsetZ = 0x20,
    };

    // What a channel carried for the follower, read before anything is applied.
    struct Received {
        bool leaderPresent = false;
        uint32_t leaderGUID = 0;
        bool symbolPresent = false;
        uint32_t symbolHash = 0;
        bool flagsPresent = false;
        uint8_t flags = 0;
        bool offsetPresent = false;
        Vector3 offset;
    };

    ~FollowerComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Follower"; }
    void OnAttached() override;
    // The follow step.
    void PostUpdate() override { FollowStep(); }

    void FollowSymbol(uint32_t leaderGUID, const HashedString& symbol, const Vector3& offset, bool attach,
                      bool ownFacing) override;
    void StopFollowing() { FollowSymbol(0, HashedString(), Vector3::Zero, false, false); }
    void SetOffset(const Vector3& offset);
    void UpdateFollow() override;
    bool HidesEntity() const override { return mSymbolMissing != 0; }
    // Places the entity on the leader's symbol; a step already running on this follower (a follow
    // cycle of sleeping entities) is not entered again.
    void FollowStep();
    // Takes another follower's state (a Transform copied from another entity).
    void CopyFrom(const FollowerComponent& other);
    void SetVFXEffect(VFXEffectComponent* effect) { mVisualEffect = effect; }
    // The entity's Transform goes.
    void ForgetTransform() { mTransform = nullptr; }

    uint32_t GetLeaderGUID() const { return mLeaderGUID; }
    Entity* GetLeader() const { return mLeader; }
    const HashedString& GetSymbol() const { return mSymbol; }
    const Vector3& GetOffset() const { return mOffset; }
    const Vector3& GetReceivedOffset() const { return mReceivedOffset; }
    uint8_t GetFollowFlags() const { return mFollowFlags; }

    // --- Network state (followernetstate.cpp) ---
    // Appends the follower's bits to the Transform channel; false when nothing was written.
    bool Serialize(RakNet::BitStream& out, bool full);
    // Reads the follower's bits without applying them; false (logged) on a read error.
    bool Read(RakNet::BitStream& in, Received& received) const;
    void Apply(const Received& received);
    void CommitDirty() {
        mAccumulatedDirty |= mDirty;
        mDirty = 0;
    }
    void ClearDirty() { mAccumulatedDirty = mDirty = 0; }
    uint8_t GetDirty() const { return mDirty; }
    uint8_t GetAccumulatedDirty() const { return mAccumulatedDirty; }

private:
    // The Transform, taken and told of this follower the first time it is needed.
    void TakeTransform();
    AnimStateComponent* OwnAnimState() const;
    // The AnimState node mirrors the flags while a leader is set.
    void PushNodeFlags(uint8_t flags);
    void SetFollowFlags(uint8_t flags);
    void SetLeaderGUID(uint32_t guid);
    void SetSymbolMissing(bool missing);

    HashedString mSymbol;
    Vector3 mOffset;
    Vector3 mReceivedOffset;
    uint32_t mLeaderGUID = 0;
    Entity* mLeader = nullptr;
    uint8_t mSymbolMissing = 0;
    uint8_t mFollowFlags = 0;
    uint8_t mNeedsUpdate = 0;
    bool mInFollowStep = false;
    TransformComponent* mTransform = nullptr;
    VFXEffectComponent* mVisualEffect = nullptr;
    uint8_t mAccumulatedDirty = 0;
    uint8_t mDirty = 0;
};
