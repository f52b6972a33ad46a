/*
 * Turns the simulation's questions to its network service into small state changes: a pause timer,
 * a one-shot flag for a finished world save, and a walk over the users' players that runs the
 * server's sleep predicate. UpdateAutoPause and OnPauseStateChanged share mListingPaused and write
 * it only on a server. SetIsWorldSaving raises the flag that TakeWorldSaveEnded hands out once.
 */
#include "networklib/networkmanager.h"

#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/entityspatialgrid.h"

cNetworkManager::cNetworkManager() : mServerSleepPred(*this) {}

bool cNetworkManager::UpdateAutoPause(float dt, bool enabled, bool current) {
    if (!enabled) {
        mAutoPauseTimer = 0.0f;
        return false;
    }
    // No session exists that would ask for a pause: only a pause already in force continues.
    if (!current) return false;
    // The listing shows the pause only after kAutoPauseListingDelay has added up. Past that the
    // block is skipped until a call with enabled false resets the timer.
    if (mIsServer && mAutoPauseTimer < kAutoPauseListingDelay) {
        mAutoPauseTimer += dt;
        if (mAutoPauseTimer >= kAutoPauseListingDelay) mListingPaused = true;
    }
    return true;
}

void cNetworkManager::SetIsWorldSaving(bool saving) {
    if (mWorldSaving && !saving) mWorldSaveEnded = true;
    mWorldSaving = saving;
}

bool cNetworkManager::TakeWorldSaveEnded() {
    bool ended = mWorldSaveEnded;
    mWorldSaveEnded = false;
    return ended;
}

void cNetworkManager::OnPauseStateChanged(bool serverPause, bool autoPause, bool networkHold) {
    if (mIsServer) mListingPaused = serverPause || autoPause || networkHold;
}

NetworkService::User* cNetworkManager::FindUser(uint64_t guid) {
    for (User& user : mUsers)
        if (user.mGUID == guid) return &user;
    return nullptr;
}

cSleepPredicate& cNetworkManager::GetCurrentSleepPredicate() {
    if (mIsServer) return mServerSleepPred;
    if (mIsClient) return mClientSleepPred;
    return mLocalSleepPred;
}

void cNetworkManager::ApplySleepPred(EntitySpatialGrid& grid, float radius, std::map<uint32_t, Vector2>& positions) {
    auto visit = [this](void* item) { return mServerSleepPred.Execute(static_cast<Entity*>(item)); };
    // The predicate may change the users' players (scripts run on sleep changes): walk a copy.
    const std::vector<User> users = mUsers;
    for (const User& user : users) {
        Entity* player = user.mPlayerEntity;
        if (!player || !player->HasNetworkComponent()) continue;
        const Vector2 now(player->GetWorldPosition().x, player->GetWorldPosition().z);
        grid.ForEachInRadius(now, radius, visit);
        auto [it, inserted] = positions.try_emplace(player->GetGUID(), now);
        if (!inserted) {
            const Vector2 delta = it->second - now;
            // A player who moved more than 2 units since the last pass leaves entities around the
            // old spot that the new circle may miss. A move of 3 gives 9 > 4 and visits both
            // circles; a move of 1 visits only the new one.
            if (Dot(delta, delta) > 4.0f) grid.ForEachInRadius(it->second, radius, visit);
            it->second = now;
        }
    }
}
