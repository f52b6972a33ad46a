#include "networklib/manager/sleeppredicate.h"

#include <algorithm>
#include <cmath>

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
    Forget();
}

void cNetSleepQuery::Forget() {
    for (uint32_t id : mSeenCells) mCells[id] = CellRecords{};
    mSeenCells.clear();
    mRecords.clear();
}

void cNetSleepQuery::SetClient(const cNetworkClientObject2* client, Entity* player) {
    mClientBit = client ? client->GetClientSlotBit() : 0;
    mPlayer = player;
    mPlayerPosition = player ? player->GetWorldPosition() : Vector3();
}

void cNetSleepQuery::VisitAround(const EntitySpatialGrid& grid, const Vector2& point, float radius) {
    if (!mEntityManager) return;
    if (mCells.size() < grid.GetCellCount()) mCells.resize(grid.GetCellCount());
    grid.ForEachCellInRadius(point, radius, [this](uint32_t id, std::span<const EntitySpatialGrid::Entry> entries) {
        CellRecords& cell = mCells[id];
        if (cell.first != kUnseen) {
            VisitCell(cell);
            return;
        }
        cell.first = static_cast<uint32_t>(mRecords.size());
        cell.count = static_cast<uint32_t>(entries.size());
        mSeenCells.push_back(id);
        // The whole cell's records first, then their visits: the reads of one entity do not
        // wait for another's, so their cache misses overlap. A visit changes nothing that
        // another entity's record reads.
        for (const EntitySpatialGrid::Entry& entry : entries) mRecords.push_back(Gather(static_cast<Entity*>(entry.item)));
        for (uint32_t i = cell.first; i < cell.first + cell.count; ++i) FirstVisit(mRecords[i]);
        Summarize(cell);
    });
}

void cNetSleepQuery::VisitCell(CellRecords& cell) {
    const bool inRange = WhollyInRange(cell);
    if (inRange && cell.allKept && !(cell.masks & mClientBit)) return;
    for (uint32_t i = cell.first; i < cell.first + cell.count; ++i) Visit(mRecords[i]);
    if (!inRange) {
        Summarize(cell);
        return;
    }
    // Each record is in range: kept awake (or awake for all), and awake for this user.
    cell.allKept = true;
    cell.masks &= ~mClientBit;
}

void cNetSleepQuery::Summarize(CellRecords& cell) const {
    cell.masks = 0;
    cell.allKept = true;
    for (uint32_t i = cell.first; i < cell.first + cell.count; ++i) {
        const Record& record = mRecords[i];
        const Vector3& at = record.rootPosition;
        if (i == cell.first) {
            cell.low = cell.high = at;
        } else {
            cell.low = {std::min(cell.low.x, at.x), std::min(cell.low.y, at.y), std::min(cell.low.z, at.z)};
            cell.high = {std::max(cell.high.x, at.x), std::max(cell.high.y, at.y), std::max(cell.high.z, at.z)};
        }
        cell.masks |= record.mask;
        cell.allKept = cell.allKept && (record.state == kKeptAwake || record.state == kAwakeForAll);
    }
}

bool cNetSleepQuery::WhollyInRange(const CellRecords& cell) const {
    if (cell.count == 0) return true;
    // The farthest corner of the box on each axis measures no less than any record does (the
    // range test's own arithmetic, which only grows with each difference); the range is the
    // smaller one, a hair short of it.
    const Vector3& p = mPlayerPosition;
    const Vector3 far(std::max(std::fabs(cell.low.x - p.x), std::fabs(cell.high.x - p.x)),
                      std::max(std::fabs(cell.low.y - p.y), std::fabs(cell.high.y - p.y)),
                      std::max(std::fabs(cell.low.z - p.z), std::fabs(cell.high.z - p.z)));
    return far.LengthSquared() <= cEntityManager::kSleepRangeSq * 0.999f;
}

cNetSleepQuery::Record cNetSleepQuery::Gather(Entity* entity) {
    NetworkOwner* network = entity->GetNetworkOwner();
    // Nothing in a pass changes whether an entity may sleep: its first visit decides that for
    // every player's.
    const uint8_t state = cSleepPredicate::IsEligible(entity) ? kVisited : kAwakeForAll;
    return {entity,
            network,
            network ? network->GetNetSleepMask() : 0,
            entity->GetRootEntity()->GetWorldPosition(),
            entity->IsSleeping(),
            state};
}

void cNetSleepQuery::FirstVisit(Record& record) {
    if (record.state != kAwakeForAll) {
        Visit(record);
    } else if (record.network) {
        // Awake for everyone.
        SetMask(record, 0);
    }
}

void cNetSleepQuery::SetMask(Record& record, uint64_t mask) {
    record.network->SetNetSleepMask(true, mask);
    record.mask = mask;
}

void cNetSleepQuery::Visit(Record& record) {
    if (record.state == kAwakeForAll) return;
    if (!record.network) {
        if (!cEntityManager::IsOutOfRange(record.rootPosition, mPlayerPosition, record.sleeping))
            record.state = kAwakeForAll;
        return;
    }
    const uint64_t mask = record.mask;
    if (record.entity == mPlayer) {
        if (mask & mClientBit) SetMask(record, mask & ~mClientBit);
        record.state = kKeptAwake;
        return;
    }
    const bool asleepForClient = (mask & mClientBit) != 0;
    const bool outOfRange = cEntityManager::IsOutOfRange(record.rootPosition, mPlayerPosition, asleepForClient);
    if (outOfRange != asleepForClient) SetMask(record, outOfRange ? (mask | mClientBit) : (mask & ~mClientBit));
    if (!outOfRange || (mask | mClientBit) != ~uint64_t{0}) record.state = kKeptAwake;
}

void cNetSleepQuery::Execute() {
    // Waking and sleeping run scripts, which may change any entity: once one ran, each is read as
    // it comes. Until then nothing changed since the records were taken.
    bool scriptsRan = false;
    for (const Record& record : mRecords) {
        const bool asleep = record.state == kVisited;
        if (asleep == (scriptsRan ? record.entity->IsSleeping() : record.sleeping)) continue;
        mEntityManager->SetEntitySleeping(record.entity, asleep);
        scriptsRan = true;
    }
    Forget();
}

void cNetworkManager::ApplySleepPred(EntitySpatialGrid& grid, float radius, std::map<uint32_t, Vector2>& positions) {
    cNetSleepQuery& query = mNetSleepQuery;
    {
        ProfileScope scope("cEntityManager::ApplySleepPred::Setup", "networklib/SleepPredicate", __LINE__);
        query.Setup(mSimulation);
        // Visits may run scripts that change the users' players: walk what they were.
        std::vector<std::pair<const cNetworkClientObject2*, Entity*>>& players = mNetSleepPlayers;
        players.clear();
        for (const auto& [guid, client] : mGameInfo.mClientObjects)
            if (Entity* player = client->GetPlayerEntity(); player && player->HasNetworkComponent())
                players.emplace_back(client.get(), player);
        for (const auto& [client, player] : players) {
            query.SetClient(client, player);
            const Vector2 now(player->GetWorldPosition().x, player->GetWorldPosition().z);
            query.VisitAround(grid, now, radius);
            auto [stored, inserted] = positions.try_emplace(player->GetGUID(), now);
            if (inserted) continue;
            const Vector2 moved = stored->second - now;
            // A player that moved away may leave entities behind its old position.
            if (Dot(moved, moved) > 4.0f) query.VisitAround(grid, stored->second, radius);
            stored->second = now;
        }
    }
    ProfileScope scope("cEntityManager::ApplySleepPred::Execute", "networklib/SleepPredicate", __LINE__);
    query.Execute();
}
