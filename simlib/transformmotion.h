#pragma once
// What the entity core asks of its Transform component beyond the matrices it provides: moving
// it, its movement prediction, its entity's Follower linked to it, a full resend of its state and
// the values the scripts' movement history records.
#include "mathlib/vector.h"

class Follower;
struct lua_State;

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

    // The whole state goes to the clients again (a client's prediction lost track of it).
    virtual void ForceNetworkResync() = 0;

    // Pushes the nine history values (world x and z, local position, scale, facing) and returns 9.
    virtual int GetHistoryData(lua_State* L) const = 0;
};
