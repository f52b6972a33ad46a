// The Physics component's channel: the body's settings as the server has them, so that client
// bodies get the same shape, mass and collision filtering. In this order:
//   active, collides, temporary zero mass (one bit each, always);
//   mask, group (marker, 15 bits each); mass, friction, restitution (marker, float each);
//   when the shape changed: its type (3 bits), then marker 1 + radius [+ height] or marker 0 +
//   height.
// The writer cuts the trailing markers that carry no change unless a shape follows; movement
// travels with the Transform. Everything is read before anything is applied.
#include <btBulletDynamicsCommon.h>

#include "game/components/componentnetwork.h"
#include "game/components/networkcomponent.h"
#include "game/components/physicscomponent.h"
#include "transport/bitstream.h"

namespace {

// Toggled bits fold into the pristine set by exclusive or, the others by or.
constexpr uint16_t kToggledBits =
    PhysicsComponent::kDirtyActive | PhysicsComponent::kDirtyCollides | PhysicsComponent::kDirtyTempMass0;
constexpr uint16_t kSetBits = static_cast<uint16_t>(~kToggledBits);
static_assert(kToggledBits == 0x403 && kSetBits == 0xFBFC);
// Changes that Bullet caches in the broadphase or the mass properties.
constexpr uint16_t kReinsertBits = PhysicsComponent::kDirtyCollides | PhysicsComponent::kDirtyMask |
                                   PhysicsComponent::kDirtyGroup | PhysicsComponent::kDirtyMass |
                                   PhysicsComponent::kDirtyTempMass0;

bool More(const RakNet::BitStream& in) { return in.GetNumberOfUnreadBits() > 0; }

// A size of a shape: a finite number, not negative.
bool ReadSize(RakNet::BitStream& in, float& value) { return ReadFiniteFloat(in, value) && value >= 0.0f; }

}  // namespace

void PhysicsComponent::ClearDirty() {
    mPristineDirty = (mPristineDirty | (mDirty & kSetBits)) ^ (mDirty & kToggledBits);
    mDirty = 0;
}

bool PhysicsComponent::Serialize(RakNet::BitStream& out, bool full) {
    const uint16_t bits = full ? (mDirty | mPristineDirty) : mDirty;
    if (bits == 0) return false;
    out.Write(mActive);
    RakNet::BitSize_t cut = out.GetWriteOffset();
    out.Write(GetCollides());
    if (bits & kDirtyCollides) cut = out.GetWriteOffset();
    out.Write(mTempMass0);
    if (bits & kDirtyTempMass0) cut = out.GetWriteOffset();
    for (auto [bit, value] : {std::pair{kDirtyMask, mCollisionMask}, std::pair{kDirtyGroup, mCollisionGroup}}) {
        out.Write((bits & bit) != 0);
        if (!(bits & bit)) continue;
        out.WriteBitsFromIntegerRange<uint16_t>(value & kCollisionBitsMax, 0, kCollisionBitsMax);
        cut = out.GetWriteOffset();
    }
    for (auto [bit, value] : {std::pair{kDirtyMass, mMass}, std::pair{kDirtyFriction, mFriction},
                              std::pair{kDirtyRestitution, mRestitution}}) {
        out.Write((bits & bit) != 0);
        if (!(bits & bit)) continue;
        out.Write(value);
        cut = out.GetWriteOffset();
    }
    if (!(bits & kDirtyShape)) {
        out.SetWriteOffset(cut);
        return true;
    }
    const unsigned char type = static_cast<unsigned char>(mShapeType & 7);
    out.WriteBits(&type, 3);
    if (bits & kDirtyRadius) {
        out.Write(true);
        out.Write(mRadius);
        if (bits & kDirtyHeight) out.Write(mHeight);
    } else if (bits & kDirtyHeight) {
        out.Write(false);
        out.Write(mHeight);
    }
    return true;
}

bool PhysicsComponent::Deserialize(RakNet::BitStream& in) {
    bool active = mActive, collides = GetCollides(), tempMass0 = mTempMass0;
    uint16_t mask = mCollisionMask, group = mCollisionGroup;
    float mass = mMass, friction = mFriction, restitution = mRestitution, radius = mRadius, height = mHeight;
    int32_t shapeType = mShapeType;
    uint16_t changed = 0;
    const char* error = nullptr;
    auto readBits = [&](uint16_t& value, uint16_t bit, const char* name) {
        bool present = false;
        if (!More(in) || !in.Read(present) || !present) return true;
        if (!in.ReadBitsFromIntegerRange<uint16_t>(value, 0, kCollisionBitsMax)) return (error = name), false;
        changed |= bit;
        return true;
    };
    auto readFloat = [&](float& value, uint16_t bit, const char* name) {
        bool present = false;
        if (!More(in) || !in.Read(present) || !present) return true;
        if (!ReadFiniteFloat(in, value)) return (error = name), false;
        changed |= bit;
        return true;
    };
    do {
        if (!More(in)) return true;
        in.Read(active);
        if (!More(in)) break;
        in.Read(collides);
        if (!More(in)) break;
        in.Read(tempMass0);
        if (!readBits(mask, kDirtyMask, "collision mask") || !readBits(group, kDirtyGroup, "collision group")) break;
        if (!readFloat(mass, kDirtyMass, "mass") || !readFloat(friction, kDirtyFriction, "friction") ||
            !readFloat(restitution, kDirtyRestitution, "restitution"))
            break;
        if (!More(in)) break;
        unsigned char type = 0;
        if (!in.ReadBits(&type, 3)) {
            error = "collision shape";
            break;
        }
        shapeType = type;
        if (!More(in)) break;
        bool hasRadius = false;
        in.Read(hasRadius);
        if (hasRadius) {
            if (!ReadSize(in, radius)) {
                error = "collision radius";
                break;
            }
            if (!More(in)) break;
        }
        if (!ReadSize(in, height)) error = "collision height";
    } while (false);
    if (error) {
        LogComponentDeserializeError(this, error);
        return false;
    }

    // Only what differs from the body's present settings counts as a change.
    changed = 0;
    if (active != mActive) changed |= kDirtyActive;
    if (collides != GetCollides()) changed |= kDirtyCollides;
    if (tempMass0 != mTempMass0) changed |= kDirtyTempMass0;
    if (mask != mCollisionMask) changed |= kDirtyMask;
    if (group != mCollisionGroup) changed |= kDirtyGroup;
    if (mass != mMass) changed |= kDirtyMass;
    if (friction != mFriction) changed |= kDirtyFriction;
    if (restitution != mRestitution) changed |= kDirtyRestitution;
    if (shapeType != mShapeType || radius != mRadius || height != mHeight) changed |= kDirtyShape;
    if (changed == 0) return true;

    mActive = active;
    if (changed & kDirtyCollides) mCollisionFlags ^= kFlagNoContactResponse;
    mTempMass0 = tempMass0;
    mCollisionMask = mask;
    mCollisionGroup = group;
    mMass = mass;
    mFriction = friction;
    mRestitution = restitution;
    if (changed & kDirtyShape) {
        // The new body takes every stored value.
        SetShape(shapeType, radius, height);
        return true;
    }
    if (!mBody) return true;
    if (changed & kDirtyFriction) mBody->setFriction(mFriction);
    if (changed & kDirtyRestitution) mBody->setRestitution(mRestitution);
    if (changed & kReinsertBits) {
        const bool was = mInWorld;
        RemoveBodyFromWorld();
        if (changed & (kDirtyMass | kDirtyTempMass0)) ApplyMass(mTempMass0 ? 0.0f : mMass);
        if (changed & kDirtyCollides) WriteBodyFlags();
        if (was && ShouldBeInWorld()) AddBodyToWorld();
    }
    if (changed & kDirtyActive) UpdateAwakeState(true);
    return true;
}
