// One simulation tick of 1,000 moving bodies: the Physics components' per-tick motor step, their
// PhysicsWakers' tests and the world step that writes every position back into the Transforms,
// against stepping the same bodies at the same velocities in a bare Bullet world (the components
// should add little to the step).
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include "game/components/physicscomponent.h"
#include "game/components/physicswakercomponent.h"
#include "game/components/transformcomponent.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/physicsworld.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"

namespace {

// World and BareWorld build the same bodies from Place and Motor, and one Tick of either is one
// benchmark iteration. World reaches the physics through entities and components, whose updates
// run before the step; BareWorld hands its own Bullet bodies to the same PhysicsWorld class and
// sets their velocities itself. Shape, mass, mask and tick length must stay equal in both, or the
// difference between the two figures no longer shows the cost of the components. Construction
// happens before the timed loops.
constexpr int kBodies = 1000;
constexpr int kRow = 32;
constexpr float kSpacing = 3.0f;
constexpr float kTick = 1.0f / 30.0f;
constexpr int kMask = 1 | PhysicsWorld::kGroundGroup;

// A grid of 32 to a row, by integer division: body 70 is in column 6 of row 2, at (18, 0, 6).
// Spheres of radius 0.5 placed 3 apart start with a gap of 2 between them.
Vector3 Place(int i) { return Vector3((i % kRow) * kSpacing, 0.0f, (i / kRow) * kSpacing); }
// Neighbours alternate their headings, so that rows pass through each other's lanes.
Vector3 Motor(int i) { return Vector3(i % 2 ? 1.0f : -1.0f, 0.0f, 0.5f); }

class World {
public:
    World() {
        mLogger.SetStdoutEnabled(false);
        // The logger is set globally but owned by this object, so the destructor has to take it
        // back.
        SetLogger(&mLogger);
        mNet.SetRoles(true, false);
        mGame.SetNetworkManager(&mNet);
        mSim = std::make_unique<Simulation>(&mGame);
        ComponentFactory& factory = manager().GetFactory();
        // The pools are registered before the first AddComponent and sized for one component of
        // each type per body.
        factory.RegisterPool<TransformComponent>(kBodies);
        factory.RegisterPool<PhysicsComponent>(kBodies);
        factory.RegisterPool<PhysicsWakerComponent>(kBodies);
        // A static setting, not one per waker; it equals the radius of the spheres made below.
        PhysicsWakerComponent::SetMaxPhysicsRadius(0.5f);
        for (int i = 0; i < kBodies; ++i) {
            Entity* e = manager().CreateEntity();
            // Keeps the entities from sleeping, so that the load stays at all the bodies on every
            // tick.
            e->SetCanSleep(false);
            manager().AddComponent<TransformComponent>(e)->SetPosition(Place(i));
            auto* physics = manager().AddComponent<PhysicsComponent>(e);
            physics->SetCollisionMask(kMask);
            physics->SetMass(1.0f);
            physics->SetShape(PhysicsComponent::kSphere, 0.5f, 0.0f);
            auto* waker = manager().AddComponent<PhysicsWakerComponent>(e);
            physics->SetMotorVel(Motor(i));
            waker->StartWakeTests();
            mPhysics.push_back(physics);
            mWakers.push_back(waker);
        }
        manager().PostUpdate();
    }
    ~World() {
        // The simulation goes first, while the logger, network manager and game it was built on
        // still exist.
        mSim.reset();
        SetLogger(nullptr);
    }
    cEntityManager& manager() { return *mSim->GetEntityManager(); }

    void Tick() {
        // The components are updated directly rather than through the simulation, so only their
        // own work is timed. The motor step precedes the world step so that its velocities count
        // in the same tick.
        for (PhysicsComponent* physics : mPhysics) physics->Update(kTick);
        for (PhysicsWakerComponent* waker : mWakers) waker->Update(kTick);
        mSim->GetPhysicsWorld()->Step(kTick);
    }

private:
    Logger mLogger;
    cNetworkManager mNet;
    cGame mGame;
    std::unique_ptr<Simulation> mSim;
    // Plain pointers to components created through the entity manager; this class never deletes
    // them.
    std::vector<PhysicsComponent*> mPhysics;
    std::vector<PhysicsWakerComponent*> mWakers;
};

// The same bodies with Bullet's own motion states, their velocity set every tick.
class BareWorld {
public:
    BareWorld() : mWorld(nullptr) {
        for (int i = 0; i < kBodies; ++i) {
            // Growing the vector moves the Body entries, but the objects behind their unique_ptrs
            // stay in place, so the pointers Bullet holds remain valid. The reference itself is
            // good only until the next emplace_back.
            auto& body = mBodies.emplace_back();
            body.child = std::make_unique<btSphereShape>(0.5f);
            body.compound = std::make_unique<btCompoundShape>(true);
            // Raises the sphere by its radius, so that the body's origin lies at the sphere's
            // lowest point.
            body.compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, 0.5f, 0)),
                                         body.child.get());
            const Vector3 at = Place(i);
            body.state = std::make_unique<btDefaultMotionState>(
                btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
            btVector3 inertia(0, 0, 0);
            // Fills inertia from the shape and mass, so it has to run before the construction info
            // below reads it.
            body.compound->calculateLocalInertia(1.0f, inertia);
            body.body = std::make_unique<btRigidBody>(
                btRigidBody::btRigidBodyConstructionInfo(1.0f, body.state.get(), body.compound.get(), inertia));
            // No rotation about any axis: contacts can push the bodies but not make them roll.
            body.body->setAngularFactor(btVector3(0, 0, 0));
            const Vector3 v = Motor(i);
            body.velocity = btVector3(v.x, v.y, v.z);
            mWorld.AddBody(body.body.get(), 1, kMask);
        }
    }
    ~BareWorld() {
        // mBodies is destroyed before mWorld, being declared after it, so without this the world
        // would be left with pointers to deleted bodies.
        for (auto& body : mBodies) mWorld.RemoveBody(body.body.get());
    }
    void Tick() {
        for (auto& body : mBodies) {
            // Setting the velocity anew undoes what collisions did to it in the last step. It does
            // not wake a body Bullet has put to sleep, hence activate().
            body.body->setLinearVelocity(body.velocity);
            body.body->activate();
        }
        mWorld.Step(kTick);
    }

private:
    // Members are destroyed in reverse order, so the rigid body goes before the motion state and
    // shapes it points to, and the compound before its child. Bullet does not own any of them.
    struct Body {
        std::unique_ptr<btSphereShape> child;
        std::unique_ptr<btCompoundShape> compound;
        std::unique_ptr<btDefaultMotionState> state;
        std::unique_ptr<btRigidBody> body;
        btVector3 velocity;
    };
    PhysicsWorld mWorld;
    std::vector<Body> mBodies;
};

void BM_PhysicsComponentsTick(benchmark::State& state) {
    World world;
    for (auto _ : state) world.Tick();
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_PhysicsComponentsTick)->Unit(benchmark::kMicrosecond);

void BM_BareBulletStep(benchmark::State& state) {
    BareWorld world;
    for (auto _ : state) world.Tick();
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_BareBulletStep)->Unit(benchmark::kMicrosecond);

}  // namespace
