#pragma once
// A Physics component of the tests: one Bullet body that carries its entity, enters the
// simulation's physics world and leaves it through the world's deferred calls, as the game's
// Physics bodies do, with the switch for collision reports.
#include <btBulletDynamicsCommon.h>

#include <functional>

#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/physicsbody.h"
#include "simlib/physicsworld.h"

namespace physicstest {

class BodyComponent : public cComponent, public PhysicsBody {
public:
    static constexpr uint32_t kComponentID = componentids::kPhysics;

    ~BodyComponent() override { Leave(); }
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Physics"; }
    float GetRadius() const override { return 0.5f; }
    void Translate(const Vector3&) override {}
    bool HasCollisionCallback() const override { return callback; }

    // A body of the shape at the point; mass 0 makes it static.
    void Enter(PhysicsWorld& physics, btCollisionShape* ownedShape, const btVector3& at, float mass) {
        world = &physics;
        shape = ownedShape;
        motionState = new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), at));
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(mass, motionState, shape, inertia));
        body->setUserPointer(GetEntity());
        body->setActivationState(DISABLE_DEACTIVATION);
        world->AddBody(body, 1, -1);
    }
    // Out of the world, and deleted once Bullet is done with it.
    void Leave() {
        if (!body) return;
        world->RemoveBody(body);
        world->AfterStep([b = body, m = motionState, s = shape] {
            delete b;
            delete m;
            delete s;
        });
        body = nullptr;
    }
    btVector3 Position() const { return body->getWorldTransform().getOrigin(); }

    bool callback = false;
    PhysicsWorld* world = nullptr;
    btCollisionShape* shape = nullptr;
    btDefaultMotionState* motionState = nullptr;
    btRigidBody* body = nullptr;
};

// Counts the world's sub-steps through Bullet's tick callback while it lives.
class SubStepCounter {
public:
    explicit SubStepCounter(PhysicsWorld& physics) : mWorld(physics.GetDynamicsWorld()) {
        mWorld.setInternalTickCallback(&Tick, this);
    }
    ~SubStepCounter() { mWorld.setInternalTickCallback(nullptr); }
    int count = 0;
    float lastStep = 0.0f;

private:
    static void Tick(btDynamicsWorld* world, btScalar step) {
        auto* self = static_cast<SubStepCounter*>(world->getWorldUserInfo());
        ++self->count;
        self->lastStep = step;
    }
    btDynamicsWorld& mWorld;
};

}  // namespace physicstest
