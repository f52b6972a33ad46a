#pragma once
// The rigid-body world of one simulation: a Bullet discrete dynamics world with a static ground
// plane at y = 0, stepped in fixed sub-steps, the static walls that world collision meshes build
// along the tile edges the scripts choose, and the report of contacts to the scripts'
// OnPhysicsCollision.
//
// The scripts' contact handler runs inside the step, while Bullet walks its pairs and manifolds,
// so nothing may change Bullet's bodies then: bodies added or removed, collision rebuilt and
// objects deleted while a step runs wait, in the order asked, until the step returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class btBroadphaseInterface;
class btCollisionDispatcher;
class btConstraintSolver;
class btDefaultCollisionConfiguration;
class btDefaultMotionState;
class btDiscreteDynamicsWorld;
class btHashedOverlappingPairCache;
class btRigidBody;
class btStaticPlaneShape;
class Entity;
class Simulation;
class TileGrid;
class WorldCollisionMesh;

class PhysicsWorld {
public:
    // Gravity in world units per second squared (a tile is 4 units).
    static constexpr float kGravity = -40.0f;
    static constexpr int kSolverIterations = 4;
    static constexpr int kGroundGroup = 32;
    // Longer steps are cut to this: Bullet counts the due sub-steps in an int.
    static constexpr float kLongestStep = 60.0f;

    // owner: asked for the game's netbook mode at every step; null steps as a full-rate game.
    explicit PhysicsWorld(Simulation* owner);
    virtual ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // Advances the world by dt seconds (nothing for dt <= 0 or no number) in fixed sub-steps:
    // at most 2 of 1/30 s in netbook mode, else 4 of 1/60 s; Bullet carries the remainder.
    void Step(float dt);
    bool IsStepping() const { return mStepping; }

    // The process's physics-thread option (off unless set): each step then runs on a thread of its
    // own while the simulation's thread waits, the bodies' motion states queue the positions they
    // write, and the handlers given here apply them once the step is over (and drop them when a
    // world goes); each is given the world whose positions it handles.
    static void SetStepsOnOwnThread(bool on);
    static bool StepsOnOwnThread();
    using DeferredHandler = void (*)(const PhysicsWorld* world);
    static void SetDeferredTransformHandlers(DeferredHandler apply, DeferredHandler clear);

    // The time Bullet interpolates motion states by after the last step: its local time minus its
    // fixed sub-step.
    float GetInterpolationTime() const;

    // Bodies of entities join and leave through these, so that a change asked during a step
    // waits for its end. group and mask are 16-bit sets; -1 collides with every group.
    void AddBody(btRigidBody* body, int group, int mask);
    void RemoveBody(btRigidBody* body);
    // Runs the work at once, or when the running step has returned: for deleting bodies, shapes
    // and constraints that Bullet may still be walking.
    void AfterStep(std::function<void()> work);

    // The world map's collision (virtual, so that tests can record what the map asks). A set of
    // tiles whose edges collide: tiles of the has-collision group (membership as expected) get
    // walls toward neighbours of the colliding group, wallDistance (0 to 0.5 of a tile) in from
    // the edge, built in chunks of chunkSize tiles under the collision group. A chunk size of 0
    // is reported and makes no walls.
    virtual void AddTileCollisionSet(uint16_t group, uint32_t hasCollisionGroup, bool hasCollisionExpected,
                                     uint32_t collidingGroup, bool collidingExpected, float wallDistance,
                                     uint16_t chunkSize);
    // The finalised map's grid (kept, not owned) and entity: every set builds all its walls. Null
    // forgets the map and takes its walls away (a map that goes or replaces its grid).
    virtual void SetCollisionMap(const TileGrid* tiles, Entity* mapEntity);
    // A tile change only marks the chunks it may affect; the map asks for their rebuild.
    virtual void OnTileChanged(int tx, int ty, uint16_t oldTile, uint16_t newTile);
    virtual void RebuildDirtyCollision();
    // Every chunk again from the grid (a map whose tiles arrived over the network).
    virtual void RebuildCollision();
    const TileGrid* GetCollisionMap() const { return mCollisionMap; }
    const std::vector<std::unique_ptr<WorldCollisionMesh>>& GetCollisionMeshes() const { return mCollisionMeshes; }

    btDiscreteDynamicsWorld& GetDynamicsWorld() const { return *mDynamicsWorld; }
    btRigidBody& GetGroundBody() const { return *mGroundBody; }
    Simulation* GetOwner() const { return mOwner; }

private:
    void RunDeferred();

    std::unique_ptr<btHashedOverlappingPairCache> mPairCache;
    std::unique_ptr<btBroadphaseInterface> mBroadphase;
    std::unique_ptr<btDefaultCollisionConfiguration> mCollisionConfiguration;
    std::unique_ptr<btCollisionDispatcher> mDispatcher;
    std::unique_ptr<btConstraintSolver> mSolver;
    std::unique_ptr<btDiscreteDynamicsWorld> mDynamicsWorld;
    std::unique_ptr<btStaticPlaneShape> mGroundShape;
    std::unique_ptr<btDefaultMotionState> mGroundMotionState;
    std::unique_ptr<btRigidBody> mGroundBody;
    std::vector<std::unique_ptr<WorldCollisionMesh>> mCollisionMeshes;
    Simulation* mOwner;
    const TileGrid* mCollisionMap = nullptr;

    bool mStepping = false;
    std::vector<std::function<void()>> mDeferred;
};
