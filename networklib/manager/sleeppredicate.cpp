#include "networklib/manager/sleeppredicate.h"

#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/entityspatialgrid.h"
#include "simlib/networkowner.h"
#include "simlib/simulation.h"
#include "util/profiler.h"

namespace {
// Whether the entity or any entity above it (platform link first, else parent) is networked.
bool IsNetworkedOrCarried(const Entity* entity) {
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

// --- The host's pass around its players ---

void cNetSleepQuery::Setup(Simulation* sim) {
    mSim = sim;
    mEntityManager = sim ? sim->GetEntityManager() : nullptr;
    mVisited.clear();
}

void cNetSleepQuery::SetClient(const cNetworkClientObject2* client, Entity* player) {
    mClientBit = client ? client->GetClientSlotBit() : 0;
    mPlayer = player;
    mPlayerPosition = player ? player->GetWorldPosition() : Vector3();
}

bool cNetSleepQuery::Visit(Entity* entity) {
    if (!mEntityManager || !entity) return true;
    uint8_t state = entity->GetNetSleepQueryState();
    if (state == kAwakeForAll) return true;
    NetworkOwner* network = entity->GetNetworkOwner();
    if (state == kUnvisited) {
        mVisited.push_back(entity);
        // Nothing in a pass changes whether an entity may sleep: its first visit decides that
        // for every player's.
        if (!cSleepPredicate::IsEligible(entity)) {
            entity->SetNetSleepQueryState(kAwakeForAll);
            if (network) network->SetNetSleepMask(true, 0);
            return true;
        }
        state = kVisited;
    }
    if (!network) {
        if (!mEntityManager->IsOutOfRange(entity, mPlayerPosition, entity->IsSleeping())) state = kAwakeForAll;
        entity->SetNetSleepQueryState(state);
        return true;
    }
    const uint64_t mask = network->GetNetSleepMask();
    if (entity == mPlayer) {
        if (mask & mClientBit) network->SetNetSleepMask(true, mask & ~mClientBit);
        entity->SetNetSleepQueryState(kKeptAwake);
        return true;
    }
    const bool asleepForClient = (mask & mClientBit) != 0;
    const bool outOfRange = mEntityManager->IsOutOfRange(entity, mPlayerPosition, asleepForClient);
    if (outOfRange != asleepForClient)
        network->SetNetSleepMask(true, outOfRange ? (mask | mClientBit) : (mask & ~mClientBit));
    if (!outOfRange || (mask | mClientBit) != ~uint64_t{0}) state = kKeptAwake;
    entity->SetNetSleepQueryState(state);
    return true;
}

void cNetSleepQuery::Execute() {
    for (Entity* entity : mVisited) {
        const bool asleep = entity->GetNetSleepQueryState() == kVisited;
        entity->SetNetSleepQueryState(kUnvisited);
        if (asleep != entity->IsSleeping()) mEntityManager->SetEntitySleeping(entity, asleep);
    }
    mVisited.clear();
}

void cNetworkManager::ApplySleepPred(EntitySpatialGrid& grid, float radius, std::map<uint32_t, Vector2>& positions) {
    cNetSleepQuery& query = mNetSleepQuery;
    {
        ProfileScope scope("cEntityManager::ApplySleepPred::Setup", "networklib/SleepPredicate", __LINE__);
        query.Setup(mSimulation);
        auto visit = [&query](void* item) { return query.Visit(static_cast<Entity*>(item)); };
        // Visits may run scripts that change the users' players: walk what they were.
        std::vector<std::pair<const cNetworkClientObject2*, Entity*>>& players = mNetSleepPlayers;
        players.clear();
        for (const auto& [guid, client] : mGameInfo.mClientObjects)
            if (Entity* player = client->GetPlayerEntity(); player && player->HasNetworkComponent())
                players.emplace_back(client.get(), player);
        for (const auto& [client, player] : players) {
            query.SetClient(client, player);
            const Vector2 now(player->GetWorldPosition().x, player->GetWorldPosition().z);
            grid.ForEachInRadius(now, radius, visit);
            auto [stored, inserted] = positions.try_emplace(player->GetGUID(), now);
            if (inserted) continue;
            const Vector2 moved = stored->second - now;
            // A player that moved away may leave entities behind its old position.
            if (Dot(moved, moved) > 4.0f) grid.ForEachInRadius(stored->second, radius, visit);
            stored->second = now;
        }
    }
    ProfileScope scope("cEntityManager::ApplySleepPred::Execute", "networklib/SleepPredicate", __LINE__);
    query.Execute();
}
