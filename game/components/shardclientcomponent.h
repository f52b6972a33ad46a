#pragma once
// The ShardClient component: the list of every user of the cluster, replicated from a world to its
// players as one channel of its entity's update, so that a client of any world knows the players
// of all of them. The world's side fills the list from the shard manager's user table once per
// serialization tick; a client's side only reads the updates. Both register with the shard
// manager as its player list while they exist.
//
// Channel: for each record sent, a 1 bit, the user id (RakString) and the listing's fields
// (cPlayerListingData::SerializeAll): every record in a full update, the changed ones in a
// delta. A delta with removals then has a 0 bit and the removed ids (RakStrings) up to the end.
#include <cstdint>
#include <string>
#include <vector>

#include "networklib/Shard/shardplayerlist.h"
#include "networklib/listings/playerlistingdata.h"
#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "util/hashedstring.h"

class cShardManager;

class ShardClientComponent : public cComponent, public NetworkSerializable, public ShardPlayerList {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ShardClient");

    ShardClientComponent() = default;
    ~ShardClientComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ShardClient"; }
    NetworkSerializable* GetNetworkSerializable() override { return this; }
    void OnAttached() override;

    // --- ShardPlayerList ---
    void MarkDirty() override { mDirty = true; }
    const cPlayerListingData* FindListing(const std::string& userId) const override;
    std::vector<const cPlayerListingData*> GetListings() const override;

    // --- NetworkSerializable ---
    bool HasLargeNetChannel() const override { return false; }
    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;

    // Brings the records up to the shard manager's user table; acts once per serialization tick.
    void Prepare();

    const std::vector<cPlayerListingData>& GetRecords() const { return mRecords; }
    const std::vector<std::string>& GetRemoved() const { return mRemoved; }
    bool IsDirty() const { return mDirty; }

private:
    cPlayerListingData* FindRecord(const std::string& userId, size_t hint);
    void RemoveRecords(const std::string& userId);

    cShardManager* mShards = nullptr;
    std::vector<cPlayerListingData> mRecords;  // in order of first appearance
    std::vector<std::string> mRemoved;         // since the last serialization tick
    std::vector<uint32_t> mChanged;            // indices of the records with changes, ascending
    bool mDirty = false;
    bool mPrepared = false;
};
