#pragma once
// The network manager as the simulation sees it: the process's role (server, client or
// neither), the automatic pause and world-save reports, its connected users with their player
// entities, the local player, and the three sleep predicates with the server's sleep pass
// around the players. Without a network game the process is neither server nor client,
// nothing holds the simulation and no session asks for an automatic pause.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mathlib/vector.h"
#include "networklib/sleeppredicate.h"

class Entity;
class EntitySpatialGrid;

class cNetworkManager {
public:
    static constexpr float kAutoPauseListingDelay = 15.0f;

    // A connected user: its slot bit and its player entity, when it has one.
    struct User {
        uint64_t mUserBit = 0;
        Entity* mPlayerEntity = nullptr;
    };

    cNetworkManager();
    virtual ~cNetworkManager() = default;
    cNetworkManager(const cNetworkManager&) = delete;
    cNetworkManager& operator=(const cNetworkManager&) = delete;

    // The automatic-pause decision of this frame.
    bool UpdateAutoPause(float dt, bool enabled, bool current);
    // The scripts report world saves; the end of one makes the next frame take a single tick.
    void SetIsWorldSaving(bool saving);
    // True once after a world save has ended.
    bool TakeWorldSaveEnded();
    // The simulation's pause flags changed; the server tells its listing and its clients.
    void OnPauseStateChanged(bool serverPause, bool autoPause, bool networkHold);
    bool ShouldHoldSimulation() const { return false; }
    // Connection statistics for the developer overlay.
    std::string GetDebugString() const { return std::string(); }

    // Stops the master and caves server processes this client started; false when none ran.
    bool StopDedicatedServers(bool wait) { return false; }
    bool IsServer() const { return mIsServer; }
    bool IsClient() const { return mIsClient; }
    bool IsOnline() const { return mOnline; }
    // Tells the players that a mod they run is out of date (network event 18), by its fancy name.
    virtual void SendModOutOfDateEvent(const std::string& fancyName) {}
    // The session allows data collection for players other than the local one.
    void SetOnline(bool online) { mOnline = online; }
    bool CurrentServerRunsMods() const { return mServerRunsMods; }
    void SetCurrentServerRunsMods(bool runsMods) { mServerRunsMods = runsMods; }
    bool IsListingPaused() const { return mListingPaused; }
    void SetRoles(bool server, bool client) {
        mIsServer = server;
        mIsClient = client;
    }

    Entity* GetLocalPlayerEntity() const { return mLocalPlayerEntity; }
    void SetLocalPlayerEntity(Entity* entity) { mLocalPlayerEntity = entity; }
    std::vector<User>& GetUsers() { return mUsers; }
    const std::vector<User>& GetUsers() const { return mUsers; }

    cSleepPredicate& GetServerSleepPredicate() { return mServerSleepPred; }
    cSleepPredicate& GetClientSleepPredicate() { return mClientSleepPred; }
    cSleepPredicate& GetLocalSleepPredicate() { return mLocalSleepPred; }
    // The server predicate while hosting, else the client one as a client, else the local one.
    cSleepPredicate& GetCurrentSleepPredicate();

    // Server sleep pass: for each user's player entity, applies the server predicate within
    // the radius of the player, again around its stored position when it moved more than 2
    // units, and stores the new position in the map (player GUID -> ground x, z).
    void ApplySleepPred(EntitySpatialGrid& grid, float radius, std::map<uint32_t, Vector2>& positions);

private:
    bool mIsServer = false;
    bool mIsClient = false;
    bool mOnline = false;
    bool mServerRunsMods = false;
    bool mWorldSaving = false;
    bool mWorldSaveEnded = false;
    bool mListingPaused = false;
    float mAutoPauseTimer = 0.0f;
    Entity* mLocalPlayerEntity = nullptr;
    std::vector<User> mUsers;
    cServerSleepPredicate mServerSleepPred;
    cClientSleepPredicate mClientSleepPred;
    cLocalSleepPredicate mLocalSleepPred;
};
