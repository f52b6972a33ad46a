#include "networklib/replication/networktileregion.h"

#include <algorithm>

#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/replication/valueserializers.h"
#include "systemlib/assert.h"
#include "systemlib/peerlog.h"

namespace {
constexpr const char* kSharedObject =
    "false && \"This object is prshared, we should not hit this *UNLESS* you just changed how we share this object?\"";
}  // namespace

NetworkTileRegion::NetworkTileRegion(int32_t column, int32_t row, TileRegionMap& map, cNetworkReplicaManager* manager)
    : mColumn(column), mRow(row), mMap(map), mManager(manager) {
    // Its answers change only through its send state and its users' readiness, both reported:
    // the replica manager leaves an unchanged region alone.
    mReportsScopeChanges = true;
    mReportsUpdateChanges = true;
    mTiles.fill(kNoTile);
    // Both sides give a region the same id, below every id the host hands out.
    SetNetworkID(RegionNetworkID(column, row));
    if (mManager) {
        // Pending for every slot on a host; a client only keeps it findable by id.
        mManager->Reference(this, ~uint64_t{0});
        mInScopeSets = mManager->GetNetworkManager().IsServer();
    }
    CopyTiles();
}

NetworkTileRegion::~NetworkTileRegion() {
    if (mInScopeSets && GetReplicaManager()) mManager->RemoveFromUpdateLists(this);
}

bool NetworkTileRegion::IsHost() const { return mManager && mManager->GetNetworkManager().IsServer(); }

void NetworkTileRegion::CopyTiles() { mMap.GetRegionTileGrid().GetRegionTiles({mColumn, mRow}, mTiles); }

void NetworkTileRegion::PasteTiles() { mMap.GetRegionTileGrid().SetRegionTiles({mColumn, mRow}, mTiles); }

void NetworkTileRegion::WriteTiles(RakNet::BitStream& out) const { SerializeCompressedU16Array(out, mTiles.data(), kTiles); }

bool NetworkTileRegion::ReadTiles(RakNet::BitStream& in) { return DeserializeCompressedU16Array(in, mTiles.data(), kTiles); }

RakNet::RM3ConstructionState NetworkTileRegion::QueryConstruction(RakNet::Connection_RM3* destination) {
    if (!mManager || !destination || !mManager->GetNetworkManager().IsClientReady(destination->GetRakNetGUID()))
        return RakNet::RM3CS_NO_ACTION;
    return IsHost() ? RakNet::RM3CS_ALREADY_EXISTS_REMOTELY : RakNet::RM3CS_ALREADY_EXISTS_REMOTELY_DO_NOT_CONSTRUCT;
}

bool NetworkTileRegion::QueryRemoteConstruction(RakNet::Connection_RM3*) {
    ORVU_ASSERT_TEXT(false, kSharedObject);
    return !IsHost();
}

void NetworkTileRegion::SerializeConstruction(RakNet::BitStream*, RakNet::Connection_RM3*) {
    ORVU_ASSERT_TEXT(false, kSharedObject);
}

bool NetworkTileRegion::DeserializeConstruction(RakNet::BitStream*, RakNet::Connection_RM3*) {
    ORVU_ASSERT_TEXT(false, kSharedObject);
    return true;
}

RakNet::RM3SerializationResult NetworkTileRegion::Serialize(RakNet::SerializeParameters* parameters) {
    if (mSendState == kStopped || (mSendState == kSent && parameters->whenLastSerialized != 0))
        return RakNet::RM3SR_DO_NOT_SERIALIZE;
    parameters->pro[0].reliability = RakNet::RELIABLE_ORDERED;
    parameters->pro[0].sendReceipt = 0;
    CopyTiles();
    WriteTiles(parameters->outputBitstream[0]);
    mSendState = kSent;
    // Every other connection that holds the region gets these same bits in this pass.
    return RakNet::RM3SR_BROADCAST_IDENTICALLY;
}

void NetworkTileRegion::Deserialize(RakNet::DeserializeParameters* parameters) {
    RakNet::BitStream& in = parameters->serializationBitstream[0];
    const std::array<Tile, kTiles> old = mTiles;
    // A damaged update, or one naming a tile this map cannot hold, changes neither the region
    // nor the grid: nobody hears of tiles that never arrived.
    if (!ReadTiles(in)) {
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "NetworkTileRegion (%d, %d): unreadable tile update", mColumn,
                 mRow);
        return;
    }
    if (!std::all_of(mTiles.begin(), mTiles.end(), [this](Tile tile) { return mMap.IsRegionTileType(tile); })) {
        mTiles = old;
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK,
                 "NetworkTileRegion (%d, %d): tile update names an unknown tile type", mColumn, mRow);
        return;
    }
    PasteTiles();
    for (uint32_t index = 0; index < kTiles; ++index) {
        const Tile before = old[index], after = mTiles[index];
        if (before == after) continue;
        const int x = mColumn * kRegionSize + static_cast<int>(index % kRegionSize);
        const int y = mRow * kRegionSize + static_cast<int>(index / kRegionSize);
        if (!mFirstApply) {
            mMap.RegionGroundChanged(x, y, before, after);
            mMap.RegionMinimapChanged(x, y, before, after);
            mMap.RegionFalloffChanged(x, y, before, after);
            mMap.RegionSimulationChanged(x, y, before, after);
            mMap.RegionCollisionChanged(x, y, before, after);
        }
        mMap.RegionTileFlagChanged(x, y, before, after);
    }
    if (mFirstApply)
        mMap.OnRegionDeserialized();
    else
        mMap.OnRegionBatchComplete();
    mFirstApply = false;
}
