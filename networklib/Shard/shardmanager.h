#pragma once
// The shard manager: what makes a world a member of a cluster. A cluster is one master world
// (shard id 1) and any number of secondary worlds, each a dedicated server with a link peer of
// its own beside the peer players connect to. Every secondary holds one link connection, to the
// master, which relays what one secondary sends to another (see shardforwardheader.h for the
// header that drives the relay, shardmessageids.h for the messages).
//
// The manager takes the world's role from the [SHARD] settings, starts the link, registers a
// secondary with its master, keeps the table of the other worlds and their states, relays game
// and voice messages between worlds, keeps the cluster's player list and tells a parent process
// through its signals whether the world came up. On a player's client it runs in the player
// role, where only migration messages matter. It reaches everything outside the link through
// its ShardHost.
//
// Everything runs on the thread of the frame update; the link peer's own thread only fills its
// receive queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "networklib/Shard/shardlobbylookup.h"
#include "networklib/Shard/shardtable.h"
#include "networklib/Shard/sharduserrecord.h"
#include "networklib/hosting/firewall.h"
#include "networklib/listings/lobbyregistrationlistener.h"
#include "transport/bitstream.h"
#include "transport/netid.h"
#include "transport/packetpriority.h"
#include "transport/systemaddress.h"

namespace RakNet {
class BitStream;
class RakPeer;
struct Packet;
}  // namespace RakNet
class ShardHost;
class ShardPlayerList;
class cNetworkManager;
class ShardWorldData;
struct lua_State;

class cShardManager : public LobbyRegistrationListener {
public:
    enum Role : int32_t { kDisabled = 0, kPlayer = 1, kMaster = 2, kSecondary = 3 };
    enum LinkState : int32_t {
        kLinkIdle = 0,
        kLinkConnecting = 1,     // a secondary asked to connect to its master
        kLinkRegistering = 2,    // a secondary has the master's info and finishes registering
        kLinkWaitReconnect = 3,  // torn down; a new start follows after kReconnectWaitSeconds
        kLinkUp = 4,             // the master's link is up, or a secondary is registered and ready
    };

    static constexpr uint32_t kMasterShardId = 1;
    static constexpr uint16_t kDefaultMasterPort = 10888;
    static constexpr unsigned kMaxLinkConnections = 64;
    static constexpr uint32_t kLinkTimeoutMs = 8000;
    // A secondary without its master's answer this long after starting the link tries again.
    static constexpr uint32_t kConnectWaitMs = 10000;
    static constexpr double kReconnectWaitSeconds = 5.0;
    static constexpr float kPasswordRotationSeconds = 60.0f;
    static constexpr double kPlayerListIntervalSeconds = 1.0;
    // A migration this old (game time) is given up on.
    static constexpr uint32_t kMigrationTimeoutMs = 89999;
    // A player waits this long for its world to become ready.
    static constexpr uint32_t kPendingForwardTimeoutMs = 20000;
    // Failure reasons of the migration-failed messages.
    static constexpr uint8_t kFailRefused = 1;
    static constexpr uint8_t kFailDestinationUnavailable = 2;

    explicit cShardManager(ShardHost& host);
    // The game's manager: its host is the network manager that owns it.
    explicit cShardManager(cNetworkManager& network);
    ~cShardManager() override;
    cShardManager(const cShardManager&) = delete;
    cShardManager& operator=(const cShardManager&) = delete;

    // --- Role and link (shardmanager.cpp, shardmanager_link.cpp) -------------------------------
    // As player when a client connection starts; as server when the dedicated server hosts.
    void StartShardMode(bool asPlayer);
    // The hosted server is up: starts the link, or re-announces a world restarted while linked.
    void OnServerStarted();
    void StopShardMode(bool announce);
    void Update(float frameSeconds);
    // [SHARD] key of server.ini, else of cluster.ini; none (logged unless quiet) when both lack it.
    std::optional<std::string> GetShardSetting(const char* key, bool quiet) const;
    // The scripts hold (true) or release the secondary's ready signal.
    void SetSecondaryLoading(bool loading);
    void OnMasterBroadcastFailed() override;
    // The external-address lookup's outcomes.
    void OnExternalAddressFound(const std::string& externalIp);
    void OnExternalAddressFailed();
    // An offline secondary's identity changed: there is no lobby to tell, only the ready step.
    void OnOfflineNetIDChanged() { ReadyStep(); }

    // --- Messages between worlds (shardmanager_messages.cpp) -----------------------------------
    // The one sender of link messages. Without an address the destination is a shard id (on a
    // secondary every message goes to the master, marked for relay unless it is for the master;
    // the master sending to its own id receives it itself); the master's broadcast reaches every
    // secondary it accepted but the one at the address. The payload's unread bits are sent; its
    // read position stays.
    struct SendOptions {
        bool broadcast = false;
        const RakNet::SystemAddress* address = nullptr;
        const ShardRecord* record = nullptr;
        RakNet::PacketPriority priority = RakNet::HIGH_PRIORITY;
        RakNet::PacketReliability reliability = RakNet::RELIABLE_ORDERED;
        char channel = 0;
    };
    void SendShardPacket(uint8_t id, RakNet::BitStream* payload, uint32_t destination, const SendOptions& options);
    void SendShardPacket(uint8_t id, RakNet::BitStream* payload, uint32_t destination) {
        SendShardPacket(id, payload, destination, SendOptions{});
    }
    // A game message (its id, then the payload's unread bits) to the other worlds.
    void ForwardGamePacket(uint8_t id, RakNet::BitStream& payload);
    void SendGamePacketToMaster(uint8_t id, RakNet::BitStream& payload);
    void RelayVoicePacket(RakNet::BitStream& payload);

    // --- Remote worlds (shardmanager_worlds.cpp) -----------------------------------------------
    void OnRemoteShardStateChanged(uint32_t shardId, int32_t state, const std::string& name = {},
                                   const std::string& address = {}, uint16_t port = 0,
                                   const std::string& sessionId = {});
    // The master's lobby registration delivered its row and region.
    void OnLobbyRegistered(const std::string& row, const std::string& region) override;
    // The master world's networked state to every secondary, or to one.
    void SendLuaWorldDataPacket(RakNet::BitStream& payload, bool broadcast, uint32_t shardId);
    // This world's loading begins again: the other worlds hear that it goes down.
    void BeginWorldReset();
    void RequestWorldSave();
    void RequestWorldRollback(int32_t count);
    // The ids of the table and the own id.
    std::set<uint32_t> GetShardIds() const;
    bool GetShardInfo(uint32_t shardId, std::string& externalIp, uint16_t& port, std::string& netId) const;
    bool IsKnownShard(uint32_t shardId) const;
    bool IsKnownSessionId(const std::string& sessionId) const;
    // "[SHDMASTER](1)", "<name>(7)", "(7)" for an unknown world.
    std::string FormatShardName(uint32_t shardId) const;

    // --- The world's components --------------------------------------------------------------
    // The world's ShardNetwork component registers itself here while it exists (null: none).
    void SetWorldDataComponent(ShardWorldData* component) { mWorldData = component; }
    ShardWorldData* GetWorldDataComponent() const { return mWorldData; }

    // The world's ShardClient component registers its replicated player list (null: none).
    void SetPlayerListObject(ShardPlayerList* list);
    const ShardPlayerList* GetPlayerListObject() const { return mPlayerList; }

    // --- Players of the cluster (shardmanager_players.cpp) -------------------------------------
    using UserRecordMap = std::map<std::string, ShardUserRecord>;
    // A player's game connection completed: an expected arrival takes its place, a new player of
    // the master is placed by its save location, anyone else is refused on a secondary.
    void OnPlayerConnected(const std::string& userId, const RakNet::SystemAddress& address);
    // Whether the player arrives by migration (not when ignoreJoining and it joins the cluster).
    bool HasIncomingMigration(const std::string& userId, bool ignoreJoining) const;
    // How many player slots a full world keeps for arriving players: 0 for one of them.
    uint32_t CountReservedMigrationSlots(const NetID& netId) const;
    // The players of the cluster.
    uint32_t GetPlayerCount() const { return static_cast<uint32_t>(mUsers.size()); }
    // The master's players data for its listing: fills the table on the script stack with the
    // players of every world of the cluster (keys from 1), the world's own listings updating
    // theirs; counter becomes their number. Other roles: the world's own players.
    void AppendClusterListingsToLua(lua_State* L, int32_t& counter, const std::vector<cPlayerListingData>& local);
    // A player's client: a shard message of its game connection (ID_GLR_SHARD_PACKET, whole),
    // which names the world to migrate to.
    void HandleLanMigrationInfo(const RakNet::Packet& packet);
    // A resumed player who is not in this world moves on to the world the cluster's records give
    // (a secondary: towards the master); startedOut tells whether it moves. False: the player's
    // connection is to be closed.
    bool RestartMigration(const std::string& userId, bool& startedOut);

    // --- Migration (shardmanager_migration.cpp) ------------------------------------------------
    // The origin asks the master to move the player to destination.
    bool StartMigration(const std::string& userId, uint32_t destination);
    // The master: 0 opens a migration, 1 refused, 2 destination unknown or not ready.
    uint8_t IsMigrationAllowed(const std::string& userId, uint32_t origin, uint32_t destination);
    void CancelPendingMigration(ShardUserRecord& record, uint8_t reason, bool notifyOrigin, bool notifyDestination);
    // The master places a player in another world (1: admitted here).
    void ForwardPlayer(const std::string& userId, uint32_t destination, bool joining);
    // The master's save locations: the player's world for the current snapshot.
    uint32_t ReadSaveLocation(const std::string& userId);
    void WriteSaveLocation(const std::string& userId, uint32_t shardId);
    uint32_t GetNextMigrationNumber() const { return mNextMigrationNumber; }
    void SetNextMigrationNumber(uint32_t number) { mNextMigrationNumber = number; }

    // A player this world expects by migration (the destination's side).
    struct IncomingMigration {
        uint32_t number = 0;
        bool admin = false;
        bool joining = false;
        bool persistent = false;
        // The player's inventory block, as it came.
        std::vector<unsigned char> carried;
        uint32_t carriedBits = 0;
    };
    using IncomingMap = std::map<std::string, IncomingMigration>;
    const IncomingMap& GetIncomingMigrations() const { return mIncoming; }
    // A player waiting for its world to become ready, by its game connection.
    struct PendingForward {
        std::string userId;
        uint32_t destination = 0;
        uint32_t queuedMs = 0;
    };
    const std::map<RakNet::RakNetGUID, PendingForward>& GetPendingForwards() const { return mPendingForwards; }

    // A player's game connection ended: the master hears of it.
    void OnClientDisconnected(const std::string& userId);
    // The cluster's record on the master and the secondaries, the replicated list on a player's
    // client; null when there is none.
    const cPlayerListingData* FindPlayerListing(const std::string& userId) const;
    void PlayerListChanged();
    const UserRecordMap& GetUserRecords() const { return mUsers; }
    // Tests and tools fill the cluster's list without a link (shard: the world the player is on).
    void PutUserRecord(const cPlayerListingData& listing, uint32_t shard = 0,
                       const RakNet::SystemAddress& address = RakNet::SystemAddress()) {
        ShardUserRecord& record = mUsers[listing.GetUserId()];
        record.listing = listing;
        record.currentShard = shard;
        record.playerAddress = address;
    }
    void EraseUserRecord(const std::string& userId) { mUsers.erase(userId); }
    // Players that the master's next list update removes.
    const std::vector<std::string>& GetRemovedPlayers() const { return mRemovedPlayers; }
    // The master: the player is moving between worlds.
    bool IsMigrating(const std::string& userId) const;
    struct ElsewhereCount {
        uint32_t players = 0;
        uint32_t flagged = 0;  // of those, the ones with a user flag of the mask
    };
    // The master: the cluster's players not in this world; none on another role.
    ElsewhereCount CountPlayersElsewhere(uint8_t flagMask) const;
    // The master: some player of the cluster is migrating or on another world (this frame).
    bool IsAnyPlayerElsewhere() const { return mPlayerElsewhere; }

    // --- What the dedicated server's pause logic asks ------------------------------------------
    bool IsSecondaryWaiting() const { return mAwaitingLink || mLoadingRequested; }
    // False only while the master's record is available and the master world runs unpaused.
    bool IsMasterUnavailable() const;
    // Some player of the cluster is an admin.
    bool IsAdminPresent() const;

    // --- State ---------------------------------------------------------------------------------
    int32_t GetRole() const { return mRole; }
    // Tests give a world its role without a cluster link.
    void SetRole(Role role) { ChangeRole(role); }
    // Told each new role, on the thread that changed it (the dedicated server's crash report).
    void SetRoleObserver(std::function<void(int32_t role)> observer) { mRoleObserver = std::move(observer); }
    bool IsMasterOrSecondary() const { return mRole == kMaster || mRole == kSecondary; }
    int32_t GetLinkState() const { return mLinkState; }
    bool IsShardEnabled() const { return mShardEnabled; }
    uint32_t GetShardId() const { return mShardId; }
    const std::string& GetShardName() const { return mShardName; }
    const std::string& GetRow() const { return mRow; }
    const std::string& GetRegion() const { return mRegion; }
    const std::string& GetExternalIp() const { return mExternalIp; }
    const std::string& GetNetId() const { return mNetId; }
    void SetNetId(const std::string& netId) { mNetId = netId; }
    const cShardTable& GetShardTable() const { return mTable; }
    // The link peer's bound address (port 0 settings get the system's choice); unassigned
    // without a peer.
    RakNet::SystemAddress GetLinkBoundAddress() const;

private:
    using Handler = void (cShardManager::*)(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload,
                                            uint32_t source);
    using HandlerTable = std::map<uint8_t, Handler>;
    static const HandlerTable& Handlers();

    // Role and signals (shardmanager.cpp).
    // The [SHARD] key of server.ini, else of cluster.ini, without a log line.
    std::optional<std::string> ReadShardKey(const char* key) const;
    void StartAsServer();
    bool ReadSecondaryId();
    void ReadyCheck();
    void SendStartupError(const char* reason);

    // Link (shardmanager_link.cpp).
    void StartLink();
    uint16_t ReadMasterPort() const;
    void StopAfterFailedStart();
    void TearDown();
    void BeginReconnectWait();
    void RotateClusterPassword(float frameSeconds);
    void ReceivePackets();
    // False when the packet is dropped or was relayed.
    bool PreDispatch(const RakNet::Packet& packet);
    // Whether a secondary's message carries the id its link connection registered with.
    bool IsSourceBound(const RakNet::Packet& packet, uint8_t id, uint32_t source);
    void Dispatch(const RakNet::Packet& packet);
    // The master to every secondary it accepted, but the options' address.
    void SendToSecondaries(uint8_t id, RakNet::BitStream* payload, const SendOptions& options);
    void SendLoopback(const RakNet::BitStream& message);

    // System messages on the link (shardmanager_link.cpp).
    void OnConnectionAccepted(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnConnectionFailed(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnMasterFull(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnDisconnected(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnGameRpc(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnVoice(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);

    // Registration and remote worlds (shardmanager_registration.cpp, shardmanager_worlds.cpp).
    bool IsWorldReady() const;
    void ForceDisconnect(const RakNet::RakNetGUID& guid, bool notify);
    void SendSecondaryInfo();
    void SendMasterInfo(const ShardRecord* record);
    void ReadyStep();
    // The world's state; forceUnavailable announces it as going away.
    void WriteShardState(RakNet::BitStream& out, uint32_t shardId, bool forceUnavailable);
    // To one secondary, or (null) to every secondary.
    void SendShardState(uint32_t shardId, const ShardRecord* to, bool forceUnavailable);
    void SendWholeWorldData(const ShardRecord* to);
    void CallUpdateWorldState(uint32_t shardId, int32_t state, const ShardRecord* record);
    void OnSecondaryLost(uint32_t shardId);
    void OnSecondaryInfo(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnMasterInfo(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnRefused(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnSecondaryReady(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnShardStateChange(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnWorldResetStart(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnWorldPaused(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnLuaWorldData(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnWorldSave(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnWorldRollback(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);

    // Migration (shardmanager_migration.cpp).
    uint32_t TakeMigrationNumber();
    void SendMigrationFailed(uint8_t id, const std::string& userId, uint32_t number, uint8_t reason, uint32_t to);
    void AddIncoming(const std::string& userId, IncomingMigration entry);
    void RemoveIncoming(IncomingMap::iterator entry);
    void CheckMigrationTimeouts(uint32_t now);
    void PostMigrationMetric(const std::string& userId, uint32_t elapsedMs, const char* status);
    // The origin: moving the player after the relayed migration ready; false on failure.
    bool MovePlayer(const std::string& userId, uint32_t destination, const std::string& address,
                    const std::string& password);
    // Whether the world is this one or one the table knows.
    bool IsReachable(uint32_t shardId) const { return shardId == mShardId || mTable.Find(shardId) != nullptr; }
    void SendNonPersistentRequest(const std::string& userId);
    void UpdatePendingForwards(uint32_t now);
    std::optional<std::string> SaveLocationPath(const std::string& userId) const;
    void SetMigratingFlag(ShardUserRecord& record, bool on);
    // The record no longer migrates: its state, number, destination and start are cleared.
    void ClearMigration(ShardUserRecord& record);
    void OnMigrationRequest(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnMigrationWaitData(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnOriginPlayerData(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnDestinationPlayerData(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload,
                                 uint32_t source);
    void OnSaveLocation(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnDestinationReady(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnOriginMigrationReady(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload,
                                uint32_t source);
    void OnPlayerForward(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnMigrationFailed(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);

    // Players of the cluster (shardmanager_players.cpp).
    void ClearPlayers();
    bool HasIncomingMigrations() const;
    // Takes the record out of the list and onto the removed players.
    void RemoveUser(UserRecordMap::iterator record);
    void SweepDepartedPlayers();
    void EndPlayersOfLostWorld(uint32_t shardId);
    // The master's changes to every secondary, or (record) the whole list to one.
    void SendClusterPlayerList(const ShardRecord* to);
    void SendSecondaryPlayerList();
    void OnPlayerConnectedMessage(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload,
                                  uint32_t source);
    void OnPlayerDisconnectedMessage(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload,
                                     uint32_t source);
    void OnSecondaryPlayerList(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);
    void OnClusterPlayerList(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t source);

    explicit cShardManager(std::unique_ptr<ShardHost> host);

    std::unique_ptr<ShardHost> mOwnedHost;
    ShardHost& mHost;
    void ChangeRole(Role role);

    int32_t mRole = kDisabled;
    std::function<void(int32_t)> mRoleObserver;
    int32_t mLinkState = kLinkIdle;
    bool mShardEnabled = false;
    std::unique_ptr<RakNet::RakPeer> mPeer;
    std::string mShardName;
    uint32_t mShardId = 0;
    std::string mExternalIp;
    std::string mNetId;
    std::string mRow;
    std::string mRegion;
    ShardWorldData* mWorldData = nullptr;
    ShardPlayerList* mPlayerList = nullptr;

    float mPasswordTimer = kPasswordRotationSeconds;
    double mReconnectWaitStart = 0.0;
    double mPlayerListTimer = 0.0;
    uint32_t mConnectTime = 0;
    // A secondary: not yet registered with its master; its scripts hold the ready signal; what
    // the scripts asked last.
    bool mAwaitingLink = false;
    bool mWaitingForScripts = false;
    bool mLoadingRequested = false;
    // The master: some player of the cluster is migrating or on another world (each frame).
    bool mPlayerElsewhere = false;
    // An online master waiting for its lobby row has said so.
    bool mToldWaitingForRow = false;
    // Messages dropped for a source their link did not register, since the last line about them.
    uint32_t mDroppedForged = 0;
    double mLastForgedLine = -1.0e9;

    cShardTable mTable;
    // Asked whether the master's link port is open once the link is up (it answers in the log).
    Firewall mFirewall;
    UserRecordMap mUsers;
    std::vector<std::string> mRemovedPlayers;
    uint32_t mNextMigrationNumber = 1;
    IncomingMap mIncoming;
    std::map<RakNet::RakNetGUID, PendingForward> mPendingForwards;
    // An online master whose lobby registration failed takes its secondaries without a row.
    bool mRowWaitEnded = false;
    cShardLobbyLookup mLookup;
};

// The game object's manager; null until it installs one.
cShardManager* GetShardManager();
void InstallShardManager(cShardManager* manager);
