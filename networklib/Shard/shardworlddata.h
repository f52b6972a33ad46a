#pragma once
// The world entity's networked state as the shard link carries it from the master to the
// secondaries. The world's ShardNetwork component implements it and registers with the shard
// manager while it exists (cShardManager::SetWorldDataComponent).
namespace RakNet {
class BitStream;
}

class ShardWorldData {
public:
    virtual ~ShardWorldData() = default;
    // False once the world entity is being removed: the world is then not ready.
    virtual bool IsWorldReady() const = 0;
    // The entity's networked fields: all, or only those changed since the last write.
    virtual void SerializeWorldData(RakNet::BitStream& out, bool allFields) = 0;
    virtual void DeserializeWorldData(RakNet::BitStream& in) = 0;
};
