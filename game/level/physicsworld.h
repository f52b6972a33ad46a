#pragma once
// The simulation's physics world. No collision world exists yet: stepping moves nothing.
class Simulation;

class PhysicsWorld {
public:
    explicit PhysicsWorld(Simulation* sim) : mSim(sim) {}
    virtual ~PhysicsWorld() = default;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // Advances the world by dt seconds when dt > 0.
    virtual void Step(float dt) {}

protected:
    Simulation* mSim;
};
