#include "simlib/physicsworld.h"

#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/physicsbody.h"
#include "simlib/simulation.h"
#include "simlib/worldcollisionmesh.h"
#include "systemlib/logger.h"

namespace {

// Bullet keeps the time it interpolates motion states by to itself.
class InterpolatingWorld : public btDiscreteDynamicsWorld {
public:
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    float InterpolationTime() const { return m_localTime - m_fixedTimeStep; }
};

std::atomic<bool> gStepsOnOwnThread{false};
std::atomic<PhysicsWorld::DeferredHandler> gApplyDeferred{nullptr};
std::atomic<PhysicsWorld::DeferredHandler> gClearDeferred{nullptr};

constexpr int kPersistentManifolds = 4096;
constexpr int kCollisionAlgorithms = 4096;
// The channel of the map's limit warnings.
constexpr uint32_t kMapLimitChannel = 512;

bool HasCollisionCallback(const Entity& entity) {
    const PhysicsBody* body = entity.GetPhysicsBody();
    return body && body->HasCollisionCallback();
}

// Bullet's contact-processed hook, one for the whole process. It captures no world: the entities
// the bodies carry name their simulation, so every simulation of the process (a server and a
// client side by side) gets its own contacts, and the end of one world leaves the others working.
// Bodies without an entity (the ground, the layout worlds of world generation) are never reported.
bool ReportContact(btManifoldPoint& point, void* objectA, void* objectB) {
    auto* entityA = static_cast<Entity*>(static_cast<const btCollisionObject*>(objectA)->getUserPointer());
    auto* entityB = static_cast<Entity*>(static_cast<const btCollisionObject*>(objectB)->getUserPointer());
    if (!entityA || !entityB) return false;
    // A handler earlier in this step may have removed either one.
    if (entityA->IsRetired() || entityB->IsRetired()) return false;
    Simulation* sim = nullptr;
    if (HasCollisionCallback(*entityA))
        sim = entityA->GetSimulation();
    else if (HasCollisionCallback(*entityB))
        sim = entityB->GetSimulation();
    if (!sim) return false;
    const btVector3& onA = point.getPositionWorldOnA();
    const btVector3& onB = point.getPositionWorldOnB();
    const btVector3& normal = point.m_normalWorldOnB;
    // The scripts always hear Bullet's order, whichever entity asked for the reports.
    sim->OnPhysicsCollision(entityA->GetGUID(), entityB->GetGUID(), Vector3(onA.x(), onA.y(), onA.z()),
                            Vector3(onB.x(), onB.y(), onB.z()), Vector3(normal.x(), normal.y(), normal.z()),
                            static_cast<float>(point.getLifeTime()));
    return false;
}

void InstallContactReporter() {
    // Once for the process: simulations on different threads may be made at the same time.
    static const bool installed = [] {
        gContactProcessedCallback = &ReportContact;
        return true;
    }();
    (void)installed;
}

// Bullet times every stage of a step for a profile of its own (two clock readings a stage) that
// nothing here reads: its zones are left empty, once for the process.
void EnterNoProfileZone(const char*) {}
void LeaveNoProfileZone() {}
void SwitchOffBulletProfile() {
    static const bool off = [] {
        btSetCustomEnterProfileZoneFunc(&EnterNoProfileZone);
        btSetCustomLeaveProfileZoneFunc(&LeaveNoProfileZone);
        return true;
    }();
    (void)off;
}

}  // namespace

PhysicsWorld::PhysicsWorld(Simulation* owner) : mOwner(owner) {
    SwitchOffBulletProfile();
    mPairCache = std::make_unique<btHashedOverlappingPairCache>();
    mBroadphase = std::make_unique<btDbvtBroadphase>(mPairCache.get());
    btDefaultCollisionConstructionInfo info;
    info.m_persistentManifoldPool = nullptr;
    info.m_collisionAlgorithmPool = nullptr;
    info.m_defaultMaxPersistentManifoldPoolSize = kPersistentManifolds;
    info.m_defaultMaxCollisionAlgorithmPoolSize = kCollisionAlgorithms;
    info.m_customCollisionAlgorithmMaxElementSize = 0;
    info.m_useEpaPenetrationAlgorithm = 1;
    mCollisionConfiguration = std::make_unique<btDefaultCollisionConfiguration>(info);
    mDispatcher = std::make_unique<btCollisionDispatcher>(mCollisionConfiguration.get());
    mSolver = std::make_unique<btSequentialImpulseConstraintSolver>();
    mDynamicsWorld = std::make_unique<InterpolatingWorld>(mDispatcher.get(), mBroadphase.get(), mSolver.get(),
                                                          mCollisionConfiguration.get());
    mGroundShape = std::make_unique<btStaticPlaneShape>(btVector3(0, 1, 0), 0);
    mDynamicsWorld->setGravity(btVector3(0, kGravity, 0));
    // Only active bodies need their boxes refreshed each step.
    mDynamicsWorld->setForceUpdateAllAabbs(false);

    mGroundMotionState =
        std::make_unique<btDefaultMotionState>(btTransform(btQuaternion(0, 0, 0, 1), btVector3(0, 0, 0)));
    btRigidBody::btRigidBodyConstructionInfo ground(0, mGroundMotionState.get(), mGroundShape.get(),
                                                    btVector3(0, 0, 0));
    mGroundBody = std::make_unique<btRigidBody>(ground);
    mGroundBody->setRestitution(0.5f);
    mGroundBody->setFriction(1.0f);
    mDynamicsWorld->addRigidBody(mGroundBody.get(), kGroundGroup, -1);
    mDynamicsWorld->getSolverInfo().m_numIterations = kSolverIterations;
    InstallContactReporter();
}

PhysicsWorld::~PhysicsWorld() {
    if (DeferredHandler clear = gClearDeferred.load()) clear(this);
    mDynamicsWorld->removeRigidBody(mGroundBody.get());
    mGroundMotionState.reset();
    mGroundBody.reset();
    // Each mesh takes its bodies out of the dynamics world, which must still exist.
    for (auto& mesh : mCollisionMeshes) mesh.reset();
    mCollisionMeshes.clear();
    mGroundShape.reset();
    mDynamicsWorld.reset();
    mSolver.reset();
    mDispatcher.reset();
    mCollisionConfiguration.reset();
    mBroadphase.reset();
    mPairCache.reset();
}

void PhysicsWorld::Step(float dt) {
    if (!(dt > 0.0f)) return;
    if (!(dt < kLongestStep)) dt = kLongestStep;
    const bool netbook = mOwner && mOwner->GetGame().IsNetbookMode();
    mStepping = true;
    auto step = [this, dt, netbook] {
        if (netbook)
            mDynamicsWorld->stepSimulation(dt, 2, 1.0f / 30.0f);
        else
            mDynamicsWorld->stepSimulation(dt, 4, 1.0f / 60.0f);
    };
    if (StepsOnOwnThread()) {
        std::thread(step).join();
        if (DeferredHandler apply = gApplyDeferred.load()) apply(this);
    } else {
        step();
    }
    mStepping = false;
    RunDeferred();
}

void PhysicsWorld::SetStepsOnOwnThread(bool on) { gStepsOnOwnThread.store(on); }

bool PhysicsWorld::StepsOnOwnThread() { return gStepsOnOwnThread.load(std::memory_order_relaxed); }

void PhysicsWorld::SetDeferredTransformHandlers(DeferredHandler apply, DeferredHandler clear) {
    gApplyDeferred.store(apply);
    gClearDeferred.store(clear);
}

float PhysicsWorld::GetInterpolationTime() const {
    return static_cast<const InterpolatingWorld&>(*mDynamicsWorld).InterpolationTime();
}

void PhysicsWorld::AfterStep(std::function<void()> work) {
    if (mStepping)
        mDeferred.push_back(std::move(work));
    else
        work();
}

void PhysicsWorld::RunDeferred() {
    // Work run here finds the step over and acts at once; whatever it adds is run too.
    while (!mDeferred.empty()) {
        std::vector<std::function<void()>> work;
        work.swap(mDeferred);
        for (auto& item : work) item();
    }
}

void PhysicsWorld::AddBody(btRigidBody* body, int group, int mask) {
    AfterStep([this, body, group, mask] { mDynamicsWorld->addRigidBody(body, group, mask); });
}

void PhysicsWorld::RemoveBody(btRigidBody* body) {
    AfterStep([this, body] { mDynamicsWorld->removeRigidBody(body); });
}

void PhysicsWorld::AddTileCollisionSet(uint16_t group, uint32_t hasCollisionGroup, bool hasCollisionExpected,
                                       uint32_t collidingGroup, bool collidingExpected, float wallDistance,
                                       uint16_t chunkSize) {
    if (chunkSize == 0) {
        LOG(LOG_LEVEL_WARNING, kMapLimitChannel,
            "[AddTileCollisionSet] A chunk size of 0 tiles makes no collision walls");
        return;
    }
    // A new mesh has no bodies until it gets the map: safe even inside a step.
    mCollisionMeshes.push_back(std::make_unique<WorldCollisionMesh>(group, hasCollisionGroup, hasCollisionExpected,
                                                                    collidingGroup, collidingExpected, wallDistance,
                                                                    chunkSize, *mDynamicsWorld));
}

void PhysicsWorld::SetCollisionMap(const TileGrid* tiles, Entity* mapEntity) {
    mCollisionMap = tiles;
    // The grid is taken at once, since the one it replaces may be gone before a running step
    // returns; the walls follow the step.
    for (auto& mesh : mCollisionMeshes) mesh->AttachMap(tiles, mapEntity);
    RebuildCollision();
}

void PhysicsWorld::OnTileChanged(int tx, int ty, uint16_t oldTile, uint16_t newTile) {
    for (auto& mesh : mCollisionMeshes) mesh->OnTileChanged(tx, ty, oldTile, newTile);
}

void PhysicsWorld::RebuildDirtyCollision() {
    AfterStep([this] {
        for (auto& mesh : mCollisionMeshes) mesh->RebuildDirtyChunks();
    });
}

void PhysicsWorld::RebuildCollision() {
    AfterStep([this] {
        for (auto& mesh : mCollisionMeshes) mesh->Rebuild();
    });
}
