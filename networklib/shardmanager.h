#pragma once
// The shard manager: the world's place in a cluster of shards and the link between them. The
// game object makes the process's one manager, installs it and updates it once per frame. Without
// the cluster link every process has role 0 (no cluster) and the update has nothing to do.
#include <cstdint>

class cNetworkManager;

class cShardManager {
public:
    enum Role : int32_t { kDisabled = 0, kPlayer = 1, kMaster = 2, kSecondary = 3 };

    explicit cShardManager(cNetworkManager& network) : mNetwork(network) {}
    cShardManager(const cShardManager&) = delete;
    cShardManager& operator=(const cShardManager&) = delete;

    int32_t GetRole() const { return mRole; }
    // The per-frame shard-link update.
    void Update(float dt) {}

private:
    cNetworkManager& mNetwork;
    int32_t mRole = kDisabled;
};

// Null until the game object installs its manager.
cShardManager* GetShardManager();
void InstallShardManager(cShardManager* manager);
