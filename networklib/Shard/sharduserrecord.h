#pragma once
// One player of the cluster as the shard manager keeps it: the player's listing and where the
// player is. The master's records are the cluster's list; a secondary keeps a copy of them.
#include <cstdint>

#include "networklib/listings/playerlistingdata.h"
#include "transport/systemaddress.h"

struct ShardUserRecord {
    enum MigrationState : int32_t {
        kNotMigrating = 0,
        kRequested = 1,            // waiting for the origin's player data
        kDataRelayed = 2,          // the player data went on to the destination
        kReady = 3,                // the destination expects the player (or a forward was sent)
        kReadyNonPersistent = 4,   // the master expects the player back, placed by save location
    };

    cPlayerListingData listing;
    // The world the player is on; 0 between worlds.
    uint32_t currentShard = 0;
    // The player's address as the world it joined sees it.
    RakNet::SystemAddress playerAddress;
    // The migration in progress (the master's records only).
    int32_t migrationState = kNotMigrating;
    uint32_t migrationNumber = 0;
    uint32_t destination = 0;
    uint32_t migrationStartMs = 0;
};
