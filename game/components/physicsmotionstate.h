#pragma once
// How a Physics body hands its position back to the entity: Bullet reads the start placement from
// the motion state and writes each step's result into it; only the origin counts (bodies never
// turn). When the world steps on its own thread the positions wait in the process's
// deferred-transform list until the simulation's thread applies them.
#include <LinearMath/btMotionState.h>
#include <LinearMath/btTransform.h>

#include "mathlib/vector.h"

class PhysicsWorld;
class TransformComponent;

class PhysicsMotionState : public btMotionState {
public:
    PhysicsMotionState(const PhysicsWorld* world, TransformComponent* transform, const Vector3& origin);

    void getWorldTransform(btTransform& out) const override { out = mWorldTransform; }
    void setWorldTransform(const btTransform& transform) override;

    // Identity rotation at the origin.
    void SetOrigin(const Vector3& origin);
    // The Transform went: the body writes nowhere.
    void Unlink() { mTransform = nullptr; }

private:
    const PhysicsWorld* mWorld;
    TransformComponent* mTransform;
    btTransform mWorldTransform;
};
