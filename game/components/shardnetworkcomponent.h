#pragma once
// The ShardNetwork component: one entity of each world of a cluster whose network variables the
// master carries to the secondaries over the shard link, so cluster-wide script state lives in
// one entity on every world. It registers itself as the shard manager's world data.
#include <cstdint>

#include "networklib/Shard/shardworlddata.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class cShardManager;

class ShardNetworkComponent : public cComponent, public ShardWorldData {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ShardNetwork");

    ShardNetworkComponent() = default;
    ~ShardNetworkComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ShardNetwork"; }
    void OnAttached() override;
    void WallUpdate(float dt) override;

    bool IsWorldReady() const override;
    void SerializeWorldData(RakNet::BitStream& out, bool allFields) override;
    void DeserializeWorldData(RakNet::BitStream& in) override;

private:
    cShardManager* mShards = nullptr;
    uint32_t mLastStaticTick = 0;
    uint8_t mSendCountdown = 0;
};
