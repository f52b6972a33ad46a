// The Physics component's movement: the motor, the per-tick step, teleports, the constraint and
// the way positions come back from the world (the motion state and the deferred-transform list).
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "game/components/componentnetwork.h"
#include "game/components/physicscomponent.h"
#include "game/components/physicsmotionstate.h"
#include "game/components/physicswakercomponent.h"
#include "game/components/transformcomponent.h"
#include "mathlib/matrix.h"
#include "simlib/entity.h"
#include "simlib/physicsworld.h"

namespace {

// Copies the three components as they are, with no change of axes or scale between the game's
// vectors and Bullet's.
btVector3 ToBullet(const Vector3& v) { return btVector3(v.x, v.y, v.z); }

// --- The deferred-transform list ---

struct DeferredTransform {
    Vector3 position;
    // Not owned. Applying an entry dereferences this pointer, so the Transform must still be alive
    // then.
    TransformComponent* transform;
    // Only compared to pick out a world's entries; the list code does not dereference it.
    const PhysicsWorld* world;
};

// Shared by every world of the process; a world's physics thread appends while the simulation's
// thread of another world may drain its own entries.
std::mutex gDeferredLock;
// Kept in order of arrival. A Transform may appear several times; since entries are applied front
// to back, its newest position wins.
std::vector<DeferredTransform> gDeferred;

void ApplyDeferred(const PhysicsWorld* world) { PhysicsComponent::ApplyDeferredTransforms(world); }
void ClearDeferred(const PhysicsWorld* world) { PhysicsComponent::ClearDeferredTransforms(world); }

// Runs during static initialization and hands PhysicsWorld the two callbacks that drain or drop a
// world's entries.
const bool kHandlersInstalled = [] {
    PhysicsWorld::SetDeferredTransformHandlers(&ApplyDeferred, &ClearDeferred);
    return true;
}();

// Takes the entries of the world (all for null) out of the list, in order.
std::vector<DeferredTransform> TakeDeferred(const PhysicsWorld* world) {
    // Held only while entries are moved out. The caller works on the returned vector with the lock
    // free, so SetPosition never runs under it.
    std::lock_guard<std::mutex> lock(gDeferredLock);
    std::vector<DeferredTransform> taken;
    // True means the entry stays. With entries A1, B1, A2 and world A, the list becomes B1, A1, A2
    // and keep points at A1, so A1 and A2 are taken. For null the test is false throughout, keep
    // is the beginning and the whole list goes.
    auto keep = std::stable_partition(gDeferred.begin(), gDeferred.end(), [world](const DeferredTransform& entry) {
        return world && entry.world != world;
    });
    taken.assign(keep, gDeferred.end());
    gDeferred.erase(keep, gDeferred.end());
    return taken;
}

}  // namespace

PhysicsMotionState::PhysicsMotionState(const PhysicsWorld* world, TransformComponent* transform, const Vector3& origin)
    : mWorld(world), mTransform(transform) {
    (void)kHandlersInstalled;
    SetOrigin(origin);
}

void PhysicsMotionState::SetOrigin(const Vector3& origin) {
    mWorldTransform.setIdentity();
    mWorldTransform.setOrigin(ToBullet(origin));
}

// Bullet calls this with a body's new placement. The stored mWorldTransform is left alone, so
// getWorldTransform goes on returning the placement last given to SetOrigin.
void PhysicsMotionState::setWorldTransform(const btTransform& transform) {
    if (!mTransform) return;
    const btVector3& o = transform.getOrigin();
    const Vector3 origin(o.x(), o.y(), o.z());
    // On a separate physics thread the Transform must not be touched from here, so the position is
    // queued; otherwise it is written at once.
    if (PhysicsWorld::StepsOnOwnThread()) {
        std::lock_guard<std::mutex> lock(gDeferredLock);
        gDeferred.push_back({origin, mTransform, mWorld});
    } else {
        mTransform->SetPosition(origin);
    }
}

void PhysicsComponent::ApplyDeferredTransforms(const PhysicsWorld* world) {
    for (const DeferredTransform& entry : TakeDeferred(world)) entry.transform->SetPosition(entry.position);
}

// The taken entries are simply discarded, so no Transform is touched.
void PhysicsComponent::ClearDeferredTransforms(const PhysicsWorld* world) { TakeDeferred(world); }

// Counts the entries of all worlds together, not those of one.
size_t PhysicsComponent::GetDeferredTransformCount() {
    std::lock_guard<std::mutex> lock(gDeferredLock);
    return gDeferred.size();
}

void PhysicsComponent::SetMotionOrigin(const Vector3& origin) {
    if (mMotionState) mMotionState->SetOrigin(origin);
}

// --- Motor ---

bool PhysicsComponent::PredictionDesynced() const {
    // A body without a Transform counts as not predicted, so its motor is never held back.
    const int32_t state = mTrans ? mTrans->GetDesyncState() : TransformComponent::kNoPrediction;
    return state == TransformComponent::kWaiting || state == TransformComponent::kBuffering;
}

bool PhysicsComponent::Authoritative() const {
    // An entity without a network component has no server copy to follow, so it decides for itself
    // even on a client.
    return RunsOnServer(*this) || !(mEntity && mEntity->HasNetworkComponent());
}

void PhysicsComponent::SetMotorVel(const Vector3& velocity) {
    if (!IsFinite(velocity)) return;
    if (PredictionDesynced()) {
        // The player waits for the server: its own input must not move it further.
        mMotorVel = Vector3::Zero;
        if (mBody) mBody->setLinearVelocity(btVector3(0, 0, 0));
    } else {
        mMotorVel = velocity;
    }
    ApplyMotor();
}

// The motor in force is put aside and comes back with ClearMotorVelOverride: motor (6,0,0),
// override (0,0,2), clear, and it is (6,0,0) again. There is one saved value, so pair each
// override with a clear before the next.
void PhysicsComponent::SetMotorVelOverride(const Vector3& velocity) {
    if (!IsFinite(velocity)) return;
    mSavedMotorVel = mMotorVel;
    mMotorVel = velocity;
    ApplyMotor();
}

void PhysicsComponent::ClearMotorVelOverride() {
    mMotorVel = mSavedMotorVel;
    // With the saved value zeroed, a second clear in a row leaves the motor off.
    mSavedMotorVel = Vector3::Zero;
    ApplyMotor();
}

// Lasts only while the motor is zero: with a motor running, the ApplyMotor at the end replaces
// this velocity at once.
void PhysicsComponent::SetVel(const Vector3& velocity) {
    if (!IsFinite(velocity)) return;
    if (mBody) {
        mBody->setActivationState(ACTIVE_TAG);
        mBody->setLinearVelocity(ToBullet(velocity));
    }
    ApplyMotor();
}

Vector3 PhysicsComponent::GetVelocity() const {
    if (!mBody) return Vector3::Zero;
    const btVector3& v = mBody->getLinearVelocity();
    return Vector3(v.x(), v.y(), v.z());
}

// Brings the body in line with mMotorVel. A zero motor means no motor, not a command to stop: the
// present velocity stays and damping wears it down.
void PhysicsComponent::ApplyMotor() {
    if (!mBody) return;
    if (mMotorVel.LengthSquared() > 0.0f) {
        // Turned (and scaled) by the entity's matrix, not moved.
        const Vector4 w = mEntity->GetLocalMatrix() * Vector4(mMotorVel.x, mMotorVel.y, mMotorVel.z, 0.0f);
        mBody->setLinearVelocity(btVector3(w.x, w.y, w.z));
        mBody->activate();
        // Damping would slow the body below the motor's speed during the step.
        mBody->setDamping(0, 0);
    } else {
        mBody->setDamping(mDamping, 0);
    }
    // Reports the speed actually set on the body, also when the motor is off, because the waker's
    // reach depends on it.
    if (mWaker) mWaker->OnSpeedChanged(mBody->getLinearVelocity().length());
}

void PhysicsComponent::Update(float) {
    // A parented entity is not driven by its own motor, and a sleeping body that nobody holds has
    // nothing to move.
    if (IsAsleepAndUnheld() || (mEntity && mEntity->GetParent())) return;
    if (mMotorVel.LengthSquared() > 0.0f) {
        // Set again each tick, so the velocity follows the entity's turns and recovers from what
        // collisions did to it.
        ApplyMotor();
        return;
    }
    if (Authoritative() || (mTrans && mTrans->GetPredictionHistory())) return;
    // A replicated body without a motor never drifts: a push lasts one step.
    if (mBody && !mBody->getLinearVelocity().isZero()) SetVel(Vector3::Zero);
}

// --- Teleports ---

void PhysicsComponent::Teleport(const Vector3& position) {
    if (!IsFinite(position)) return;
    // Done even without a body, so the motion state already holds the new place.
    SetMotionOrigin(position);
    if (mBody) {
        mBody->setActivationState(ACTIVE_TAG);
        mBody->setCenterOfMassTransform(btTransform(mBody->getWorldTransform().getBasis(), ToBullet(position)));
    }
    if (mTrans) mTrans->SetPosition(position);
    ReinsertBody();
}

// Like Teleport, but the body is set back by the distance interpolation will add. With velocity 4
// and interpolation time 0.25, a request for x = 10 places the body at 9, and 9 + 4 x 0.25 gives
// 10.
void PhysicsComponent::TeleportRespectingInterpolation(const Vector3& position) {
    if (!IsFinite(position)) return;
    if (mBody && mWorld) {
        mBody->setActivationState(ACTIVE_TAG);
        // The next interpolated position Bullet writes back is then the one asked for.
        const btVector3 back = mBody->getInterpolationLinearVelocity() * mWorld->GetInterpolationTime();
        mBody->setCenterOfMassTransform(btTransform(mBody->getWorldTransform().getBasis(), ToBullet(position) - back));
    }
    if (mTrans) mTrans->SetPosition(position);
    ReinsertBody();
}

void PhysicsComponent::TeleportOffset(const Vector3& offset) {
    if (!IsFinite(offset)) return;
    if (mBody) {
        mBody->setActivationState(ACTIVE_TAG);
        // Copied before the body moves, because setCenterOfMassTransform overwrites the
        // interpolation transform. Body at 2.0, interpolation at 1.9 and an offset of 5 end at 7.0
        // and 6.9, keeping the gap.
        btTransform interpolation = mBody->getInterpolationWorldTransform();
        const btTransform& world = mBody->getWorldTransform();
        mBody->setCenterOfMassTransform(btTransform(world.getBasis(), world.getOrigin() + ToBullet(offset)));
        // Interpolation carries on from the moved place without a jump.
        interpolation.setOrigin(interpolation.getOrigin() + ToBullet(offset));
        mBody->setInterpolationWorldTransform(interpolation);
    }
    if (mTrans && mEntity) mTrans->SetPosition(mEntity->GetWorldPosition() + offset);
    ReinsertBody();
}

void PhysicsComponent::ReinsertBody() {
    // Moving bodies get their broadphase entry updated by Bullet's step, so only static ones in
    // the world need this.
    if (!mBody || !mBody->isStaticObject() || !mInWorld) return;
    if (mActive && ShouldBeInWorld()) {
        // Bullet never moves a static body itself: its broadphase entry learns the new place.
        RemoveBodyFromWorld();
        mBody->setActivationState(ACTIVE_TAG);
        AddBodyToWorld();
    } else {
        // The body no longer qualifies for the world as it stands, so the general wake logic
        // decides.
        UpdateAwakeState(true);
    }
}

void PhysicsComponent::ClearTransformationHistory() {
    if (mTrans) mTrans->ClearTransformationHistory();
}

void PhysicsComponent::DisableSleepDeactivation() {
    // Bullet compares speed with these limits by a strict less-than, so with zero even a resting
    // body never counts as ready to sleep.
    if (mBody) mBody->setSleepingThresholds(0, 0);
}

// --- Constraint ---

void PhysicsComponent::ConstrainTo(PhysicsComponent* other) {
    // A body holds at most one constraint of its own. Passing null therefore just releases the
    // present one.
    DropConstraint();
    if (!other || other == this || !mBody || !other->mBody) return;
    auto constraint = std::make_unique<btFixedConstraint>(*mBody, *other->mBody, btTransform::getIdentity(),
                                                          btTransform::getIdentity());
    // Axes 0 to 2 are the linear ones, 3 to 5 the angular. Zero CFM makes the link rigid, and an
    // ERP of 0.8 corrects most of the remaining error per step.
    for (int axis = 0; axis < 6; ++axis) {
        constraint->setParam(BT_CONSTRAINT_STOP_CFM, 0.0f, axis);
        constraint->setParam(BT_CONSTRAINT_STOP_ERP, 0.8f, axis);
    }
    mConstraint = std::move(constraint);
    mConstraintTarget = other;
    // The other side keeps this back reference so that DropConstraintsOnMe can find its holders.
    other->mConstrainedBy.push_back(this);
    if (mInWorld) ConstraintJoinsWorld(true);
}

// Needs a world and a constraint. The task captures the raw constraint pointer instead of this, so
// it does not depend on the component, but the constraint must outlive it.
void PhysicsComponent::ConstraintJoinsWorld(bool join) {
    mWorld->AfterStep([world = mWorld, c = mConstraint.get(), join] {
        // The two linked bodies do not collide with each other.
        if (join)
            world->GetDynamicsWorld().addConstraint(c, true);
        else
            world->GetDynamicsWorld().removeConstraint(c);
    });
}

void PhysicsComponent::DropConstraint() {
    if (!mConstraint) return;
    if (mInWorld) ConstraintJoinsWorld(false);
    // This empty task only owns the constraint, keeping it alive past the removal queued just
    // before. The order of these two calls matters.
    if (mWorld) mWorld->AfterStep([c = std::shared_ptr<btTypedConstraint>(std::move(mConstraint))] {});
    // Without a world nothing took the constraint over, and it is destroyed here.
    mConstraint.reset();
    if (mConstraintTarget) std::erase(mConstraintTarget->mConstrainedBy, this);
    mConstraintTarget = nullptr;
}

void PhysicsComponent::DropConstraintsOnMe() {
    // A copy, because each DropConstraint erases its holder from mConstrainedBy during the walk.
    const std::vector<PhysicsComponent*> holders = mConstrainedBy;
    for (PhysicsComponent* holder : holders) holder->DropConstraint();
}
