/*
 * Keeps an entity's minimap marker data, tracks which fields changed and replicates them. The
 * setters here note changes in mDirtyMask, Serialize writes from it, and ClearDirty then folds it
 * into mSentMask. A full write uses both masks, so a receiver with no earlier updates still gets
 * what differs from the baseline. Deserialize reads the fields in the same order and sets no
 * change bits. The fog flag is also passed on to the minimap renderer, which is given this
 * object's pointer.
 */
#include "game/components/minimapentitycomponent.h"

#include "game/components/componentnetwork.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimaprenderer.h"
#include "game/components/networkcomponent.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"

MiniMapEntityComponent::~MiniMapEntityComponent() {
    if (mIsFogRevealer) {
        // Cleared first so that UpdateFogRevealer takes its remove branch; otherwise it would
        // register an object that is being destroyed.
        mIsFogRevealer = false;
        UpdateFogRevealer();
    }
}

void MiniMapEntityComponent::SetPriority(int8_t priority) {
    if (priority == mPriority) return;
    mDirtyMask |= kChangedPriority;
    mPriority = priority;
}

void MiniMapEntityComponent::SetIcon(const char* name) {
    HashedString icon;
    icon.InitRegistered(name);
    if (icon == mIcon) return;
    mDirtyMask |= kChangedIcon;
    mIcon = icon;
}

void MiniMapEntityComponent::CopyIcon(const MiniMapEntityComponent& other) {
    if (other.mIcon == mIcon) return;
    mIcon = other.mIcon;
    mDirtyMask |= kChangedIcon;
}

void MiniMapEntityComponent::SetEnabled(bool enabled) {
    if (enabled == mEnabled) return;
    // Disabling and enabling again before ClearDirty flips bit 0x01 twice, so nothing is left to
    // send.
    mDirtyMask ^= kChangedEnabled;
    mEnabled = enabled;
}

void MiniMapEntityComponent::SetRestriction(const char* name) {
    HashedString restriction;
    restriction.InitRegistered(name);
    if (restriction == mRestriction) return;
    mDirtyMask |= kChangedRestriction;
    mRestriction = restriction;
}

void MiniMapEntityComponent::SetIsFogRevealer(bool revealer) {
    if (!RunsOnServer(*this) || revealer == mIsFogRevealer) return;
    mDirtyMask ^= kChangedFogRevealer;
    mIsFogRevealer = revealer;
    UpdateFogRevealer();
}

MiniMapRenderer* MiniMapEntityComponent::FindMiniMapRenderer() const {
    const Entity* entity = GetEntity();
    const Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    MiniMapComponent* minimap = FirstMiniMap(sim ? sim->GetEntityManager() : nullptr);
    return minimap ? minimap->GetRenderer() : nullptr;
}

void MiniMapEntityComponent::UpdateFogRevealer() {
    MiniMapRenderer* renderer = FindMiniMapRenderer();
    if (!renderer) return;
    if (mIsFogRevealer)
        renderer->AddFogRevealer(this);
    else
        renderer->RemoveFogRevealer(this);
}

bool MiniMapEntityComponent::Serialize(RakNet::BitStream& out, bool full) {
    const uint8_t changed = full ? (mDirtyMask | mSentMask) : mDirtyMask;
    if (changed == 0) return false;
    out.Write(mEnabled);
    // Marks the end of the last changed field; what is written after it gets cut off below. A
    // priority change alone leaves 1 + 1 + 1 + 8 = 11 bits, an enabled change alone 1 bit.
    RakNet::BitSize_t keep = out.GetWriteOffset();
    out.Write((changed & kChangedIcon) != 0);
    if (changed & kChangedIcon) {
        out.Write(mIcon.GetHash());
        keep = out.GetWriteOffset();
    }
    out.Write((changed & kChangedPriority) != 0);
    if (changed & kChangedPriority) {
        out.Write(mPriority);
        keep = out.GetWriteOffset();
    }
    out.Write(mIsFogRevealer);
    if (changed & kChangedFogRevealer) keep = out.GetWriteOffset();
    if (changed & kChangedRestriction) {
        out.Write(mRestriction.GetHash());
        return true;
    }
    out.SetWriteOffset(keep);
    return true;
}

bool MiniMapEntityComponent::Deserialize(RakNet::BitStream& in) {
    auto atEnd = [&] { return in.GetNumberOfUnreadBits() == 0; };
    // Running out of bits between two fields is a normal end: the fields not reached keep their
    // values.
    if (atEnd()) return true;
    in.Read(mEnabled);
    if (atEnd()) return true;
    bool present = false;
    in.Read(present);
    if (present) {
        uint32_t hash = 0;
        if (!in.Read(hash)) {
            LogComponentDeserializeError(this, "icon");
            return false;
        }
        mIcon = HashedString::FromHash(hash);
    }
    if (atEnd()) return true;
    bool ok = true;
    in.Read(present);
    if (present && !in.Read(mPriority)) {
        // The other fields may still follow: a damaged priority does not end the channel.
        LogComponentDeserializeError(this, "priority");
        ok = false;
    }
    if (atEnd()) return ok;
    bool revealer = false;
    in.Read(revealer);
    // The flag has no presence bit, so it also arrives unchanged ahead of a restriction; only a
    // real change goes to the renderer.
    if (revealer != mIsFogRevealer) {
        mIsFogRevealer = revealer;
        UpdateFogRevealer();
    }
    if (atEnd()) return ok;
    uint32_t hash = 0;
    if (!in.Read(hash)) {
        LogComponentDeserializeError(this, "restriction");
        return false;
    }
    mRestriction = HashedString::FromHash(hash);
    return ok;
}

void MiniMapEntityComponent::ClearDirty() {
    // Set bits accumulate and toggle bits cancel: sent 0x01 with dirty 0x05 gives 0x05 ^ 0x01 =
    // 0x04, so an enabled flag back at its baseline drops out while the icon stays.
    mSentMask = static_cast<uint8_t>((mSentMask | (mDirtyMask & 0xFC)) ^ (mDirtyMask & 0x03));
    mDirtyMask = 0;
}

// The current values become the baseline that later full writes leave out. Only the fog revealer
// bit survives, so that flag is still sent.
void MiniMapEntityComponent::SetPristine() {
    mSentMask &= kChangedFogRevealer;
    mDirtyMask &= kChangedFogRevealer;
}
