#pragma once
// A player's save location: for each range of snapshots, the shard (world) of the cluster the
// player was on, so that a rollback or a migration finds the player again. Stored per player as
// "savelocation" in the session folder. Shard 1 is the master; a player about whom nothing is
// recorded is on the master.
//
// File forms: the versioned form written (byte 0x81: a 1 bit and version 1 in 7 bits, then pairs
// of big-endian 32-bit snapshot number and shard id up to the end), and the legacy form read (the
// decimal text of one shard id, standing for snapshot 1).
#include <cstdint>
#include <map>

namespace RakNet {
class BitStream;
}

class cSaveLocation {
public:
    static constexpr uint32_t kMasterShard = 1;
    static constexpr uint8_t kVersion = 1;

    void Clear() { mEntries.clear(); }
    // The shard of the entry with the greatest snapshot number not above snapshot; the master
    // when there is none.
    uint32_t GetShardId(uint32_t snapshot) const;
    // From snapshot on the player is on shard (entries above it stay).
    void SetShardId(uint32_t snapshot, uint32_t shard);
    // Drops the entries above hi and, of those at or below lo, all but the newest (which still
    // governs lo); true when anything was dropped.
    bool Trim(uint32_t lo, uint32_t hi);

    // Writes only the entries that change the shard, so a read-back record answers the same.
    void Serialize(RakNet::BitStream& out) const;
    // Replaces the record with the file's. Fails, logged, on an unknown version or a damaged
    // file; the record then holds what was read before the damage.
    bool Deserialize(RakNet::BitStream& in);

    const std::map<uint32_t, uint32_t>& GetEntries() const { return mEntries; }

private:
    bool ReadLegacy(RakNet::BitStream& in);
    bool ReadPairs(RakNet::BitStream& in);

    std::map<uint32_t, uint32_t> mEntries;  // snapshot number -> shard id
};
