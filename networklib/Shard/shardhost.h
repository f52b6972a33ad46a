#pragma once
// Everything the shard manager needs of the world it links into its cluster: the hosted game's
// settings and state (the network manager), the [SHARD] settings (the ini set), the signals to a
// parent process, the scripts and the simulation's quit request, and the clocks. The game
// implements it over its singletons; tests implement it per world, so that a master and its
// secondaries run in one process on a clock of their own. Every answer defaults to that of a
// world without the service: no settings, no signals, no scripts, nothing hosted; the inventory
// is the process's own.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "transport/netid.h"
#include "transport/raknettypes.h"

namespace RakNet {
class BitStream;
}
class IniFile;
class cPlayerListingData;

// An argument of a script call.
using ShardScriptValue = std::variant<std::string, double, bool>;

class ShardHost {
public:
    virtual ~ShardHost() = default;

    // --- The process and its settings
    // Only the dedicated server program takes the master or secondary role.
    virtual bool IsDedicatedServer() const { return false; }
    // server.ini of the world's shard folder and cluster.ini of its cluster; null when not loaded.
    virtual IniFile* GetServerIni() { return nullptr; }
    virtual IniFile* GetClusterIni() { return nullptr; }
    virtual bool SaveServerIni() { return false; }
    // "-master_port" from the command line; 0 when not given.
    virtual uint16_t GetMasterPortOverride() const { return 0; }

    // --- Clocks
    // The simulation's game time in milliseconds (a 32-bit counter, compared by subtraction).
    virtual uint32_t GetGameTimeMs() const { return 0; }
    // A steady clock in seconds.
    virtual double GetSeconds() const { return 0.0; }

    // --- Signals to the parent process that started this world
    virtual bool AreSignalsEnabled() const { return false; }
    // Sends the signal of the process's prefix and the suffix ("_Ready", "_ErrPort", ...).
    virtual void SendSignal(const char* suffix) {}

    // --- Scripts and the simulation
    // Calls the global script function with the arguments; false when it is missing or fails.
    virtual bool CallScript(const char* function, const std::vector<ShardScriptValue>& arguments) { return false; }
    // PushEntityEvent(TheWorld.GUID, event) when the script global TheWorld is a table.
    virtual void PushWorldEvent(const char* event) {}
    virtual void RequestQuit() {}

    // --- The hosted game
    virtual bool IsServer() const { return false; }
    virtual bool IsOnlineMode() const { return false; }
    // The session is fully up (the network manager's session state 6).
    virtual bool IsSessionRunning() const { return false; }
    virtual bool IsWorldPaused() const { return false; }
    virtual uint16_t GetServerPort() const { return 0; }
    // The port players are told to connect to.
    virtual uint16_t GetExternalPort() const { return 0; }
    virtual std::string GetGameMode() const { return {}; }
    virtual std::string GetSessionIdentifier() const { return {}; }
    virtual std::string GetServerTags() const { return {}; }
    // The world-generation data cached for the server listing.
    virtual std::string GetWorldGenData() const { return {}; }
    virtual std::string GetClusterName() const { return {}; }
    virtual std::string GetClusterDescription() const { return {}; }
    virtual int32_t GetMaxPlayers() const { return 0; }
    virtual bool IsLanOnly() const { return false; }
    // A secondary takes the cluster's values from its master (not saved) and refreshes the
    // answer it gives to LAN pings.
    virtual void ApplyMasterInfo(const std::string& clusterName, const std::string& clusterDescription,
                                 int32_t maxPlayers, bool lanOnly) {}
    // The password players need to join this world; never saved to the settings.
    virtual void SetClusterPassword(const std::string& password) {}
    virtual std::string GetClusterPassword() const { return {}; }
    // true: any number of incoming players (for arriving migrations); false: the player limit.
    virtual void SetMaxIncomingConnections(bool unlimited) {}
    // Whether the address is 127.0.0.1 or on a subnet of this machine.
    virtual bool IsIPOnSameLAN(const std::string& ip) const { return false; }
    // The lobby registration of the hosted server: whether it will deliver a row (broadcasting on
    // and no fatal answer so far); switching the broadcast.
    virtual bool WillRegisterInLobby() const { return false; }
    virtual void SetBroadcasting(bool on) {}
    // Closes the game connection of every connected player (not the host's own) with the reason.
    virtual void CloseAllPlayerConnections(uint8_t reason) {}
    // A game message or a voice packet that another world sent to this one.
    virtual void OnShardGamePacket(uint8_t id, RakNet::BitStream& payload) {}
    virtual void OnShardVoicePacket(RakNet::BitStream& payload) {}

    // --- The world's players
    // The listings of the players on this world, refreshed; the manager clears the dirty marks of
    // what it sent.
    virtual std::vector<cPlayerListingData*> RefreshLocalPlayerListings() { return {}; }
    // The listing of a connected player's client object; null when the user has none.
    virtual const cPlayerListingData* GetClientListing(const std::string& userId) const { return nullptr; }
    // The user's player is in this world (its client object has a player entity).
    virtual bool IsUserInWorld(const std::string& userId) const { return false; }
    // The player list the world publishes changed.
    virtual void MarkPlayerListingDirty() {}
    // Admits the player whose connection completed, or closes its connection with the reason.
    virtual void CompleteClientAuthentication(const std::string& userId, bool admin) {}
    virtual void CloseClientConnection(const std::string& userId, uint8_t reason) {}
    // A player left the cluster: its name and colour go to this world's players and the other
    // worlds.
    virtual void SendPlayerLeftEvent(const cPlayerListingData& listing) {}

    // --- Players between worlds
    // What the manager reads of a connected player's client object.
    struct ClientState {
        bool exists = false;
        RakNet::RakNetGUID guid;  // the player's game connection
        bool inWorld = false;     // the client object has a player entity
        // A migration out of this world has started (set by the manager).
        bool migrationStarted = false;
        // Marked for migration: the player resumes on a world it did not start on.
        bool pendingMigration = false;
        // The admission steps of the client object are all done (its state byte is 0).
        bool setupComplete = false;
        bool onLan = false;
    };
    virtual ClientState GetClientState(const std::string& userId) const { return {}; }
    // The user whose game connection that is; empty when none.
    virtual std::string GetUserIdByGuid(const RakNet::RakNetGUID& guid) const { return {}; }
    virtual void SetMigrationStarted(const std::string& userId, bool started) {}
    // Whether a connected client object carries this net id.
    virtual bool HasClientWithNetId(const NetID& netId) const { return false; }
    // The colour the player brings is its own again in this world's colour pool.
    virtual void SetColourOwner(const std::string& userId, uint32_t colour) {}
    // The player's inventory block for another world; reading the block an arriving player brought.
    // Both go to the process's inventory manager: without one the block is empty, and an arriving
    // block is left unread.
    virtual void SerializeInventory(const std::string& userId, RakNet::BitStream& out);
    virtual void ReadArrivingInventory(const std::string& userId, RakNet::BitStream& in);
    // A shard message to the player's client inside ID_GLR_SHARD_PACKET, then its game connection
    // closes with ID_GLR_SHARD_SILENT_DISCONNECT without notification.
    virtual void SendMigrationToClient(const std::string& userId, const RakNet::BitStream& message) {}
    // The migration metric's JSON, posted to the metrics address through the simulation.
    virtual void PostMetric(const std::string& json) {}

    // --- Saved players (paths relative to the save root)
    // The user's folder of this world's session folder; none without a session folder.
    virtual std::optional<std::string> GetUserSessionFolder(const std::string& userId) const { return std::nullopt; }
    virtual uint32_t GetCurrentSnapshot() const { return 1; }
    // The newest snapshot file in the folder.
    virtual std::optional<uint32_t> FindNewestSnapshot(const std::string& folder) const { return std::nullopt; }
    // Whole files through persistent storage; saving creates the missing folders.
    virtual bool LoadSaveFile(const std::string& path, std::string& bytes) { return false; }
    virtual bool SaveSaveFile(const std::string& path, const std::string& bytes) { return false; }

    // --- A player's client moving to another world
    virtual void StartMigrating() {}
    virtual void SetMigrationInfo(const std::string& address, uint16_t port, const std::string& password,
                                  const NetID& netId) {}
    virtual void FailPendingConnection(const char* reason) {}
    // The lobby's address for the region, and the account's session token.
    virtual std::string GetLobbyBaseURL(const std::string& region) const { return {}; }
    virtual std::string GetSessionToken() const { return {}; }

    // --- A secondary's network identity
    // The identity the platform transport gives this world; empty while it has none.
    virtual NetID GetLocalNetID() const { return {}; }
    // The chat-webhook report (nothing offline or with data collection off).
    virtual void PostChatWebhookReport(const std::string& message, const char* icon) {}
};
