#pragma once
// The record of the current network game: who hosts it and where, the address a client
// connects to, its server listing, the connected users' client objects by connection GUID
// (their count is the player count) and the player slots in use. Also the hosted server's own
// lobby data, which only a host has.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "networklib/replication/networkclientobject.h"
#include "networklib/listings/playerlistingdata.h"
#include "networklib/listings/serverlisting.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

class cNetworkGameInfo {
public:
    using ClientObjectMap = std::map<RakNet::RakNetGUID, std::unique_ptr<cNetworkClientObject2>>;

    cNetworkGameInfo() { Reset(); }

    // Host and addresses unassigned, no client objects, no slots in use, a new listing.
    void Reset();

    RakNet::RakNetGUID mHostGUID;
    RakNet::SystemAddress mHostAddress;
    RakNet::SystemAddress mConnectAddress;
    cServerListing mListing;
    ClientObjectMap mClientObjects;
    uint64_t mPlayerSlotMask = 0;
};

// What a hosted server tells the lobby beyond its settings.
class cHostedServerData {
public:
    static constexpr size_t kMaxGameData = 100;
    static constexpr size_t kMaxWorldGenData = 5120;

    std::string mGameData;
    std::string mWorldGenData;
    std::string mSeason;
    uint64_t mPaused = 0;
    // The players of the listing, kept from one rebuild to the next (the dirty bits of an entry
    // tell what changed), the players-data text the scripts' DataDumper made of their tables, and
    // how many players it holds.
    std::vector<cPlayerListingData> mPlayers;
    std::string mPlayersData;
    uint16_t mPlayerCount = 0;
    // Set when a player arrives, leaves or changes: the text is rebuilt before it is sent.
    bool mPlayersDirty = true;
};
