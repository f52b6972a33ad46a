#pragma once
// The network manager: the process's role (server, client or neither), the automatic pause and
// world-save reports, its connected users with their player entities, the local player, and the
// three sleep predicates with the server's sleep pass around the players. The simulation reaches
// it as its network service (simlib/networkservice.h). Without a network game the process is
// neither server nor client, nothing holds the simulation and no session asks for an automatic
// pause.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mathlib/vector.h"
#include "networklib/sleeppredicate.h"
#include "simlib/networkservice.h"

class cNetworkManager : public NetworkService {
public:
    static constexpr float kAutoPauseListingDelay = 15.0f;

    cNetworkManager();
    ~cNetworkManager() override = default;
    cNetworkManager(const cNetworkManager&) = delete;
    cNetworkManager& operator=(const cNetworkManager&) = delete;

    bool UpdateAutoPause(float dt, bool enabled, bool current) override;
    // The scripts report world saves; the end of one makes the next frame take a single tick.
    void SetIsWorldSaving(bool saving);
    bool TakeWorldSaveEnded() override;
    void OnPauseStateChanged(bool serverPause, bool autoPause, bool networkHold) override;
    bool ShouldHoldSimulation() const { return false; }
    // The clock the frame starts with, in milliseconds.
    void SetNetworkTime(uint32_t milliseconds) { mNetworkTime = milliseconds; }
    uint32_t GetNetworkTime() const override { return mNetworkTime; }
    uint32_t GetTickRate() const override { return mTickRate; }
    // Held within 10 to 60 per second.
    void SetTickRate(uint32_t rate) { mTickRate = rate < 10 ? 10 : (rate > 60 ? 60 : rate); }
    uint32_t GetUpdatePeriodMs() const override { return mUpdatePeriodMs; }
    void SetUpdatePeriodMs(uint32_t milliseconds) { mUpdatePeriodMs = milliseconds; }
    void SendResyncRequest() override { ++mResyncRequests; }
    int GetResyncRequestCount() const { return mResyncRequests; }
    uint64_t GetMyGUID() const override { return mMyGUID; }
    void SetMyGUID(uint64_t guid) { mMyGUID = guid; }
    // The packet loop, once per frame; no network game, no packets.
    void Update(double frameSeconds) {}
    // Ends the network game before the game object goes; keepRole leaves the roles as they are.
    void ShutdownNetwork(bool keepRole) {
        if (!keepRole) SetRoles(false, false);
    }
    bool IsServer() const override { return mIsServer; }
    bool IsClient() const override { return mIsClient; }
    bool IsOnline() const override { return mOnline; }
    void SetOnline(bool online) { mOnline = online; }
    bool CurrentServerRunsMods() const override { return mServerRunsMods; }
    void SetCurrentServerRunsMods(bool runsMods) { mServerRunsMods = runsMods; }
    bool IsListingPaused() const { return mListingPaused; }
    void SetRoles(bool server, bool client) {
        mIsServer = server;
        mIsClient = client;
    }

    Entity* GetLocalPlayerEntity() const override { return mLocalPlayerEntity; }
    void SetLocalPlayerEntity(Entity* entity) override { mLocalPlayerEntity = entity; }
    std::vector<User>& GetUsers() { return mUsers; }
    User* FindUser(uint64_t guid) override;
    const std::vector<User>& GetUsers() const override { return mUsers; }

    cSleepPredicate& GetServerSleepPredicate() { return mServerSleepPred; }
    cSleepPredicate& GetClientSleepPredicate() { return mClientSleepPred; }
    cSleepPredicate& GetLocalSleepPredicate() { return mLocalSleepPred; }
    cSleepPredicate& GetCurrentSleepPredicate() override;
    void ApplySleepPred(EntitySpatialGrid& grid, float radius, std::map<uint32_t, Vector2>& positions) override;

private:
    uint32_t mNetworkTime = 0;
    uint32_t mTickRate = 15;
    uint32_t mUpdatePeriodMs = 33;
    int mResyncRequests = 0;
    uint64_t mMyGUID = UINT64_MAX;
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
