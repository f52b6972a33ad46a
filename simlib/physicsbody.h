#pragma once
// What the entity core asks of a Physics component: the radius of its body, and moving the body
// together with its entity.
#include "mathlib/vector.h"

class PhysicsBody {
public:
    virtual ~PhysicsBody() = default;
    virtual float GetRadius() const = 0;
    // Moves the body and its entity by the offset.
    virtual void Translate(const Vector3& offset) = 0;
};
