#pragma once
// The other worlds of the cluster and the link they are reached through: on a secondary the
// master's link GUID and address (taken when the connection is accepted), on the master its own.
// It also keeps what a secondary knows of the master's world: whether it is paused and its
// session id.
#include <cstdint>
#include <map>
#include <string>

#include "networklib/Shard/shardrecord.h"

class cShardTable {
public:
    using RecordMap = std::map<uint32_t, ShardRecord>;

    // Back to the unlinked state: unassigned link, master paused, no session, no records.
    void Reset();

    const RakNet::RakNetGUID& GetLinkGuid() const { return mLinkGuid; }
    const RakNet::SystemAddress& GetLinkAddress() const { return mLinkAddress; }
    void SetLink(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& address) {
        mLinkGuid = guid;
        mLinkAddress = address;
    }
    bool IsMasterPaused() const { return mMasterPaused; }
    void SetMasterPaused(bool paused) { mMasterPaused = paused; }
    const std::string& GetMasterSessionId() const { return mMasterSessionId; }
    void SetMasterSessionId(const std::string& id) { mMasterSessionId = id; }

    ShardRecord* Find(uint32_t shardId);
    const ShardRecord* Find(uint32_t shardId) const;
    // The record whose link connection has this GUID; null when none.
    ShardRecord* FindByGuid(const RakNet::RakNetGUID& guid);
    // The record of the id, made (unavailable) when there was none.
    ShardRecord& Add(uint32_t shardId);
    void Remove(uint32_t shardId) { mRecords.erase(shardId); }
    const RecordMap& GetRecords() const { return mRecords; }
    RecordMap& GetRecords() { return mRecords; }

private:
    RakNet::RakNetGUID mLinkGuid;
    RakNet::SystemAddress mLinkAddress;
    bool mMasterPaused = true;
    std::string mMasterSessionId;
    RecordMap mRecords;
};
