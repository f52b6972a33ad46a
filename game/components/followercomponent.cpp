/*
 * Keeps an entity placed on a symbol of another entity's animation. mLeaderGUID names the wanted
 * leader and mLeader is the entity it currently resolves to; the setters change the wanted state,
 * and UpdateFollow brings the link in line with it. FollowStep runs UpdateFollow first, then moves
 * the transform to the symbol's position. Changed fields are collected as bits in mDirty, while
 * mNeedsUpdate forces the link to be rebuilt.
 */
#include "game/components/followercomponent.h"

#include "game/components/animstatecomponent.h"
#include "game/components/transformcomponent.h"
#include "game/components/vfxeffectcomponent.h"
#include "game/render/animnode.h"
#include "mathlib/matrix.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

namespace {

bool Differs(float a, float b) { return !(a == b); }

AnimStateComponent* AnimStateOf(const Entity* entity) {
    return entity ? entity->GetComponent<AnimStateComponent>() : nullptr;
}

// The dirty bits of the axes of a that differ from b (a NaN axis always differs).
uint8_t OffsetBits(const Vector3& a, const Vector3& b) {
    // Offsets (1, 2, 3) and (1, 5, 3) give kDirtyOffsetY alone.
    return (Differs(a.x, b.x) ? FollowerComponent::kDirtyOffsetX : 0) |
           (Differs(a.y, b.y) ? FollowerComponent::kDirtyOffsetY : 0) |
           (Differs(a.z, b.z) ? FollowerComponent::kDirtyOffsetZ : 0);
}

}  // namespace

// The leader and the transform both refer back to this component, so both links are undone here. A
// retired leader is left alone, and the transform is released only if it still points at this
// component.
FollowerComponent::~FollowerComponent() {
    if (mLeader && !mLeader->IsRetired()) {
        AnimStateComponent* leaderAnim = AnimStateOf(mLeader);
        AnimStateComponent* own = OwnAnimState();
        if (leaderAnim && own) leaderAnim->RemoveSymbolFollower(*own);
        mLeader->RemoveFollower(this);
    }
    if (mTransform && mTransform->GetFollowerComponent() == this) mTransform->SetFollower(nullptr);
}

void FollowerComponent::OnAttached() {
    // Flags set while the entity had no animation state had no node to go to, so they are pushed
    // again here.
    if (AnimStateComponent* own = OwnAnimState(); own && mFollowFlags != 0) {
        if (mLeaderGUID != 0) PushNodeFlags(mFollowFlags);
        if (mLeader) own->RefreshNode();
    }
    mVisualEffect = mEntity->GetComponent<VFXEffectComponent>();
    if (mVisualEffect && mSymbolMissing) mVisualEffect->SetFollowing(true);
}

AnimStateComponent* FollowerComponent::OwnAnimState() const { return AnimStateOf(mEntity); }

void FollowerComponent::TakeTransform() {
    if (mTransform || !mEntity) return;
    mTransform = mEntity->GetComponent<TransformComponent>();
    if (mTransform) mTransform->SetFollower(this);
}

void FollowerComponent::PushNodeFlags(uint8_t flags) {
    if (AnimStateComponent* own = OwnAnimState()) own->GetNode()->mFollowFlags = flags;
}

void FollowerComponent::SetFollowFlags(uint8_t flags) {
    mFollowFlags = flags;
    if (mLeaderGUID != 0) PushNodeFlags(flags);
}

// A zero guid clears the node's flags but keeps mFollowFlags, so the next leader gets them back.
void FollowerComponent::SetLeaderGUID(uint32_t guid) {
    mLeaderGUID = guid;
    if (mFollowFlags != 0) PushNodeFlags(guid != 0 ? mFollowFlags : 0);
}

void FollowerComponent::SetSymbolMissing(bool missing) {
    // FollowStep calls this on every step that has a leader, so only a change is passed on to the
    // effect and the node visibility.
    if (missing == (mSymbolMissing != 0)) return;
    mSymbolMissing = missing ? 1 : 0;
    if (mVisualEffect) mVisualEffect->SetFollowing(missing);
    if (mEntity) mEntity->UpdateNodeVisibility();
}

void FollowerComponent::FollowSymbol(uint32_t leaderGUID, const HashedString& symbol, const Vector3& offset,
                                     bool attach, bool ownFacing) {
    TakeTransform();
    const uint8_t flags = (attach ? kFlagAttach : 0) | (ownFacing ? kFlagOwnFacing : 0);
    if (flags != mFollowFlags) {
        SetFollowFlags(flags);
        mDirty |= kDirtyFlags;
    }
    if (leaderGUID != mLeaderGUID) {
        SetLeaderGUID(leaderGUID);
        mDirty |= kDirtyLeader;
    }
    if (symbol.GetHash() != mSymbol.GetHash()) {
        mSymbol = symbol;
        mDirty |= kDirtySymbol;
    }
    // Must come after the leader is set, because SetOffset ignores the offset while mLeaderGUID is
    // 0.
    SetOffset(offset);
    mNeedsUpdate = 1;
    FollowStep();
}

void FollowerComponent::SetOffset(const Vector3& offset) {
    if (mLeaderGUID == 0) return;
    const uint8_t bits = OffsetBits(offset, mOffset);
    if (bits == 0) return;
    mDirty |= bits;
    mOffset = offset;
    // UpdateFollow hands the offset to AddSymbolFollower, so a new offset needs the link rebuilt,
    // which waits for the next FollowStep.
    mNeedsUpdate = 1;
}

void FollowerComponent::UpdateFollow() {
    if (!mNeedsUpdate) {
        if (mLeaderGUID == 0 && !mLeader) return;
        // A guid that found no entity leaves mLeader null, so this test fails and the lookup is
        // repeated on each later call until the leader exists.
        if (mLeaderGUID != 0 && mLeader && !mLeader->IsRetired() && mLeader->GetGUID() == mLeaderGUID) return;
    }
    AnimStateComponent* own = OwnAnimState();
    bool refresh = false;
    if (mLeader) {
        if (!mLeader->IsRetired()) {
            if (AnimStateComponent* leaderAnim = AnimStateOf(mLeader); leaderAnim && own)
                leaderAnim->RemoveSymbolFollower(*own);
            mLeader->RemoveFollower(this);
        }
        mLeader = nullptr;
        // The missing mark belonged to the old link; left set, it would outlast the leader it was
        // about.
        SetSymbolMissing(false);
        refresh = true;
    }
    if (mLeaderGUID != 0 && mEntity && mEntity->GetSimulation()) {
        cEntityManager* manager = mEntity->GetSimulation()->GetEntityManager();
        Entity* leader = manager ? manager->GetEntityByGUID(mLeaderGUID) : nullptr;
        if (leader && !leader->IsRetired()) {
            leader->AddFollower(this);
            mLeader = leader;
            if ((mFollowFlags & kFlagAttach) && own && mSymbol.GetHash() != 0) {
                if (AnimStateComponent* leaderAnim = AnimStateOf(leader))
                    leaderAnim->AddSymbolFollower(*own, mSymbol, mOffset);
                refresh = true;
            }
        }
    }
    // One refresh covers both unlinking and linking, and a follower with its own facing skips it.
    if (refresh && own && !(mFollowFlags & kFlagOwnFacing)) own->RefreshNode();
    mNeedsUpdate = 0;
}

void FollowerComponent::FollowStep() {
    // A call that arrives while a step is running, for example from within SetPosition, returns at
    // once instead of recursing.
    if (mInFollowStep || !mTransform) return;
    mInFollowStep = true;
    UpdateFollow();
    if (mLeader) {
        if (AnimStateComponent* leaderAnim = AnimStateOf(mLeader)) {
            Matrix4 placement;
            const bool found = leaderAnim->GetSymbolPosition(mSymbol, mOffset, placement);
            Vector3 p(placement[3], placement[7], placement[11]);
            // Stored in the parent's space; the symbol is in the world's.
            if (Entity* parent = mEntity->GetParent()) {
                // For a parent moved to (10, 0, 0) without rotation or scale, a symbol at world
                // (12, 0, 5) is stored as (2, 0, 5).
                const Vector4 q = parent->GetWorldInverseMatrix() * Vector4(p.x, p.y, p.z, 1.0f);
                p = Vector3(q.x / q.w, q.y / q.w, q.z / q.w);
            }
            mTransform->SetPosition(p);
            // A symbol hash of 0 means none was asked for, so a failed lookup does not count as
            // missing then.
            SetSymbolMissing(!found && mSymbol.GetHash() != 0);
        } else {
            // Nothing to sit on: hidden where it stands.
            SetSymbolMissing(true);
        }
    }
    mInFollowStep = false;
}

void FollowerComponent::CopyFrom(const FollowerComponent& other) {
    uint8_t bits = 0;
    if (other.mFollowFlags != mFollowFlags) {
        SetFollowFlags(other.mFollowFlags);
        bits |= kDirtyFlags;
    }
    if (other.mLeaderGUID != mLeaderGUID) {
        SetLeaderGUID(other.mLeaderGUID);
        bits |= kDirtyLeader;
    }
    if (other.mSymbol.GetHash() != mSymbol.GetHash()) {
        mSymbol = other.mSymbol;
        bits |= kDirtySymbol;
    }
    // Compared before mOffset is overwritten and, unlike in SetOffset, also when there is no
    // leader.
    bits |= OffsetBits(other.mOffset, mOffset);
    mOffset = other.mOffset;
    if (bits == 0) return;
    TakeTransform();
    mDirty |= bits;
    mNeedsUpdate = 1;
    FollowStep();
}
