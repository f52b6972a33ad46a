#pragma once
// The shard manager's host in the running game: what the manager asks of the hosted game and its
// players, answered by the network manager that owns the manager. What the network manager does
// not hold keeps the answer of a world without the service.
#include "networklib/Shard/shardhost.h"

class cNetworkManager;
class IniFile;

class NetworkShardHost : public ShardHost {
public:
    explicit NetworkShardHost(cNetworkManager& network) : mNetwork(network) {}

    bool IsServer() const override;
    bool IsDedicatedServer() const override;
    // The process's settings documents.
    IniFile* GetServerIni() override;
    IniFile* GetClusterIni() override;
    bool IsOnlineMode() const override;
    const cPlayerListingData* GetClientListing(const std::string& userId) const override;
    void CompleteClientAuthentication(const std::string& userId, bool admin) override;
    void CloseClientConnection(const std::string& userId, uint8_t reason) override;
    void OnShardGamePacket(uint8_t id, RakNet::BitStream& payload) override;

private:
    cNetworkManager& mNetwork;
};
