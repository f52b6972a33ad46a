#pragma once
// The cluster's player list as the world replicates it to its players: the world's ShardClient
// component implements it and registers with the shard manager while it exists
// (cShardManager::SetPlayerListObject).
#include <string>
#include <vector>

class cPlayerListingData;

class ShardPlayerList {
public:
    virtual ~ShardPlayerList() = default;
    // The list changed: it is sent again.
    virtual void MarkDirty() = 0;
    // A player's client reads the cluster's players from it; null for a user not in it.
    virtual const cPlayerListingData* FindListing(const std::string& userId) const = 0;
    // Every player of the list, for the player tables of the scripts.
    virtual std::vector<const cPlayerListingData*> GetListings() const { return {}; }
};
