/*
 * Keeps a shadow's size and switch and replicates them as small updates. The setters mark changes
 * in mDirty, Serialize writes what is marked, and ClearDirty then folds the marks into
 * mAccumulatedDirty, from which a full update is made.
 */
#include "game/components/shadowcomponent.h"

#include <cmath>

#include "game/components/networkcomponent.h"
#include "mathlib/vector.h"
#include "networklib/replication/valueserializers.h"
#include "simlib/entity.h"
#include "transport/bitstream.h"

void ShadowComponent::OnAttached() {
    mCentre = mEntity->GetWorldPosition();
    mAwake = !mEntity->IsSleeping();
}

void ShadowComponent::SetSize(float width, float height) {
    if (!(width == mWidth)) mDirty |= kDirtyWidth;
    if (!(height == mHeight)) mDirty |= kDirtyHeight;
    mWidth = width;
    mHeight = height;
}

void ShadowComponent::Enable(bool enabled) {
    // A repeated call must not reach the toggle below, or it would flip the bit without a change.
    if (enabled == mEnabled) return;
    mDirty ^= kDirtyEnabled;
    mEnabled = enabled;
}

bool ShadowComponent::Serialize(RakNet::BitStream& out, bool full) {
    const uint8_t bits = full ? mDirty | mAccumulatedDirty : mDirty;
    if (bits == 0) return false;
    out.Write(mEnabled);
    // The size is left out when unchanged; Deserialize notices this by running out of bits.
    if (bits & (kDirtyWidth | kDirtyHeight))
        SerializeFloatPair(out, Vector2(mWidth, mHeight), bits & kDirtyWidth, bits & kDirtyHeight);
    return true;
}

bool ShadowComponent::Deserialize(RakNet::BitStream& in) {
    if (in.GetNumberOfUnreadBits() == 0) return true;
    bool enabled = false;
    if (!in.Read(enabled)) {
        LogComponentDeserializeError(this, "enabled");
        return false;
    }
    // Fields are set directly, not through the setters, so received values are not marked as
    // changes.
    mEnabled = enabled;
    if (in.GetNumberOfUnreadBits() == 0) return true;
    Vector2 size(mWidth, mHeight);
    if (!DeserializeFloatPair(in, size) || !std::isfinite(size.x) || !std::isfinite(size.y)) {
        LogComponentDeserializeError(this, "size");
        return false;
    }
    mWidth = size.x;
    mHeight = size.y;
    return true;
}

void ShadowComponent::ClearDirty() {
    // The switch's bit then says whether it differs from the pristine state.
    mAccumulatedDirty = (mAccumulatedDirty | (mDirty & (kDirtyWidth | kDirtyHeight))) ^ (mDirty & kDirtyEnabled);
    mDirty = 0;
}
