#pragma once
// What the entity core asks of a Follower component: the leader it follows (it sits in that
// leader's follower list) and whether it hides its own entity's world node.
#include <cstdint>

#include "mathlib/vector.h"
#include "util/hashedstring.h"

class Follower {
public:
    virtual ~Follower() = default;
    // Leader 0, an empty symbol and a zero offset stop following.
    // attach: the leader's figure draws the follower's at the symbol; ownFacing: the follower keeps
    // its own facing instead of the leader's.
    virtual void FollowSymbol(uint32_t leaderGUID, const HashedString& symbol, const Vector3& offset, bool attach,
                              bool ownFacing) = 0;
    // Leaves the old leader's follower list and joins the one of the leader now named.
    virtual void UpdateFollow() = 0;
    virtual bool HidesEntity() const = 0;
};
