#pragma once
// The Follower component as the entities see it: it follows a leader entity's symbol, sits in
// the leader's follower list and may hide its own entity's world node.
#include <string>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/follower.h"
#include "util/hashedstring.h"

class FollowerComponent : public cComponent, public Follower {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Follower");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Follower"; }
    void OnAttached() override;
    ~FollowerComponent() override;

    void FollowSymbol(uint32_t leaderGUID, const HashedString& symbol, const Vector3& offset, bool flagA,
                      bool flagB) override;
    void UpdateFollow() override;
    bool HidesEntity() const override { return mHidesEntity; }

    // Takes another follower's leader, symbol and offset (a Transform copied from another entity).
    void CopyFrom(const FollowerComponent& other) {
        FollowSymbol(other.mLeaderGUID, other.mSymbol, other.mOffset, false, false);
    }
    uint32_t GetLeaderGUID() const { return mLeaderGUID; }
    Entity* GetLeader() const { return mLeader; }

    bool mHidesEntity = false;

private:
    uint32_t mLeaderGUID = 0;
    HashedString mSymbol;
    Vector3 mOffset;
    Entity* mLeader = nullptr;
};
