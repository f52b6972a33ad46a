// The Physics component against the real Bullet world: shapes standing on the origin, the motor
// in the entity's frame, world membership with its script calls, teleports of static bodies,
// replicated bodies that never drift, contacts, constraints on rebuilt or destroyed bodies, and
// refused values that are no numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "physics_sides.h"
#include "util/stringbuilder.h"

namespace componenttest {
namespace {

// Drives Physics components on a server and a client side and reads the outcome from the Bullet
// body, the entity's position and the script calls recorded. A body exists only once a shape is
// set; values given earlier are stored and applied when it is built. Whether it is in the physics
// world depends on the entity's sleep, the waker count, the keep-in-world flag and the active
// flag, and the wake and sleep calls follow changes of that state. Several tests clear the
// recorded calls first, so that only those of the step under test are compared.
class PhysicsComponentTest : public PhysicsSidesTest {};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares axis by axis, for velocities that have gone through a rotation and are not exact. A NaN
// on either side fails, since no comparison with it is true.
void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(PhysicsComponentTest, ACapsuleStandsOnTheOriginAndRestsOnTheGround) {
    PhysicsComponent& p = Body(server, {0.0f, 3.0f, 0.0f});
    EXPECT_EQ(p.GetBody(), nullptr);  // no shape, no body: values are only stored
    p.SetMass(1.0f);
    p.SetFriction(0.25f);
    p.SetCollisionMask(PhysicsWorld::kGroundGroup);
    EXPECT_EQ(Velocity(p), Vector3::Zero);

    p.SetShape(PhysicsComponent::kCapsule, 0.5f, 2.0f);
    ASSERT_NE(p.GetBody(), nullptr);
    EXPECT_TRUE(p.IsInWorld());
    EXPECT_EQ(TakeCalls(server), "wake:" + Guid(p));
    const btTransform& child = p.GetCompound()->getChildTransform(0);
    // Bullet's capsule height leaves out the two round caps, so the centre lies radius plus half
    // the height above the origin: 0.5 + 2.0 / 2 = 1.5. That puts the lowest point at the entity's
    // origin.
    EXPECT_FLOAT_EQ(child.getOrigin().y(), 1.5f);
    EXPECT_FLOAT_EQ(p.GetBody()->getFriction(), 0.25f);
    EXPECT_FLOAT_EQ(p.GetBody()->getInvMass(), 1.0f);

    StepPhysics(server, 2.0f);
    const Vector3 at = Side::T(p.GetEntity()).GetLocalPosition();
    EXPECT_NEAR(at.y, 0.0f, 0.05f);  // the capsule's lowest point on the ground
    EXPECT_NEAR(at.x, 0.0f, 1e-3f);

    // A sphere keeps height 0.
    p.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    EXPECT_EQ(p.GetHeight(), 0.0f);
    EXPECT_FLOAT_EQ(p.GetCompound()->getChildTransform(0).getOrigin().y(), 0.5f);
}

TEST_F(PhysicsComponentTest, TheMotorTurnsWithTheEntityAndOverridesSetVel) {
    PhysicsComponent& p = Body(server, {});
    p.SetMass(1.0f);
    p.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    Side::T(p.GetEntity()).SetRotation(90.0f, false, true);

    p.SetMotorVel({1.0f, 0.0f, 0.0f});
    const Matrix4& m = p.GetEntity()->GetLocalMatrix();
    // Elements 0, 4 and 8 are the world direction of the entity's x axis, so a motor of (1, 0, 0)
    // must come out as exactly that vector. GetMotorVel still returns the value in the entity's
    // own frame.
    const Vector3 turned(m[0], m[4], m[8]);
    ExpectNear(Velocity(p), turned);
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);  // along the turned axis, not the world's x
    EXPECT_EQ(p.GetMotorVel(), Vector3(1.0f, 0.0f, 0.0f));

    p.SetVel({2.0f, 0.0f, 0.0f});
    ExpectNear(Velocity(p), turned);

    // An override and its end; a second clear stops the motor.
    p.SetMotorVelOverride({0.0f, 0.0f, 3.0f});
    EXPECT_EQ(p.GetMotorVel(), Vector3(0.0f, 0.0f, 3.0f));
    p.ClearMotorVelOverride();
    EXPECT_EQ(p.GetMotorVel(), Vector3(1.0f, 0.0f, 0.0f));
    // No override is left at this point, so this clear takes the base motor away as well. With the
    // motor at zero, SetVel takes effect again.
    p.ClearMotorVelOverride();
    EXPECT_EQ(p.GetMotorVel(), Vector3::Zero);
    p.SetVel({2.0f, 0.0f, 0.0f});
    ExpectNear(Velocity(p), {2.0f, 0.0f, 0.0f});
}

TEST_F(PhysicsComponentTest, ASleepingEntityLeavesTheWorldUntilAWakerHoldsIt) {
    PhysicsComponent& p = Body(server, {});
    p.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    // Setting the shape put the body into the world and recorded a wake call; it is dropped here
    // so that the next comparison sees only the sleep.
    TakeCalls(server);
    const std::string guid = Guid(p);

    server.manager().SetEntitySleeping(p.GetEntity(), true);
    EXPECT_FALSE(p.IsInWorld());
    EXPECT_EQ(TakeCalls(server), "sleep:" + guid);
    p.AddWaker();
    EXPECT_TRUE(p.IsInWorld());
    EXPECT_EQ(TakeCalls(server), "wake:" + guid);
    // The count goes from 1 to 2 and back to 1. The body stays in the world throughout, so the
    // scripts hear nothing; only the step to 0 below takes it out.
    p.AddWaker();
    p.RemoveWaker();
    EXPECT_EQ(TakeCalls(server), "");
    p.RemoveWaker();
    EXPECT_EQ(TakeCalls(server), "sleep:" + guid);

    // A waker count of 0 stays 0, reported; the next reference still wakes.
    const uint64_t before = asserts.Count();
    p.RemoveWaker();
    EXPECT_EQ(asserts.Count(), before + 1);
    EXPECT_EQ(p.GetWakerCount(), 0);
    p.AddWaker();
    EXPECT_TRUE(p.IsInWorld());

    // Keep-in-world holds a sleeper; inactive takes it out whatever holds it.
    p.RemoveWaker();
    p.SetKeepInWorldAsleep(true);
    EXPECT_TRUE(p.IsInWorld());
    p.SetActive(false);
    EXPECT_FALSE(p.IsInWorld());
    // Forgets the calls made by the changes above, so that the empty text at the end speaks for
    // waking an inactive body alone.
    TakeCalls(server);
    server.manager().SetEntitySleeping(p.GetEntity(), false);
    EXPECT_FALSE(p.IsInWorld());
    EXPECT_EQ(TakeCalls(server), "");
}

TEST_F(PhysicsComponentTest, AReplicatedBodyWithoutAMotorNeverDrifts) {
    PhysicsComponent& replicated = Body(client, {}, true);
    PhysicsComponent& local = Body(client, {5.0f, 0.0f, 0.0f});
    for (PhysicsComponent* p : {&replicated, &local}) {
        p->SetMass(1.0f);
        p->SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
        p->SetVel({0.3f, 0.0f, 0.0f});
        // Update is called by hand and the world is not stepped, so gravity cannot change the
        // local body's velocity and it must stay exactly 0.3.
        p->Update(1.0f / 30.0f);
    }
    EXPECT_EQ(Velocity(replicated), Vector3::Zero);
    EXPECT_EQ(Velocity(local), Vector3(0.3f, 0.0f, 0.0f));
}

TEST_F(PhysicsComponentTest, AStaticBodyIsReinsertedAfterEachTeleport) {
    PhysicsComponent& still = Body(server, {});
    still.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    PhysicsComponent& moving = Body(server, {20.0f, 0.0f, 0.0f});
    moving.SetMass(5.0f);
    moving.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    // Bullet gives a broadphase proxy a new unique id when a body is inserted, so a changed id
    // shows a removal and reinsertion. The static body must get one, with its box already at the
    // new place: 10 - 0.5 = 9.5, above the 9 checked. The dynamic body keeps its proxy.
    const int stillId = still.GetBody()->getBroadphaseHandle()->m_uniqueId;
    const int movingId = moving.GetBody()->getBroadphaseHandle()->m_uniqueId;

    still.Teleport({10.0f, 0.0f, 0.0f});
    EXPECT_NE(still.GetBody()->getBroadphaseHandle()->m_uniqueId, stillId);
    EXPECT_GT(still.GetBody()->getBroadphaseHandle()->m_aabbMin.x(), 9.0f);
    EXPECT_EQ(Side::T(still.GetEntity()).GetLocalPosition(), Vector3(10.0f, 0.0f, 0.0f));
    moving.Teleport({30.0f, 0.0f, 0.0f});
    EXPECT_EQ(moving.GetBody()->getBroadphaseHandle()->m_uniqueId, movingId);

    // The offset form moves body and entity alike.
    still.TeleportOffset({1.0f, 0.0f, 2.0f});
    EXPECT_EQ(Side::T(still.GetEntity()).GetLocalPosition(), Vector3(11.0f, 0.0f, 2.0f));
    EXPECT_FLOAT_EQ(still.GetBody()->getWorldTransform().getOrigin().z(), 2.0f);
}

TEST_F(PhysicsComponentTest, FiltersReinsertOnlyOnAChange) {
    PhysicsComponent& p = Body(server, {});
    p.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    // Fetches the handle anew at each call, because a reinsertion replaces the proxy and a stored
    // pointer to the old one would dangle.
    auto id = [&] { return p.GetBody()->getBroadphaseHandle()->m_uniqueId; };
    int last = id();
    p.SetCollisionMask(3);
    EXPECT_NE(id(), last);
    EXPECT_EQ(p.GetBody()->getBroadphaseHandle()->m_collisionFilterMask, 3);
    last = id();
    p.SetCollisionMask(3);
    p.SetFriction(0.5f);
    EXPECT_EQ(id(), last);
    p.SetLocalCollisionMask(1);
    // 3 AND 1 = 1: the local mask can only take bits away from the mask, not add to it.
    EXPECT_EQ(p.GetBody()->getBroadphaseHandle()->m_collisionFilterMask, 1);  // mask AND local mask

    // Masks beyond 15 bits are reported and kept.
    const uint64_t before = asserts.Count();
    // 0x8000 is the sixteenth bit, one above the highest that 15 bits can hold, 0x7FFF. The report
    // does not stop the value from being stored.
    p.SetCollisionGroup(0x8000);
    EXPECT_EQ(asserts.Count(), before + 1);
    EXPECT_EQ(p.GetCollisionGroup(), 0x8000);

    // Not colliding keeps the body static all the same.
    p.SetCollides(false);
    // The no-contact flag has to be added to the body's other flags. Overwriting them would lose
    // the static flag, which the next line checks.
    EXPECT_TRUE(p.GetBody()->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
    EXPECT_TRUE(p.GetBody()->isStaticObject());
}

TEST_F(PhysicsComponentTest, ContactsReachTheScriptsInBulletsOrderAndTheGroundNever) {
    PhysicsComponent& a = Body(server, {0.0f, 0.0f, 0.0f});
    PhysicsComponent& b = Body(server, {0.0f, 0.9f, 0.0f});
    for (PhysicsComponent* p : {&a, &b}) {
        p->SetCollisionMask(1 | PhysicsWorld::kGroundGroup);
        p->SetCollisionCallbackEnabled(true);
        p->SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    }
    // Bullet makes no contacts between two static bodies, so one of them needs a mass. The sphere
    // centres are at y = 0.5 and 1.4, 0.9 apart with radii adding up to 1.0, so they overlap from
    // the first step.
    b.SetMass(1.0f);
    TakeCalls(server);
    StepPhysics(server, 0.1f);
    const std::string calls = TakeCalls(server);
    EXPECT_NE(calls.find("hit:"), std::string::npos);
    // Finds a guid of 0 in either place, as in "hit:0:5" or "hit:5:0".
    EXPECT_EQ(calls.find(":0"), std::string::npos);  // the ground carries no entity
    // Bullet's order of the pair, whichever side asked.
    btDispatcher* dispatcher = server.sim->GetPhysicsWorld()->GetDynamicsWorld().getDispatcher();
    std::string pair;
    for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
        const btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
        const auto* first = static_cast<const Entity*>(m->getBody0()->getUserPointer());
        const auto* second = static_cast<const Entity*>(m->getBody1()->getUserPointer());
        // The ground's manifolds are left out here because its body has no entity as user pointer.
        // What remains is the contact of the two spheres, in the order in which Bullet holds them.
        if (first && second) pair = "hit:" + std::to_string(first->GetGUID()) + ":" + std::to_string(second->GetGUID());
    }
    EXPECT_EQ(calls.substr(0, calls.find(' ')), pair);

    a.SetCollisionCallbackEnabled(false);
    b.SetCollisionCallbackEnabled(false);
    StepPhysics(server, 0.1f);
    EXPECT_EQ(TakeCalls(server), "");
}

TEST_F(PhysicsComponentTest, AConstraintGoesWithEitherBody) {
    PhysicsComponent& a = Body(server, {});
    PhysicsComponent& b = Body(server, {3.0f, 0.0f, 0.0f});
    b.SetMass(1.0f);
    for (PhysicsComponent* p : {&a, &b}) p->SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    btDiscreteDynamicsWorld& world = server.sim->GetPhysicsWorld()->GetDynamicsWorld();

    a.ConstrainTo(&b);
    EXPECT_EQ(world.getNumConstraints(), 1);
    StepPhysics(server, 1.0f);
    EXPECT_NEAR(Side::T(b.GetEntity()).GetLocalPosition().x, 0.0f, 0.2f);  // held at a's origin

    // A Bullet constraint refers to its two bodies directly, so it has to leave the world before
    // either is deleted. It is not made again for the new body; ConstrainTo must be called once
    // more.
    b.SetShape(PhysicsComponent::kSphere, 0.6f, 0.0f);  // b's body is rebuilt
    EXPECT_FALSE(a.HasConstraint());
    EXPECT_EQ(world.getNumConstraints(), 0);

    a.ConstrainTo(&b);
    a.SetShape(PhysicsComponent::kCylinder, 0.5f, 1.0f);
    EXPECT_FALSE(a.HasConstraint());
    a.ConstrainTo(&b);
    b.GetEntity()->Retire();
    // From here on b refers to a destroyed component and must not be used. The step at the end
    // would reach the deleted body if the constraint were still in the world.
    server.manager().PostUpdate();  // b's entity and components go
    EXPECT_FALSE(a.HasConstraint());
    EXPECT_EQ(world.getNumConstraints(), 0);
    StepPhysics(server, 0.1f);
}

TEST_F(PhysicsComponentTest, ValuesThatAreNoNumbersNeverReachBullet) {
    PhysicsComponent& p = Body(server, {1.0f, 0.0f, 0.0f});
    p.SetMass(1.0f);
    p.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    btRigidBody* body = p.GetBody();
    for (float bad : {kNaN, std::numeric_limits<float>::infinity()}) {
        p.SetShape(PhysicsComponent::kCapsule, bad, 1.0f);
        p.SetMass(bad);
        p.SetFriction(bad);
        p.SetDamping(bad);
        p.SetMotorVel({bad, 0.0f, 0.0f});
        p.SetVel({0.0f, bad, 0.0f});
        p.Teleport({0.0f, 0.0f, bad});
        p.TeleportOffset({bad, 0.0f, 0.0f});
    }
    p.SetShape(PhysicsComponent::kCapsule, -1.0f, 1.0f);
    p.SetShape(PhysicsComponent::kCapsule, 1.0f, -1.0f);
    // The same pointer shows that the refused shapes did not even rebuild the body. The negative
    // radius and height are finite, so they need a check of their own.
    EXPECT_EQ(p.GetBody(), body);
    EXPECT_EQ(p.GetShapeType(), PhysicsComponent::kSphere);
    EXPECT_EQ(p.GetMass(), 1.0f);
    EXPECT_EQ(p.GetMotorVel(), Vector3::Zero);
    EXPECT_EQ(Side::T(p.GetEntity()).GetLocalPosition(), Vector3(1.0f, 0.0f, 0.0f));
    StepPhysics(server, 0.1f);

    // An unknown shape type leaves no body.
    const uint64_t before = asserts.Count();
    // Unlike a refused size, an unknown type does take the old body away, and it is reported once.
    p.SetShape(7, 1.0f, 1.0f);
    EXPECT_EQ(asserts.Count(), before + 1);
    EXPECT_EQ(p.GetBody(), nullptr);
}

TEST_F(PhysicsComponentTest, APhysicsThreadDefersThePositionsToTheSimulationsThread) {
    PhysicsComponent& p = Body(server, {0.0f, 3.0f, 0.0f});
    p.SetMass(1.0f);
    p.SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
    PhysicsWorld::SetStepsOnOwnThread(true);
    StepPhysics(server, 0.5f);
    // The setting is static and shared by all worlds, so it has to be put back or the tests that
    // follow would run with it too.
    PhysicsWorld::SetStepsOnOwnThread(false);
    EXPECT_EQ(PhysicsComponent::GetDeferredTransformCount(), 0u);  // applied after each step
    EXPECT_LT(Side::T(p.GetEntity()).GetLocalPosition().y, 2.0f);
}

TEST_F(PhysicsComponentTest, DebugLine) {
    PhysicsComponent& p = Body(server, {});
    p.SetCollisionGroup(2);
    p.SetCollisionMask(5);
    p.SetMotorVel({3.0f, 0.0f, 4.0f});
    StringBuilder text(256);
    p.GetDebugString(text);
    // Mask 5 is listed by the values of its bits, 1 and 4, each followed by a comma. There is no
    // shape and so no body; the speed is the length of the stored motor, the root of 9 + 16.
    EXPECT_EQ(std::string(text.GetString()), "Collision Group: 2 Mask: 1,4, (ACTIVE) Vel: 5.00");
}

}  // namespace
}  // namespace componenttest
