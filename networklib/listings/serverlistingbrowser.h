#pragma once
// The list of servers the scripts' server browser shows. It is filled from the lobby's listing
// files (through its MasterServerRequest) and from LAN ping answers that the network manager
// hands over; listings are filtered by platform, version, clan and friendship, get their ping
// from the cache or by being pinged (at most 10 every 0.2 s), and servers found on the LAN get
// their internet address from their lobby row. It also owns the hosted server's lobby
// registration and the ping cache.
//
// The lobby completions run on the main thread and everything else on the thread of the network
// manager's update; the listing lock guards the listings and their flags between the two.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "networklib/listings/pingcache.h"
#include "networklib/listings/serverlisting.h"
#include "systemlib/mutex.h"

class LobbyClient;
class MasterServerBroadcast;
class MasterServerRequest;

class cServerListingBrowser {
public:
    static constexpr uint32_t kPingsPerPass = 10;
    static constexpr float kPingPassSeconds = 0.2f;

    explicit cServerListingBrowser(LobbyClient& lobby);
    ~cServerListingBrowser();
    cServerListingBrowser(const cServerListingBrowser&) = delete;
    cServerListingBrowser& operator=(const cServerListingBrowser&) = delete;
    // Ends the lobby reads and the registration before the browser goes.
    void Shutdown();

    void StartSearch();
    void StopSearch();
    // A search of the local network: the listings so far are dropped; the answers come from the
    // network manager's LAN pings.
    void StartLANSearch();
    void ResetListings();
    bool IsSearching() const;
    // The scripts' copy: clears dirty; LAN servers still waiting for their internet address are
    // left out (and sorted behind the others).
    bool GetListings(std::vector<cServerListing>& out);
    // The same list in place, without a copy: visit(const cServerListing* first, size_t count)
    // runs under the list's lock (keep it short; the lock is recursive). Clears dirty.
    template <typename Visit>
    void VisitListings(Visit&& visit) {
        std::lock_guard<Mutex> lock(mListingLock);
        const size_t count = PrepareListingsForScripts();
        visit(static_cast<const cServerListing*>(mListings.data()), count);
    }
    bool GetListingFromActualIndex(size_t index, cServerListing& out) const;
    bool FindListing(const RakNet::RakNetGUID& guid, cServerListing& out) const;
    void DownloadServerDetails(const std::string& rowId);
    // A LAN ping answer (forced while an automatic join waits for the first one) or a lobby row
    // read for the scripts.
    void OnListingsUpdated(const cServerListing& listing, bool forced);
    void UpdateLANPings(const RakNet::RakNetGUID& guid, int32_t ping);
    void QueuePing(const cServerListing& listing);
    void Update();

    void SetBroadcasting(bool broadcasting) { mBroadcasting = broadcasting; }
    bool IsBroadcasting() const { return mBroadcasting; }
    void StartBroadcast();
    void StopBroadcast();
    bool IsBroadcastEnabled() const;

    // --- Called by the lobby reader ------------------------------------------------------------
    void AddLobbyListing(const cServerListing& listing);
    void OnLANListingDetails(const cServerListing& details);
    void SortPingQueue();
    bool IsLANSearch() const { return mLANSearch; }
    void SetLANSearch(bool lan) { mLANSearch = lan; }

    size_t GetListingCount() const;
    bool IsDirty() const;
    size_t GetPingQueueSize() const { return mPingQueue.size(); }
    void SetCheckVersionOnQuery(bool check) { mCheckVersionOnQuery = check; }
    MasterServerBroadcast& GetBroadcast() { return *mBroadcast; }
    cPingCache& GetPingCache() { return mPingCache; }
    // Reads the ping cache's file (the network manager has its game now).
    bool LoadPingCache();
    // The dedicated server's: the cache is saved when it changes but never read.
    void AttachPingCache();

    // 14 characters from [0-9A-Za-z] (the shard manager's cluster passwords).
    static std::string RandomString();

private:
    // Under the lock: clears dirty, sorts unresolved LAN listings last; the count before them.
    size_t PrepareListingsForScripts();
    bool PassesFilter(const cServerListing& listing, bool& isFriend) const;
    bool IsFriendPlaying(const cServerListing& listing) const;
    void AppendListing(const cServerListing& listing);
    void RemovePendingDetails(const RakNet::RakNetGUID& guid);
    void DrainPingQueue();

    std::vector<RakNet::RakNetGUID> mPendingDetails;
    int64_t mSearchClock = 0;
    std::deque<cServerListing> mPingQueue;
    int64_t mLastDrain = 0;
    LobbyClient& mLobby;
    std::unique_ptr<MasterServerRequest> mRequest;
    std::unique_ptr<MasterServerBroadcast> mBroadcast;
    mutable Mutex mListingLock;
    std::vector<cServerListing> mListings;
    bool mBroadcasting = true;
    bool mNeedsSort = false;
    bool mDirty = false;
    bool mCheckVersionOnQuery = true;
    bool mLANSearch = true;
    cPingCache mPingCache;
};
