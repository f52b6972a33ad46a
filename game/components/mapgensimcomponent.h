#pragma once
// The MapGenSim component: a private two-dimensional Bullet world in which the world-generation
// scripts lay out a graph. Nodes become small bodies in the x-y plane, edges springs between
// them; the scripts step the world and read the settled positions back. Independent of the
// simulation's physics world: its bodies carry no entity, so the contact reporter drops them.
//
// Node and constraint numbers come from scripts: a number that names nothing in the current
// world, or a call without a world, does and answers nothing.
#include <cstdint>
#include <memory>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class btDiscreteDynamicsWorld;

class MapGenSimComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("MapGenSim");
    // The scripts' UpdateSim: 0.2 s, of which Bullet runs one fixed step and drops the rest.
    static constexpr float kUpdateSimMicroseconds = 200000.0f;
    static constexpr float kFixedStep = 1.0f / 60.0f;

    enum class BodyKind { Square, Triangle };

    MapGenSimComponent();
    // Tears down a world the scripts left standing.
    ~MapGenSimComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "MapGenSim"; }
    void GetDebugString(StringBuilder& builder) override;
    // dt in microseconds: at most one step of 1/60 s. Called by UpdateSim only (no update pass).
    void Update(float dt) override;

    // A world over a live one destroys that first.
    void CreateWorld();
    // Removes and deletes the constraints, bodies and shapes, then the world; forgets it all.
    void DestroyWorld();
    bool HasWorld() const { return mLayout != nullptr; }

    // The body's node number; -1 without a world or for a position that is no finite number.
    int32_t CreateBody(float x, float y, BodyKind kind);
    // A spring from node a to node b; -1 unless both are nodes of the current world.
    int32_t CreateConstraint(int64_t a, int64_t b);
    // The origin the body's motion state reports; false for a number that names no node.
    bool GetNodePosition(int64_t node, Vector3& position) const;

    int32_t GetBodyCount() const;
    int32_t GetConstraintCount() const;
    // Null without a world.
    btDiscreteDynamicsWorld* GetDynamicsWorld() const;

private:
    struct LayoutWorld;
    std::unique_ptr<LayoutWorld> mLayout;
};
