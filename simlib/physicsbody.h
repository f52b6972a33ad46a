#pragma once
// What the entity core and the physics world ask of a Physics component: the radius of its body,
// moving the body together with its entity, and whether the scripts want its contacts reported.
#include "mathlib/vector.h"

class PhysicsBody {
public:
    virtual ~PhysicsBody() = default;
    virtual float GetRadius() const = 0;
    // Moves the body and its entity by the offset.
    virtual void Translate(const Vector3& offset) = 0;
    // Contacts of the body go to the scripts' OnPhysicsCollision (Physics:SetCollisionCallback).
    virtual bool HasCollisionCallback() const = 0;
};
