/*
 * Keeps the records in a map by shard id, so a lookup by id is direct, while one by link GUID
 * walks the records in id order and returns the first match.
 */
#include "networklib/Shard/shardtable.h"

void cShardTable::Reset() {
    mLinkGuid = RakNet::UNASSIGNED_RAKNET_GUID;
    mLinkAddress = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    mMasterPaused = true;
    mMasterSessionId.clear();
    mRecords.clear();
}

ShardRecord* cShardTable::Find(uint32_t shardId) {
    auto it = mRecords.find(shardId);
    return it == mRecords.end() ? nullptr : &it->second;
}

const ShardRecord* cShardTable::Find(uint32_t shardId) const {
    auto it = mRecords.find(shardId);
    return it == mRecords.end() ? nullptr : &it->second;
}

ShardRecord* cShardTable::FindByGuid(const RakNet::RakNetGUID& guid) {
    for (auto& [id, record] : mRecords)
        if (record.linkGuid == guid) return &record;
    return nullptr;
}

ShardRecord& cShardTable::Add(uint32_t shardId) {
    // Indexing creates a default record only for a new id; adding an id twice keeps the fields
    // already filled in.
    ShardRecord& record = mRecords[shardId];
    record.shardId = shardId;
    return record;
}
