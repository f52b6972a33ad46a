#pragma once
// The shard manager's host in the running game: what the manager asks of the hosted game and its
// players, answered by the network manager that owns the manager, the process's settings
// documents and command line, the signals to the client that started this world, and the
// simulation's scripts and clocks.
#include "networklib/Shard/shardhost.h"

class cNetworkManager;
class IniFile;

class NetworkShardHost : public ShardHost {
public:
    explicit NetworkShardHost(cNetworkManager& network) : mNetwork(network) {}

    bool IsDedicatedServer() const override;
    IniFile* GetServerIni() override;
    IniFile* GetClusterIni() override;
    bool SaveServerIni() override;
    uint16_t GetMasterPortOverride() const override;

    uint32_t GetGameTimeMs() const override;
    double GetSeconds() const override;

    bool AreSignalsEnabled() const override;
    void SendSignal(const char* suffix) override;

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
    const cPlayerListingData* GetClientListing(const std::string& userId) const override;
    bool IsUserInWorld(const std::string& userId) const override;
    void MarkPlayerListingDirty() override;
    void CompleteClientAuthentication(const std::string& userId, bool admin) override;
    void CloseClientConnection(const std::string& userId, uint8_t reason) override;
    void OnShardGamePacket(uint8_t id, RakNet::BitStream& payload) override;
    void OnShardVoicePacket(RakNet::BitStream& payload) override;
    void SendPlayerLeftEvent(const cPlayerListingData& listing) override;

private:
    cNetworkManager& mNetwork;
};
