#include "game/components/followercomponent.h"

#include "game/components/transformcomponent.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

void FollowerComponent::OnAttached() {
    if (auto* transform = mEntity->GetComponent<TransformComponent>()) transform->SetFollower(this);
}

FollowerComponent::~FollowerComponent() {
    if (mLeader) mLeader->RemoveFollower(this);
}

void FollowerComponent::FollowSymbol(uint32_t leaderGUID, const HashedString& symbol, const Vector3& offset, bool flagA,
                                     bool flagB) {
    mLeaderGUID = leaderGUID;
    mSymbol = symbol;
    mOffset = offset;
    UpdateFollow();
}

void FollowerComponent::UpdateFollow() {
    Entity* leader = nullptr;
    if (mLeaderGUID != 0 && mEntity && mEntity->GetSimulation())
        if (cEntityManager* manager = mEntity->GetSimulation()->GetEntityManager())
            leader = manager->GetEntityByGUID(mLeaderGUID);
    if (leader && leader->IsRetired()) leader = nullptr;
    if (leader == mLeader) return;
    if (mLeader) mLeader->RemoveFollower(this);
    mLeader = leader;
    if (mLeader) mLeader->AddFollower(this);
}
