// The Physics component's body: attaching, world membership, shapes, mass and collision filters.
#include "game/components/physicscomponent.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <lua.hpp>

#include "game/components/physicsmotionstate.h"
#include "game/components/physicswakercomponent.h"
#include "game/components/transformcomponent.h"
#include "simlib/entity.h"
#include "simlib/physicsworld.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "util/stringbuilder.h"

namespace {

// Bullet's own bits of a body's flags (static and kinematic follow its mass), which the
// component's flags must not clear.
constexpr int kBulletOwnedFlags = btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT;

}  // namespace

// Static and kinematic bits stay as Bullet has them on the body, the rest come from
// mCollisionFlags: 0x1 on the body and 0x4 in the component give 0x5.
void PhysicsComponent::WriteBodyFlags() {
    if (mBody)
        mBody->setCollisionFlags((mBody->getCollisionFlags() & kBulletOwnedFlags) |
                                 (mCollisionFlags & ~kBulletOwnedFlags));
}

PhysicsComponent::PhysicsComponent() = default;

// Constraints go first because they refer to bodies, then the body, then the motion state it
// points to. The empty callback exists just to keep that state alive.
PhysicsComponent::~PhysicsComponent() {
    DropConstraint();
    DropConstraintsOnMe();
    DestroyBody();
    if (mMotionState) {
        mMotionState->Unlink();
        // A running step may still write into it.
        if (mWorld) mWorld->AfterStep([state = std::shared_ptr<PhysicsMotionState>(std::move(mMotionState))] {});
    }
    // Another component may have taken the Transform's slot since, so it is cleared only if it
    // still points here.
    if (mTrans && mTrans->mPhysics == this) mTrans->mPhysics = nullptr;
    if (mWaker) mWaker->ForgetPhysics(this);
}

// Without a Transform there is no motion state, and BuildBody then makes no body. A missing
// simulation leaves mWorld null, and AddBodyToWorld returns early.
void PhysicsComponent::OnAttached() {
    Simulation* sim = mEntity->GetSimulation();
    mWorld = sim ? sim->GetPhysicsWorld() : nullptr;
    mTrans = mEntity->GetComponent<TransformComponent>();
    ORVU_ASSERT_TEXT(mTrans, "mTrans");
    if (!mTrans) return;
    mTrans->mPhysics = this;
    mMotionState = std::make_unique<PhysicsMotionState>(mWorld, mTrans, mTrans->GetWorldPosition());
}

void PhysicsComponent::ForgetTransform() {
    mTrans = nullptr;
    if (mMotionState) mMotionState->Unlink();
}

// --- World membership ---

bool PhysicsComponent::IsAsleepAndUnheld() const {
    return mPhysicsWakerCount == 0 && mEntity && mEntity->IsSleeping() && !mKeepInWorldAsleep;
}

// mActive is no part of this rule; UpdateAwakeState tests it as well. A parent outweighs wakers
// and the keep flag.
bool PhysicsComponent::ShouldBeInWorld() const { return !IsAsleepAndUnheld() && !(mEntity && mEntity->GetParent()); }

// Returns before touching the world or the scripts when mInWorld already agrees with the rules.
// Membership changes first, so a script handler already meets the new state.
void PhysicsComponent::UpdateAwakeState(bool notify) {
    if (!mBody) return;
    if (mActive && ShouldBeInWorld()) {
        if (mInWorld) return;
        mBody->setActivationState(ACTIVE_TAG);
        AddBodyToWorld();
        if (notify) CallScript("OnPhysicsWake");
    } else {
        if (!mInWorld) return;
        RemoveBodyFromWorld();
        if (notify) CallScript("OnPhysicsSleep");
    }
}

void PhysicsComponent::AddBodyToWorld() {
    if (!mBody || mInWorld || !mWorld) return;
    // The world takes the filter at insertion, so later changes to it have to go through Reinsert.
    // A shared mask of 0x000C with a local mask of 0x0004 enters as 0x0004.
    mWorld->AddBody(mBody.get(), mCollisionGroup, mCollisionMask & mLocalCollisionMask);
    mInWorld = true;
    if (mConstraint) ConstraintJoinsWorld(true);
}

void PhysicsComponent::RemoveBodyFromWorld() {
    if (!mBody || !mInWorld) return;
    if (mConstraint) ConstraintJoinsWorld(false);
    mWorld->RemoveBody(mBody.get());
    mInWorld = false;
}

// The change runs whether or not the body is in the world; only a body that was in goes back.
// Scripts get no wake or sleep call for this round trip, and the constraint object survives it.
template <class Change>
void PhysicsComponent::Reinsert(Change&& change) {
    const bool was = mInWorld;
    if (was) RemoveBodyFromWorld();
    change();
    if (was && ShouldBeInWorld()) AddBodyToWorld();
}

void PhysicsComponent::SetActive(bool active) {
    if (active == mActive) return;
    mDirty ^= kDirtyActive;
    mActive = active;
    UpdateAwakeState(true);
}

void PhysicsComponent::SetKeepInWorldAsleep(bool keep) {
    mKeepInWorldAsleep = keep;
    UpdateAwakeState(true);
}

// Wakers are counted, and just the steps from 0 to 1 and from 1 to 0 can alter membership, so a
// second waker causes no update.
void PhysicsComponent::AddWaker() {
    if (++mPhysicsWakerCount == 1) UpdateAwakeState(true);
}

void PhysicsComponent::RemoveWaker() {
    ORVU_ASSERT_TEXT(mPhysicsWakerCount >= 1, "mPhysicsWakerCount >= 1");
    if (mPhysicsWakerCount == 0) return;
    if (--mPhysicsWakerCount == 0) UpdateAwakeState(true);
}

void PhysicsComponent::CallScript(const char* function) {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    lua_State* L = sim ? sim->GetLuaState() : nullptr;
    if (!L) return;
    lua_getglobal(L, function);
    // Scripts without the handler hear nothing (a call of nil would be a script error).
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushnumber(L, mEntity->GetGUID());
    sim->CallLua(1, 0);
}

// --- Shape, body and mass ---

void PhysicsComponent::SetShape(int32_t type, float radius, float height) {
    if (!std::isfinite(radius) || !std::isfinite(height) || radius < 0.0f || height < 0.0f) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Physics] Refused shape radius %f height %f", radius, height);
        return;
    }
    // Bullet reads the start position from the motion state when the body is constructed, so the
    // origin is brought up to date before the rebuild.
    if (mTrans) SetMotionOrigin(mTrans->GetLocalPosition());
    mShapeType = type;
    mDirty |= kDirtyShape;
    if (radius != mRadius) mRadius = radius, mDirty |= kDirtyRadius;
    if (height != mHeight) mHeight = height, mDirty |= kDirtyHeight;

    // Both are read before DestroyBody clears them. Notification is withheld in one case: a body
    // existed but was out of the world.
    const bool hadBody = mBody != nullptr;
    const bool wasInWorld = mInWorld;
    DestroyBody();
    if (type == kNoShape) return;
    std::unique_ptr<btCollisionShape> child;
    float offset = 0.0f;
    switch (type) {
        case kCapsule:
            child = std::make_unique<btCapsuleShape>(mRadius, mHeight);
            // Bullet's capsule height is the distance between the cap centres, so half the full
            // height is mHeight / 2 + mRadius. Radius 0.5 and height 1 give a shape 2 units tall,
            // raised by 1.
            offset = mHeight * 0.5f + mRadius;
            break;
        case kSphere:
            child = std::make_unique<btSphereShape>(mRadius);
            offset = mRadius;
            break;
        case kCylinder:
            child = std::make_unique<btCylinderShape>(btVector3(mRadius, mHeight * 0.5f, mRadius));
            offset = mHeight * 0.5f;
            break;
        default:
            ORVU_ASSERT_TEXT(false, "false && \"Invalid shape type!\"");
            return;
    }
    BuildBody(std::move(child), offset, !hadBody || wasInWorld);
}

void PhysicsComponent::SetTriangleMeshShape(int32_t type, std::unique_ptr<btTriangleMesh> mesh, float radius) {
    if (!std::isfinite(radius) || radius < 0.0f) return;
    if (mTrans) SetMotionOrigin(mTrans->GetLocalPosition());
    mShapeType = type;
    mRadius = radius;
    mDirty &= ~(kDirtyShape | kDirtyRadius | kDirtyHeight);
    const bool hadBody = mBody != nullptr;
    const bool wasInWorld = mInWorld;
    DestroyBody();
    if (type != kTriangleMesh || !mesh) {
        ORVU_ASSERT_TEXT(false, "false && \"Invalid shape type!\"");
        return;
    }
    // Stored only after DestroyBody, which empties mMesh. The shape refers to the mesh without
    // copying it, so the mesh has to outlive the shape.
    mMesh = std::move(mesh);
    BuildBody(std::make_unique<btBvhTriangleMeshShape>(mMesh.get(), true, true), 0.0f, !hadBody || wasInWorld);
}

void PhysicsComponent::BuildBody(std::unique_ptr<btCollisionShape> child, float offset, bool notify) {
    if (!mMotionState) return;
    const float mass = mTempMass0 ? 0.0f : mMass;
    auto compound = std::make_unique<btCompoundShape>(true);
    // The compound carries the offset, so the body's own transform stays at the entity's origin.
    // It does not own the child; mChildShape must keep that alive.
    compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, offset, 0)), child.get());
    btVector3 inertia(0, 0, 0);
    compound->calculateLocalInertia(mass, inertia);
    mBody = std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(mass, mMotionState.get(), compound.get(), inertia));
    mChildShape = std::move(child);
    mCompound = std::move(compound);
    mBody->setUserPointer(mEntity);
    WriteBodyFlags();
    mBody->setFriction(mFriction);
    mBody->setRestitution(mRestitution);
    mBody->setAngularFactor(btVector3(0, 0, 0));
    ApplyMass(mass);
    // Comes last, so that the body enters the world with its flags and mass complete.
    UpdateAwakeState(notify);
}

void PhysicsComponent::DestroyBody() {
    // The old body is gone for every constraint made with it.
    DropConstraint();
    DropConstraintsOnMe();
    if (!mBody) {
        mMesh.reset();
        return;
    }
    RemoveBodyFromWorld();
    // Cleared at once because the body may outlive this call, and perhaps its entity.
    mBody->setUserPointer(nullptr);
    // Members go in reverse order: the body before its shapes, the mesh last.
    struct Parts {
        std::unique_ptr<btTriangleMesh> mesh;
        std::unique_ptr<btCollisionShape> child;
        std::unique_ptr<btCompoundShape> compound;
        std::unique_ptr<btRigidBody> body;
    };
    // One shared holder takes everything, so a new body can be built at once. The empty callback
    // keeps the holder alive; without a world the parts are deleted on return.
    auto parts = std::make_shared<Parts>(
        Parts{std::move(mMesh), std::move(mChildShape), std::move(mCompound), std::move(mBody)});
    if (mWorld) mWorld->AfterStep([parts] {});
}

void PhysicsComponent::ApplyMass(float mass) {
    if (!mBody || !mCompound) return;
    btVector3 inertia(0, 0, 0);
    mCompound->calculateLocalInertia(mass, inertia);
    mBody->setMassProps(mass, inertia);
    mBody->updateInertiaTensor();
    // Bullet put the body to sleep when it entered the world static; with a mass it must move.
    mBody->activate();
}

void PhysicsComponent::SetMass(float mass) {
    if (!std::isfinite(mass) || mass == mMass) return;
    mDirty |= kDirtyMass;
    mMass = mass;
    // Under temporary zero mass the value is just stored: after SetMass(60) the body stays at 0
    // until SetTempMass0(false) applies 60. Reinsertion is needed since Bullet's world sorts
    // bodies into static and moving ones on entry.
    if (mBody && !mTempMass0) Reinsert([&] { ApplyMass(mMass); });
}

void PhysicsComponent::SetTempMass0(bool on) {
    if (on == mTempMass0) return;
    mTempMass0 = on;
    // Toggled like the other booleans, so that a change and its undo within a tick cancel.
    mDirty ^= kDirtyTempMass0;
    if (mBody && mMass != 0.0f) Reinsert([&] { ApplyMass(mTempMass0 ? 0.0f : mMass); });
}

void PhysicsComponent::SetFriction(float friction) {
    if (!std::isfinite(friction) || friction == mFriction) return;
    mDirty |= kDirtyFriction;
    mFriction = friction;
    if (mBody) mBody->setFriction(friction);
}

void PhysicsComponent::SetRestitution(float restitution) {
    if (!std::isfinite(restitution) || restitution == mRestitution) return;
    mDirty |= kDirtyRestitution;
    mRestitution = restitution;
    if (mBody) mBody->setRestitution(restitution);
}

void PhysicsComponent::SetDamping(float damping) {
    if (!std::isfinite(damping)) return;
    mDamping = damping;
    ApplyMotor();
}

// --- Collision filtering ---

void PhysicsComponent::SetCollisionMask(uint16_t mask) {
    if (mask == mCollisionMask) return;
    ORVU_ASSERT_TEXT(mask <= kCollisionBitsMax, "mask >= COLLISION_MASK_MIN && mask <= COLLISION_MASK_MAX");
    mDirty |= kDirtyMask;
    Reinsert([&] { mCollisionMask = mask; });
}

void PhysicsComponent::SetCollisionGroup(uint16_t group) {
    if (group == mCollisionGroup) return;
    ORVU_ASSERT_TEXT(group <= kCollisionBitsMax, "group >= COLLISION_GROUP_MIN && group <= COLLISION_GROUP_MAX");
    mDirty |= kDirtyGroup;
    Reinsert([&] { mCollisionGroup = group; });
}

// Narrows the shared mask and sets no change bit. The default 0xFFFF lets all of mCollisionMask
// through.
void PhysicsComponent::SetLocalCollisionMask(uint16_t mask) {
    if (mask == mLocalCollisionMask) return;
    Reinsert([&] { mLocalCollisionMask = mask; });
}

void PhysicsComponent::SetCollides(bool collides) {
    if (collides == GetCollides()) return;
    mDirty ^= kDirtyCollides;
    // The early return guarantees that the flag differs, so a toggle is enough. The flag has the
    // opposite sense: set means no collision response.
    mCollisionFlags ^= kFlagNoContactResponse;
    if (mBody) Reinsert([&] { WriteBodyFlags(); });
}

void PhysicsComponent::SetCollisionCallbackEnabled(bool on) {
    mCollisionCallback = on;
    if (((mCollisionFlags & kFlagCustomMaterialCallback) != 0) == on) return;
    mCollisionFlags ^= kFlagCustomMaterialCallback;
    WriteBodyFlags();
}

// --- Debug line ---

void PhysicsComponent::GetDebugString(StringBuilder& builder) {
    builder.Append("Collision Group: ").AppendInt(static_cast<int16_t>(mCollisionGroup)).Append(" Mask: ");
    // Prints each set bit by its value with a trailing comma: mask 0x0005 gives "1,4,".
    for (int bit = 0; bit < 16; ++bit)
        if (mCollisionMask & (1u << bit)) builder.AppendInt(1 << bit).Append(",");
    builder.Append(" (").Append(mActive ? "ACTIVE" : "INACTIVE").Append(")");
    builder.Append(" Vel: ").AppendFloat(mMotorVel.Length());
}
