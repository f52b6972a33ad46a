/*
 * Decides, one entity at a time, whether it is far enough from the players to sleep. Both
 * predicates first force ineligible entities awake, then hand a distance result to the base
 * class's Apply. The client measures from the active area's centre. The server measures from each
 * user's player and also records the answer per user, as a bit mask on the network owner.
 */
#include "networklib/sleeppredicate.h"

#include "networklib/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/networkowner.h"
#include "simlib/simulation.h"

namespace {
// Whether the entity or any entity above it (platform link first, else parent) is networked.
bool IsNetworkedOrCarried(const Entity* entity) {
    // The entity itself is tested first, and one networked ancestor is enough. A null entity gives
    // false.
    for (const Entity* e = entity; e; e = e->GetPlatform() ? e->GetPlatform() : e->GetParent())
        if (e->HasNetworkComponent()) return true;
    return false;
}
}  // namespace

bool cClientSleepPredicate::Execute(Entity* entity) {
    if (!mEntityManager) return true;
    if (!IsEligible(entity) || IsNetworkedOrCarried(entity)) {
        mEntityManager->SetEntitySleeping(entity, false);
        return true;
    }
    Apply(entity, mEntityManager->IsOutOfRange(entity, mSim->GetActiveAreaCenterpoint(), entity->IsSleeping()));
    return true;
}

bool cServerSleepPredicate::Execute(Entity* entity) {
    if (!mEntityManager) return true;
    NetworkOwner* network = entity->GetNetworkOwner();
    if (!IsEligible(entity)) {
        mEntityManager->SetEntitySleeping(entity, false);
        if (network) network->SetNetSleepMask(true, 0);
        return true;
    }
    // Collects the bits of the users for whom the entity is awake. With users 1 and 4 in range and
    // user 2 out of range it ends as 5, so the entity is not put to sleep.
    uint64_t awake = 0;
    for (const cNetworkManager::User& user : mNetwork.GetUsers()) {
        Entity* player = user.mPlayerEntity;
        if (!player) continue;
        if (network) {
            // Hysteresis per user: the entity's current bit for that user says whether it is awake for them.
            const bool asleepForUser = (network->GetNetSleepMask() & user.mUserBit) != 0;
            // A user's own player counts as awake for that user without a range test.
            if (player == entity || !mEntityManager->IsOutOfRange(entity, player->GetWorldPosition(), asleepForUser))
                awake |= user.mUserBit;
        } else if (!mEntityManager->IsOutOfRange(entity, player->GetWorldPosition(), entity->IsSleeping())) {
            // Without a network owner there is no mask to fill, so one player in range settles it
            // and the other users need no test.
            awake = ~0ull;
            break;
        }
    }
    if (network) network->SetNetSleepMask(false, awake);
    Apply(entity, awake == 0);
    return true;
}
