/*
 * Sends a creep spawner's radius as a single float while its change flags call for it, and on
 * receipt stores it, asking for a new seed only when the value differs.
 */
#include "game/components/groundcreepentitycomponent.h"

#include <cmath>

#include "game/components/networkcomponent.h"
#include "transport/bitstream.h"

bool GroundCreepEntityComponent::Serialize(RakNet::BitStream& out, bool full) {
    // After ClearDirty a delta writes nothing, but a full write still goes out until SetPristine.
    if ((mFlags & (full ? kChangedSinceSent | kSetSincePristine : kChangedSinceSent)) == 0) return false;
    out.Write(mRadius);
    return true;
}

bool GroundCreepEntityComponent::Deserialize(RakNet::BitStream& in) {
    // An empty payload keeps the current radius and counts as success.
    if (in.GetNumberOfUnreadBits() == 0) return true;
    float radius = 0.0f;
    if (!in.Read(radius) || !std::isfinite(radius) || radius < 0.0f) {
        LogComponentDeserializeError(this, "radius");
        return false;
    }
    if (radius != mRadius) {
        mFlags |= kSeed;
        mRadius = radius;
    }
    return true;
}
