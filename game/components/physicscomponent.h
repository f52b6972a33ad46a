#pragma once
// The Physics component as the entity code sees it: the radius of its body, moving the body
// together with its entity, and whether its contacts reach the scripts.
#include <cstdint>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/physicsbody.h"

class PhysicsComponent : public cComponent, public PhysicsBody {
public:
    static constexpr uint32_t kComponentID = 0xEA2FFC07;  // "Physics"

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Physics"; }
    void OnAttached() override;

    float GetRadius() const override { return mRadius; }
    void Translate(const Vector3& offset) override;
    // Places the entity at once (the Transform, until the body simulates).
    void Teleport(const Vector3& position);
    void TeleportOffset(const Vector3& offset) { Translate(offset); }
    bool HasCollisionCallback() const override { return mCollisionCallback; }
    void SetCollisionCallbackEnabled(bool on) { mCollisionCallback = on; }

    float mRadius = 0.5f;
    bool mCollisionCallback = false;
};
