/*
 * Adapts the running game to the ShardHost interface: each method apart from the constructor
 * overrides one of that interface, so the shard manager can work without knowing the network
 * manager's type. The object keeps nothing but a reference, and answers reflect the game at the
 * moment of the call. Strings and client states are handed out as copies, while listings and
 * settings documents are handed out as pointers that the caller does not own.
 */
#pragma once
// The shard manager's host in the running game: what the manager asks of the hosted game and its
// players, answered by the network manager that owns the manager, the process's settings
// documents and command line, the signals to the client that started this world, and the
// simulation's scripts and clocks.
#include "networklib/Shard/shardhost.h"

// Forward declarations suffice, since this header uses these types just by reference and pointer.
class cNetworkManager;
class IniFile;

class NetworkShardHost : public ShardHost {
public:
    // The network manager is bound here and cannot be exchanged later; it has to outlive this
    // object.
    explicit NetworkShardHost(cNetworkManager& network) : mNetwork(network) {}

    bool IsDedicatedServer() const override;
    IniFile* GetServerIni() override;
    IniFile* GetClusterIni() override;
    bool SaveServerIni() override;
    uint16_t GetMasterPortOverride() const override;

    // Follows the simulation's time and is 0 without one, whereas GetSeconds runs on regardless.
    // Values of the two clocks must not be mixed.
    uint32_t GetGameTimeMs() const override;
    double GetSeconds() const override;

    bool AreSignalsEnabled() const override;
    void SendSignal(const char* suffix) override;

    // True needs a running simulation, a global function of that name and a call that succeeds.
    bool CallScript(const char* function, const std::vector<ShardScriptValue>& arguments) override;
    void PushWorldEvent(const char* event) override;
    void RequestQuit() override;

    bool IsServer() const override;
    bool IsOnlineMode() const override;
    bool IsSessionRunning() const override;
    bool IsWorldPaused() const override;
    uint16_t GetServerPort() const override;
    uint16_t GetExternalPort() const override;
    std::string GetGameMode() const override;
    std::string GetSessionIdentifier() const override;
    std::string GetServerTags() const override;
    std::string GetWorldGenData() const override;
    std::string GetClusterName() const override;
    std::string GetClusterDescription() const override;
    int32_t GetMaxPlayers() const override;
    bool IsLanOnly() const override;
    void ApplyMasterInfo(const std::string& clusterName, const std::string& clusterDescription, int32_t maxPlayers,
                         bool lanOnly) override;
    void SetClusterPassword(const std::string& password) override;
    void SetMaxIncomingConnections(bool unlimited) override;
    bool IsIPOnSameLAN(const std::string& ip) const override;
    bool WillRegisterInLobby() const override;
    void SetBroadcasting(bool on) override;
    void CloseAllPlayerConnections(uint8_t reason) override;

    std::vector<cPlayerListingData*> RefreshLocalPlayerListings() override;
    // Null when no client has this user id. The pointer is borrowed, so look it up again instead
    // of keeping it.
    const cPlayerListingData* GetClientListing(const std::string& userId) const override;
    bool IsUserInWorld(const std::string& userId) const override;
    void MarkPlayerListingDirty() override;
    void CompleteClientAuthentication(const std::string& userId, bool admin) override;
    void CloseClientConnection(const std::string& userId, uint8_t reason) override;
    void OnShardGamePacket(uint8_t id, RakNet::BitStream& payload) override;
    void OnShardVoicePacket(RakNet::BitStream& payload) override;
    void SendPlayerLeftEvent(const cPlayerListingData& listing) override;
    std::string GetClusterPassword() const override;

    ClientState GetClientState(const std::string& userId) const override;
    std::string GetUserIdByGuid(const RakNet::RakNetGUID& guid) const override;
    void SetMigrationStarted(const std::string& userId, bool started) override;
    bool HasClientWithNetId(const NetID& netId) const override;
    void SetColourOwner(const std::string& userId, uint32_t colour) override;
    // Also ends the client's connection, so anything else meant for that client has to be sent
    // earlier.
    void SendMigrationToClient(const std::string& userId, const RakNet::BitStream& message) override;
    void PostMetric(const std::string& json) override;

    // An empty optional means that there is no current session folder, which differs from a folder
    // with no files in it.
    std::optional<std::string> GetUserSessionFolder(const std::string& userId) const override;
    uint32_t GetCurrentSnapshot() const override;
    std::optional<uint32_t> FindNewestSnapshot(const std::string& folder) const override;
    bool LoadSaveFile(const std::string& path, std::string& bytes) override;
    // Creates the missing folders of the path below the save root before it writes.
    bool SaveSaveFile(const std::string& path, const std::string& bytes) override;

    void StartMigrating() override;
    void SetMigrationInfo(const std::string& address, uint16_t port, const std::string& password,
                          const NetID& netId) override;
    void FailPendingConnection(const char* reason) override;
    std::string GetLobbyBaseURL(const std::string& region) const override;
    std::string GetSessionToken() const override;
    NetID GetLocalNetID() const override;
    void PostChatWebhookReport(const std::string& message, const char* icon) override;

private:
    // Not owned; being a reference, it also makes the class impossible to assign.
    cNetworkManager& mNetwork;
};
