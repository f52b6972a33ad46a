#pragma once
// A replicated block of 16 x 16 tiles of the world map. Host and clients both make every region
// when the map is finalised, under the same network id (column + row x 128), so no construction
// ever travels: the host treats a region as already held by a client once that client is ready,
// sends it the region's 256 tiles once, and again to every client whenever a tile of the region
// changes. A client writes what it receives into its tile grid and tells the map about every tile
// whose value changed.
//
// The map behind a region is reached through TileRegionMap, which the map component implements;
// a hook it does not implement answers nothing.
#include <array>
#include <cstdint>

#include "maplib/tile.h"
#include "maplib/tilegrid.h"
#include "transport/replica3.h"

class cNetworkReplicaManager;

// What a region needs of the map that owns it. The tile hooks are told (x, y, old, new) in the
// order Deserialize calls them.
class TileRegionMap {
public:
    virtual TileGrid& GetRegionTileGrid() = 0;
    // Whether a value received from the host names a tile type this map can hold.
    virtual bool IsRegionTileType(Tile tile) const = 0;

    virtual void RegionGroundChanged(int x, int y, Tile oldTile, Tile newTile) {}
    virtual void RegionMinimapChanged(int x, int y, Tile oldTile, Tile newTile) {}
    virtual void RegionFalloffChanged(int x, int y, Tile oldTile, Tile newTile) {}
    virtual void RegionSimulationChanged(int x, int y, Tile oldTile, Tile newTile) {}
    virtual void RegionCollisionChanged(int x, int y, Tile oldTile, Tile newTile) {}
    // The flag a tile's type gives its cell; told on every apply, the first included.
    virtual void RegionTileFlagChanged(int x, int y, Tile oldTile, Tile newTile) {}
    // A region applied its first update.
    virtual void OnRegionDeserialized() {}
    // A later update was applied in full.
    virtual void OnRegionBatchComplete() {}

protected:
    ~TileRegionMap() = default;
};

class NetworkTileRegion : public RakNet::Replica3 {
public:
    static constexpr int kRegionSize = TileGrid::kRegionSize;
    static constexpr uint32_t kTiles = TileGrid::kRegionTiles;
    // Network ids column + row x 128: a map of more columns would give two regions one id.
    static constexpr int32_t kMaxColumns = 128;
    // 0 sends nothing more; 1 sent (each connection gets it once); 2 changed since the last send.
    enum SendState : int32_t { kStopped = 0, kSent = 1, kChanged = 2 };

    static RakNet::NetworkID RegionNetworkID(int32_t column, int32_t row) {
        return static_cast<RakNet::NetworkID>(column) + static_cast<RakNet::NetworkID>(row) * kMaxColumns;
    }

    // Joins the replica manager when one is given (a host then offers it to every slot).
    NetworkTileRegion(int32_t column, int32_t row, TileRegionMap& map, cNetworkReplicaManager* manager);
    ~NetworkTileRegion() override;

    int32_t GetColumn() const { return mColumn; }
    int32_t GetRow() const { return mRow; }
    int32_t GetState() const { return mSendState; }
    void SetState(int32_t state) {
        mSendState = state;
        ReportChanged();
    }
    // A tile of the region changed on the host: it goes out again in the next pass.
    void MarkChanged() {
        mSendState = kChanged;
        ReportChanged();
    }
    bool IsFirstApply() const { return mFirstApply; }
    const std::array<Tile, kTiles>& GetTiles() const { return mTiles; }

    void CopyTiles();
    void PasteTiles();
    void WriteTiles(RakNet::BitStream& out) const;
    // Reads into the tiles; false (tiles unchanged) when the stream holds no whole update.
    bool ReadTiles(RakNet::BitStream& in);

    // --- Replica ---
    void WriteAllocationID(RakNet::Connection_RM3*, RakNet::BitStream*) const override {}
    RakNet::RM3ConstructionState QueryConstruction(RakNet::Connection_RM3* destination) override;
    RakNet::RM3DestructionState QueryDestruction(RakNet::Connection_RM3*) override {
        return RakNet::RM3DS_DO_NOT_QUERY_DESTRUCTION;
    }
    bool QueryRemoteConstruction(RakNet::Connection_RM3* source) override;
    bool QueryRelayDestruction(RakNet::Connection_RM3*) const override { return true; }
    void SerializeConstruction(RakNet::BitStream* out, RakNet::Connection_RM3* destination) override;
    bool DeserializeConstruction(RakNet::BitStream* in, RakNet::Connection_RM3* source) override;
    RakNet::RM3ActionOnPopConnection QueryActionOnPopConnection(RakNet::Connection_RM3*) const override {
        return RakNet::RM3AOPC_DELETE_REPLICA_AND_BROADCAST_DESTRUCTION;
    }
    // The map owns its regions: a replica manager never frees one.
    void DeallocReplica(RakNet::Connection_RM3*) override {}
    RakNet::RM3QuerySerializationResult QuerySerialization(RakNet::Connection_RM3*) override {
        return IsHost() ? RakNet::RM3QSR_CALL_SERIALIZE : RakNet::RM3QSR_NEVER_CALL_SERIALIZE;
    }
    RakNet::RM3SerializationResult Serialize(RakNet::SerializeParameters* parameters) override;
    void Deserialize(RakNet::DeserializeParameters* parameters) override;
    const char* GetReplicaName() const override { return "NetworkTileRegion"; }
    bool IsReplicaRetired() const override { return false; }

private:
    bool IsHost() const;

    bool mInScopeSets = false;
    int32_t mColumn;
    int32_t mRow;
    TileRegionMap& mMap;
    std::array<Tile, kTiles> mTiles;
    bool mFirstApply = true;
    int32_t mSendState = kSent;
    cNetworkReplicaManager* mManager = nullptr;
};
