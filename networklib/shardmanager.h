#pragma once
// The shard manager as the game and the network manager ask it: the world's role in a cluster and
// what the cluster link would decide about arriving and leaving players. The game object makes the
// process's one manager, installs it and updates it once per frame. Without the cluster link every
// process has role 0 (no cluster): no slots are held for migrating players, nobody migrates, and
// an admitted client is completed at once.
#include <cstdint>
#include <string>

#include "transport/netid.h"
#include "transport/systemaddress.h"

class cNetworkClientObject2;
class cNetworkManager;

class cShardManager {
public:
    enum Role : int32_t { kDisabled = 0, kPlayer = 1, kMaster = 2, kSecondary = 3 };

    explicit cShardManager(cNetworkManager& network) : mNetwork(network) {}
    cShardManager(const cShardManager&) = delete;
    cShardManager& operator=(const cShardManager&) = delete;

    int32_t GetRole() const { return mRole; }
    // Tests give a world its role without a cluster link.
    void SetRole(Role role) { mRole = role; }
    bool IsMasterOrSecondary() const { return mRole == kMaster || mRole == kSecondary; }
    // The per-frame shard-link update.
    void Update(float dt) {}
    // The player role comes with the cluster link.
    void Start(bool asPlayer) {}
    void StopShardMode(bool notify);
    // Continues an admitted client: without a cluster its authentication completes at once.
    void OnClientConnected(cNetworkClientObject2& client, const RakNet::SystemAddress& hostAddress);
    void OnClientDisconnected(const std::string& userId) {}
    void NotifyLoadingState() {}
    uint32_t GetReservedSlotCount(const NetID& netId) const { return 0; }
    bool HasIncomingMigration(const std::string& userId, bool unflaggedOnly) const { return false; }
    uint32_t GetPlayerCount() const { return 0; }

private:
    cNetworkManager& mNetwork;
    int32_t mRole = kDisabled;
};

// Null until the game object installs its manager.
cShardManager* GetShardManager();
void InstallShardManager(cShardManager* manager);
