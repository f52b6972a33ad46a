/*
 * Keeps a sorted map from snapshot number to shard in which an entry holds until the next one, so
 * lookups and trimming search for a neighbour instead of an exact key. Serialize thins that map to
 * its changes, while Deserialize clears it and picks a reader by the first bit of the stream. Both
 * readers fill the same map.
 */
#include "networklib/saves/savelocation.h"

#include <cctype>

#include "systemlib/logger.h"
#include "transport/bitstream.h"

uint32_t cSaveLocation::GetShardId(uint32_t snapshot) const {
    auto it = mEntries.upper_bound(snapshot);
    // With entries 1:5 and 8:3, snapshot 7 finds 8 and steps back to shard 5; snapshot 0 finds the
    // first entry and gets the master.
    return it == mEntries.begin() ? kMasterShard : std::prev(it)->second;
}

void cSaveLocation::SetShardId(uint32_t snapshot, uint32_t shard) {
    if (GetShardId(snapshot) != shard) mEntries[snapshot] = shard;
}

bool cSaveLocation::Trim(uint32_t lo, uint32_t hi) {
    bool changed = false;
    for (auto it = mEntries.upper_bound(hi); it != mEntries.end();) {
        it = mEntries.erase(it);
        changed = true;
    }
    // Entries 2, 5, 9 and 12 trimmed to 6..10 first lose 12, then 2; 5 stays because it still
    // answers for 6.
    auto newestAtLo = mEntries.upper_bound(lo);
    if (newestAtLo != mEntries.begin()) {
        --newestAtLo;
        if (newestAtLo != mEntries.begin()) {
            mEntries.erase(mEntries.begin(), newestAtLo);
            changed = true;
        }
    }
    return changed;
}

void cSaveLocation::Serialize(RakNet::BitStream& out) const {
    out.Write(true);
    const unsigned char version = kVersion;
    out.WriteBits(&version, 7);
    uint32_t previous = kMasterShard;
    for (const auto& [snapshot, shard] : mEntries) {
        // Starting from the master drops a leading master entry too: 2:1, 5:3, 7:3, 9:1 is written
        // as 5:3, 9:1.
        if (shard == previous) continue;
        out.Write(snapshot);
        out.Write(shard);
        previous = shard;
    }
}

bool cSaveLocation::Deserialize(RakNet::BitStream& in) {
    Clear();
    bool versioned = false;
    if (!in.Read(versioned) || !versioned) {
        // The probe has used one bit; without the rewind a one-character text such as "3" would
        // show 7 unread bits and pass for an empty file in ReadLegacy.
        in.SetReadOffset(0);
        return ReadLegacy(in);
    }
    unsigned char version = 0;
    if (!in.ReadBits(&version, 7)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to read savelocation version");
        return false;
    }
    if (version == kVersion) return ReadPairs(in);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Unsupported savelocation version: %hhu", version);
    return false;
}

bool cSaveLocation::ReadLegacy(RakNet::BitStream& in) {
    if (in.GetNumberOfUnreadBits() < 8) return true;
    const unsigned char* text = in.GetData();
    const size_t size = in.GetNumberOfBytesUsed();
    if (text[0] == 0) return true;
    // The decimal text as the C library reads an unsigned number: blanks, a sign, then digits up
    // to the first other character; a minus sign wraps round.
    size_t at = 0;
    while (at < size && std::isspace(text[at])) ++at;
    bool negative = false;
    if (at < size && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    uint64_t value = 0;
    for (; at < size && std::isdigit(text[at]); ++at) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (value > UINT32_MAX) value = UINT32_MAX + uint64_t{1};  // saturates to 0xFFFFFFFF below
    }
    uint32_t shard = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
    if (negative) shard = 0u - shard;
    if (shard == 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to read savelocation Shard ID");
        return false;
    }
    mEntries[1] = shard;
    return true;
}

bool cSaveLocation::ReadPairs(RakNet::BitStream& in) {
    // A tail shorter than a whole pair fails, though the pairs before it stay; of two pairs with
    // the same snapshot number the later wins.
    while (in.GetNumberOfUnreadBits() != 0) {
        uint32_t snapshot = 0, shard = 0;
        if (!in.Read(snapshot) || !in.Read(shard)) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to read savelocation record");
            return false;
        }
        mEntries[snapshot] = shard;
    }
    return true;
}
