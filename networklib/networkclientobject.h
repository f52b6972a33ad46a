#pragma once
// One connected user as the network manager keeps it, on the host for every user (its own
// included): the connection that owns it, its replication slot, its player entity, its player
// listing, the metrics it reported, and the steps of its admission.
//
// The pending-setup mask starts at 0x7F; each of the seven setters below flips its bit once:
// 0x01 user id, 0x02 NetID, 0x04 name, 0x08 server admin, 0x10 LAN flag, 0x20 migrating in,
// 0x40 authenticated. A user whose mask is 0 has been set up completely.
#include <cstdint>
#include <string>

#include "networklib/playerlistingdata.h"
#include "transport/raknettypes.h"

class Entity;

// The metrics pair a client reports in its handshake.
struct MetricsUser {
    int32_t mPlayInstance = -1;
    uint32_t mInstallId = 0;
};

class cNetworkClientObject2 {
public:
    static constexpr uint8_t kSetupUserId = 0x01;
    static constexpr uint8_t kSetupNetID = 0x02;
    static constexpr uint8_t kSetupName = 0x04;
    static constexpr uint8_t kSetupServerAdmin = 0x08;
    static constexpr uint8_t kSetupLANClient = 0x10;
    static constexpr uint8_t kSetupMigratingIn = 0x20;
    static constexpr uint8_t kSetupAuthenticated = 0x40;
    static constexpr uint8_t kSetupAll = 0x7F;

    explicit cNetworkClientObject2(const RakNet::RakNetGUID& owner);

    const RakNet::RakNetGUID& GetOwner() const { return mOwner; }
    uint64_t GetClientSlotBit() const { return mClientSlotBit; }
    void SetClientSlotBit(uint64_t bit) { mClientSlotBit = bit; }
    Entity* GetPlayerEntity() const { return mPlayerEntity; }
    void SetPlayerEntity(Entity* entity) { mPlayerEntity = entity; }
    cPlayerListingData& GetListing() { return mListing; }
    const cPlayerListingData& GetListing() const { return mListing; }
    const std::string& GetUserId() const { return mListing.GetUserId(); }

    void SetUserID(const std::string& userId);
    void SetNetID(const NetID& netId);
    void SetName(const std::string& name);
    void SetServerAdmin(bool admin);
    void SetLANClient(bool lan);
    void SetMigratingIn(bool migrating);
    void MarkAuthenticated() { mPendingSetup ^= kSetupAuthenticated; }
    uint8_t GetPendingSetup() const { return mPendingSetup; }
    bool IsSetupPending() const { return mPendingSetup != 0; }
    bool IsAuthenticated() const { return (mPendingSetup & kSetupAuthenticated) == 0; }
    // Admitted under a user id and not yet through the platform's authentication.
    bool IsAwaitingPlatformAuthentication() const {
        return (mPendingSetup & kSetupUserId) == 0 && (mPendingSetup & kSetupMigratingIn) != 0;
    }

    bool IsServerAdmin() const { return mListing.IsServerAdmin(); }
    bool IsLANClient() const { return mLANClient; }
    bool IsMigratingIn() const { return mMigratingIn; }
    bool IsMigratingOut() const { return mMigratingOut; }
    bool IsReady() const { return mReady; }
    bool IsJoined() const { return (mJoined & 1) != 0; }
    // The user reported ready: replicas may now be made for it, and its departure is announced.
    void MarkReadyAndJoined() {
        mReady = true;
        mJoined |= 1;
    }
    bool HasLeftCleanly() const { return mLeftCleanly; }
    void SetLeftCleanly(bool cleanly) { mLeftCleanly = cleanly; }
    uint32_t GetLeaveKind() const { return mLeaveKind; }
    // A new session of the host's world: the user has to report ready again.
    void ResetForNewSession();

    // What the scripts note of the user's session: another match in a row, played with friends.
    bool IsConsecutiveMatch() const { return mConsecutiveMatch; }
    void SetConsecutiveMatch(bool consecutive) { mConsecutiveMatch = consecutive; }
    bool IsPlayingWithFriends() const { return mPlayingWithFriends; }
    void SetPlayingWithFriends(bool withFriends) { mPlayingWithFriends = withFriends; }

    MetricsUser& GetMetrics() { return mMetrics; }
    const std::string& GetSessionText() const { return mSessionText; }
    void SetSessionText(const std::string& text) { mSessionText = text; }

    // Idle time counts from the last reset, without the time spent paused; once past the limit
    // the user stays idle until the next reset.
    void ResetIdleTimer();
    void SetIdleTimerPaused(bool paused);
    bool IsIdle(float limitSeconds);

private:
    RakNet::RakNetGUID mOwner;
    uint64_t mClientSlotBit = 0;
    Entity* mPlayerEntity = nullptr;
    cPlayerListingData mListing;
    MetricsUser mMetrics;
    std::string mSessionText;
    double mIdleMark;
    double mAccumulatedIdle = 0.0;
    bool mIdlePaused = false;
    bool mIdleLatched = false;
    bool mReady = false;
    uint8_t mPendingSetup = kSetupAll;
    bool mLeftCleanly = false;
    bool mLANClient = false;
    bool mMigratingIn = false;
    uint8_t mJoined = 0;
    bool mMigratingOut = false;
    uint32_t mLeaveKind = 0;
    bool mConsecutiveMatch = false;
    bool mPlayingWithFriends = false;
};
