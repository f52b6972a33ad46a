#include "networklib/sleeppredicate.h"

#include "game/components/networkcomponent.h"
#include "networklib/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

namespace {
Vector3 FocusOf(const Simulation* sim) { return sim->GetActiveAreaCenterpoint(); }

// Whether the entity or any entity above it (platform link first, else parent) is networked.
bool IsNetworkedOrCarried(const Entity* entity) {
    for (const Entity* e = entity; e; e = e->GetPlatform() ? e->GetPlatform() : e->GetParent())
        if (e->HasNetworkComponent()) return true;
    return false;
}
}  // namespace

void cSleepPredicate::Setup(Simulation* sim, bool force) {
    mSim = sim;
    mEntityManager = sim ? sim->GetEntityManager() : nullptr;
    mForce = force;
}

bool cSleepPredicate::IsEligible(const Entity* entity) { return entity->CanSleep() && entity->IsWorldSpace(); }

void cSleepPredicate::Apply(Entity* entity, bool asleep) {
    if (mEntityManager && (mForce || asleep != entity->IsSleeping())) mEntityManager->SetEntitySleeping(entity, asleep);
}

bool cLocalSleepPredicate::Execute(Entity* entity) {
    if (!mEntityManager) return true;
    if (!IsEligible(entity)) {
        // Woken in every case: a new entity must enter the awake lists.
        mEntityManager->SetEntitySleeping(entity, false);
        return true;
    }
    Apply(entity, mEntityManager->IsOutOfRange(entity, FocusOf(mSim), entity->IsSleeping()));
    return true;
}

bool cClientSleepPredicate::Execute(Entity* entity) {
    if (!mEntityManager) return true;
    if (!IsEligible(entity) || IsNetworkedOrCarried(entity)) {
        mEntityManager->SetEntitySleeping(entity, false);
        return true;
    }
    Apply(entity, mEntityManager->IsOutOfRange(entity, FocusOf(mSim), entity->IsSleeping()));
    return true;
}

bool cServerSleepPredicate::Execute(Entity* entity) {
    if (!mEntityManager) return true;
    auto* network = entity->GetComponent<cNetworkComponent>();
    if (!IsEligible(entity)) {
        mEntityManager->SetEntitySleeping(entity, false);
        if (network) network->SetNetSleepMask(true, 0);
        return true;
    }
    uint64_t awake = 0;
    for (const cNetworkManager::User& user : mNetwork.GetUsers()) {
        Entity* player = user.mPlayerEntity;
        if (!player) continue;
        if (network) {
            // Hysteresis per user: the entity's current bit for that user says whether it is awake for them.
            const bool asleepForUser = (network->GetNetSleepMask() & user.mUserBit) != 0;
            if (player == entity || !mEntityManager->IsOutOfRange(entity, player->GetWorldPosition(), asleepForUser))
                awake |= user.mUserBit;
        } else if (!mEntityManager->IsOutOfRange(entity, player->GetWorldPosition(), entity->IsSleeping())) {
            awake = ~0ull;
            break;
        }
    }
    if (network) network->SetNetSleepMask(false, awake);
    Apply(entity, awake == 0);
    return true;
}
