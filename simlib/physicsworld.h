#pragma once
// The simulation's physics world. The simulation starts with this base, which has no collision
// world and moves nothing when stepped; the game's simulation replaces it with its own.
#include <cstdint>

class Entity;
class Simulation;
class TileGrid;

class PhysicsWorld {
public:
    explicit PhysicsWorld(Simulation* sim) : mSim(sim) {}
    virtual ~PhysicsWorld() = default;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // Advances the world by dt seconds when dt > 0.
    virtual void Step(float dt) {}

    // The world map's collision: the map hands over its tile grid once finalised, then reports
    // every tile change; the dirty parts are rebuilt on request, everything after a network load.
    virtual void SetCollisionMap(const TileGrid* tiles, Entity* mapEntity) {}
    virtual void OnTileChanged(int tx, int ty, uint16_t oldTile, uint16_t newTile) {}
    virtual void RebuildDirtyCollision() {}
    virtual void RebuildCollision() {}
    // A set of tiles whose edges collide: tiles of the has-collision group (membership as
    // expected) get walls toward neighbours of the colliding group, wallDistance (0 to 0.5 of a
    // tile) in from the edge, built in chunks of chunkSize tiles under the collision group.
    virtual void AddTileCollisionSet(uint16_t group, uint32_t hasCollisionGroup, bool hasCollisionExpected,
                                     uint32_t collidingGroup, bool collidingExpected, float wallDistance,
                                     uint16_t chunkSize) {}

protected:
    Simulation* mSim;
};
