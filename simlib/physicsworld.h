#pragma once
// The simulation's physics world. The simulation starts with this base, which has no collision
// world and moves nothing when stepped; the game's simulation replaces it with its own.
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
