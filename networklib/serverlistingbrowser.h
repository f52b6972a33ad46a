#pragma once
// The servers the scripts' browser shows. Without the lobby service the list holds what LAN
// ping answers bring: a listing is added, or replaces the one of the same GUID, and takes the
// pings measured for its GUID. The hosted server is never registered anywhere.
#include <cstdint>
#include <vector>

#include "networklib/serverlisting.h"
#include "systemlib/mutex.h"
#include "transport/raknettypes.h"

class cServerListingBrowser {
public:
    void StartSearch() {}
    void StopSearch() {}
    bool IsSearching() const { return false; }
    void Update() {}

    // A listing read from a LAN ping answer: added, or replacing the one with its GUID.
    void OnListingsUpdated(const cServerListing& listing, bool forced);
    void UpdateLANPings(const RakNet::RakNetGUID& guid, int32_t ping);
    // Copies under the listing lock.
    bool GetListings(std::vector<cServerListing>& out) const;
    bool FindListing(const RakNet::RakNetGUID& guid, cServerListing& out) const;

    // The lobby row of the hosted game: none without the lobby.
    const std::string& GetHostedRowId() const { return mHostedRowId; }
    void SetBroadcasting(bool broadcasting) { mBroadcasting = broadcasting; }
    bool IsBroadcasting() const { return mBroadcasting; }
    void StopBroadcast() {}

private:
    mutable Mutex mListingLock;
    std::vector<cServerListing> mListings;
    std::string mHostedRowId;
    bool mBroadcasting = true;
};
