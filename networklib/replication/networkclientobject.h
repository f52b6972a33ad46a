#pragma once
// One connected user as the network manager keeps it, on the host for every user (its own
// included): the connection that owns it, its replication slot, its player entity, its player
// listing, the metrics it reported, and the steps of its admission.
//
// It is also a replica: the host constructs it on every client once its setup is complete
// (construction: owner, user id, NetID, admin flag, the name when it has one) and sends its
// listing's changes; a client builds it from that construction and follows the listing.
//
// The pending-setup mask starts at 0x7F; each of the seven setters below flips its bit once:
// 0x01 user id, 0x02 NetID, 0x04 name, 0x08 server admin, 0x10 LAN flag, 0x20 migrating in,
// 0x40 authenticated. A user whose mask is 0 has been set up completely.
#include <cstdint>
#include <string>

#include "networklib/chatlimiter.h"
#include "networklib/messages/metricsuser.h"
#include "networklib/listings/playerlistingdata.h"
#include "transport/raknettypes.h"
#include "transport/replica3.h"

class Entity;
class cNetworkManager;

class cNetworkClientObject2 : public RakNet::Replica3 {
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
    ~cNetworkClientObject2() override;

    // The manager whose client map holds the object (set when it registers there).
    void SetNetworkManager(cNetworkManager* net) { mNet = net; }
    cNetworkManager* GetNetworkManager() const { return mNet; }

    const RakNet::RakNetGUID& GetOwner() const { return mOwner; }
    uint64_t GetClientSlotBit() const { return mClientSlotBit; }
    void SetClientSlotBit(uint64_t bit) { mClientSlotBit = bit; }
    Entity* GetPlayerEntity() const { return mPlayerEntity; }
    // On the host the listing follows: the player's prefab, or no character, skins and items.
    void SetPlayerEntity(Entity* entity);
    cPlayerListingData& GetListing() { return mListing; }
    const cPlayerListingData& GetListing() const { return mListing; }
    const std::string& GetUserId() const { return mListing.GetUserId(); }

    // keepColour: the user arrives from another world and keeps the colour it brings; otherwise
    // the pool gives the colour this user had before when it is free.
    void SetUserID(const std::string& userId, bool keepColour = false);
    // Takes a colour from the host's pool while the listing has none.
    void AcquireColour(bool keepColour);
    void SetNetID(const NetID& netId);
    void SetName(const std::string& name);
    void SetServerAdmin(bool admin);
    void SetLANClient(bool lan);
    void SetMigratingIn(bool migrating);
    // The arrival through a migration is over (the setup bit stays as it is).
    void ClearMigratingIn() { mMigratingIn = false; }
    void MarkAuthenticated() { FlipSetup(kSetupAuthenticated); }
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
    // A migration of this user to another world of the cluster has started.
    void SetMigratingOut(bool migrating) { mMigratingOut = migrating; }
    // The user came from another world of the cluster and its session began here anew.
    bool IsRemoteShardClient() const { return mRemoteShardClient; }
    void SetRemoteShardClient(bool remote) { mRemoteShardClient = remote; }
    bool IsReady() const { return mReady; }
    bool IsJoined() const { return (mJoined & 1) != 0; }
    // The user reported ready: replicas may now be made for it, and its departure is announced.
    void MarkReadyAndJoined();
    bool HasLeftCleanly() const { return mLeftCleanly; }
    void SetLeftCleanly(bool cleanly) { mLeftCleanly = cleanly; }
    // Why the user leaves: 0 left, 1 kicked, 2 banned (the leave announcement's kind).
    uint32_t GetLeaveKind() const { return mLeaveKind; }
    void SetLeaveKind(uint32_t kind) { mLeaveKind = kind; }
    // A new session of the host's world: the user has to report ready again.
    void ResetForNewSession();

    // What the scripts note of the user's session: another match in a row, played with friends.
    bool IsConsecutiveMatch() const { return mConsecutiveMatch; }
    void SetConsecutiveMatch(bool consecutive) { mConsecutiveMatch = consecutive; }
    bool IsPlayingWithFriends() const { return mPlayingWithFriends; }
    void SetPlayingWithFriends(bool withFriends) { mPlayingWithFriends = withFriends; }

    MetricsUser& GetMetrics() { return mMetrics; }
    const MetricsUser& GetMetrics() const { return mMetrics; }
    // The host's own grade of its frames, shown for the host of a client-hosted game.
    int8_t GetPerformance() const { return mPerformance; }
    void SetPerformance(int8_t performance) { mPerformance = performance; }
    const std::string& GetSessionText() const { return mSessionText; }
    void SetSessionText(const std::string& text) { mSessionText = text; }

    // Idle time counts from the last reset, without the time spent paused; once past the limit
    // the user stays idle until the next reset.
    void ResetIdleTimer();
    void SetIdleTimerPaused(bool paused);
    bool IsIdle(float limitSeconds);

    // --- Connection quality (host, remote users) ---
    // One sample a second: ping in ms (negative: unknown) and the packet loss of the last second
    // (a fraction). The listing's performance grade follows the 60-sample window.
    void AddQualitySample(int32_t ping, float loss);
    // The grade of averages: ping in ms, loss and spike shares as fractions (0 good, 2 poor).
    static int GradeConnection(float ping, float loss, float spikes);
    // From the peer's statistics of the owner's connection; nothing without a peer.
    void UpdatePerformance();
    // The host's own user: the grade of the game's frames (their mean over the last 120).
    void UpdateFrameTimePerformance();
    // 0 up to 20 ms, 1 up to 33.333332 ms (a 30 Hz frame), else 2.
    static int GradeFrameTime(float milliseconds);

    // --- Replica ---
    void WriteAllocationID(RakNet::Connection_RM3* destination, RakNet::BitStream* out) const override;
    RakNet::RM3ConstructionState QueryConstruction(RakNet::Connection_RM3* destination) override;
    RakNet::RM3DestructionState QueryDestruction(RakNet::Connection_RM3*) override {
        return RakNet::RM3DS_DO_NOT_QUERY_DESTRUCTION;
    }
    bool QueryRemoteConstruction(RakNet::Connection_RM3* source) override { return !IsHostSide(); }
    bool QueryRelayDestruction(RakNet::Connection_RM3*) const override { return true; }
    void SerializeConstruction(RakNet::BitStream* out, RakNet::Connection_RM3* destination) override;
    bool DeserializeConstruction(RakNet::BitStream* in, RakNet::Connection_RM3* source) override;
    RakNet::RM3ActionOnPopConnection QueryActionOnPopConnection(RakNet::Connection_RM3*) const override {
        return IsHostSide() ? RakNet::RM3AOPC_DELETE_REPLICA_AND_BROADCAST_DESTRUCTION : RakNet::RM3AOPC_DO_NOTHING;
    }
    void DeallocReplica(RakNet::Connection_RM3*) override { delete this; }
    RakNet::RM3QuerySerializationResult QuerySerialization(RakNet::Connection_RM3*) override {
        return IsHostSide() ? RakNet::RM3QSR_CALL_SERIALIZE : RakNet::RM3QSR_NEVER_CALL_SERIALIZE;
    }
    // The post-serialize tick: the listing's changes went out.
    void OnUserReplicaPreSerializeTick() override;
    RakNet::RM3SerializationResult Serialize(RakNet::SerializeParameters* parameters) override;
    void Deserialize(RakNet::DeserializeParameters* parameters) override;
    const char* GetReplicaName() const override { return mListing.GetName().c_str(); }
    bool IsReplicaRetired() const override { return false; }

    // The host's guard on the user's chat lines.
    ChatLimiter& GetChatLimiter() { return mChatLimiter; }

private:
    bool IsHostSide() const;
    void FlipSetup(uint8_t bit);

    struct QualitySample {
        uint32_t ping = 0;
        uint16_t loss = 0;
        uint8_t spike = 0;
    };
    cNetworkManager* mNet = nullptr;
    QualitySample mWindow[60] = {};
    uint32_t mPingSum = 0;
    uint32_t mLossSum = 0;
    uint32_t mSpikeCount = 0;
    int8_t mWindowIndex = -1;

    RakNet::RakNetGUID mOwner;
    uint64_t mClientSlotBit = 0;
    Entity* mPlayerEntity = nullptr;
    cPlayerListingData mListing;
    MetricsUser mMetrics;
    int8_t mPerformance = 0;
    bool mConsecutiveMatch = false;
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
    bool mRemoteShardClient = false;
    uint32_t mLeaveKind = 0;
    bool mPlayingWithFriends = false;
    ChatLimiter mChatLimiter;
};
