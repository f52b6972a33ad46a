#pragma once
// What the entity core asks of its Transform component beyond the matrices it provides: moving
// it, its movement prediction, and its entity's Follower linked to it.
#include "mathlib/vector.h"

class Follower;

class TransformMotion {
public:
    virtual ~TransformMotion() = default;
    // Moves by the offset, reporting the move as the Transform's own moves are.
    virtual void Translate(const Vector3& offset) = 0;

    virtual bool HasPendingPrediction() const = 0;
    virtual bool IsPredictionActive() const = 0;
    virtual void EnableMovementPrediction(bool enable) = 0;
    virtual bool FlattenMovementPrediction() = 0;
    virtual void UpdateMovementPrediction(float dt) = 0;

    // The entity's Follower linked to this Transform, or null.
    virtual Follower* GetFollower() const = 0;
};
