/*
 * Keeps the list of known servers, filled from lobby rows and from servers that are reported or
 * found on the LAN, and hands it to the scripts. New listings pass a filter, get their friend
 * marks and are appended; later reports about the same server are matched by guid and merged into
 * the entry. A LAN server stays at the back, outside the count given to scripts, until its
 * internet address is known. The list, its dirty flag and the ping cache are used under
 * mListingLock, which is released before the network object is told of a changed row. Queued pings
 * go out in small batches from Update.
 */
#include "networklib/listings/serverlistingbrowser.h"

#include <algorithm>
#include <mutex>

#include "networklib/web/lobbyclient.h"
#include "networklib/listings/masterserverbroadcast.h"
#include "networklib/listings/masterserverrequest.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/store/networkplatform.h"
#include "networklib/store/friendsmanager.h"
#include "systemlib/appversion.h"
#include "systemlib/logger.h"
#include "systemlib/timer.h"
#include "util/pcg32.h"

namespace {
// How long a LAN search counts as searching after its last reset or row request.
constexpr float kLanSearchSeconds = 0.2f;
// Applies instead of the shorter limit while LAN listings still await their row details.
constexpr float kLanDetailsSeconds = 5.0f;

// Offline LAN servers count as resolved at once, since they are not held back for an internet
// address.
bool ListingIsUnresolvedLAN(const cServerListing& listing) {
    return listing.found_on_lan && !listing.offline && listing.internet_ip.empty();
}
}  // namespace

cServerListingBrowser::cServerListingBrowser(LobbyClient& lobby)
    : mSearchClock(GetTimeStamp()),
      mLastDrain(GetTimeStamp()),
      mLobby(lobby),
      mRequest(std::make_unique<MasterServerRequest>(*this, lobby)),
      mBroadcast(std::make_unique<MasterServerBroadcast>(*this)) {}

cServerListingBrowser::~cServerListingBrowser() { Shutdown(); }

void cServerListingBrowser::Shutdown() {
    // The request and broadcast objects were both given this browser, so they are destroyed before
    // its lists are emptied. Methods that can run afterwards test the pointers for null.
    mRequest.reset();
    mBroadcast.reset();
    std::lock_guard<Mutex> lock(mListingLock);
    mListings.clear();
    mPingQueue.clear();
    mPendingDetails.clear();
    mPingCache.SaveIfChanged();
}

bool cServerListingBrowser::LoadPingCache() {
    std::lock_guard<Mutex> lock(mListingLock);
    return mPingCache.Load();
}

void cServerListingBrowser::AttachPingCache() {
    std::lock_guard<Mutex> lock(mListingLock);
    mPingCache.Attach();
}

void cServerListingBrowser::StartSearch() {
    if (GetOnlineNetwork().IsLANDebugging()) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[LANDBG] CMS StartSearch");
    ResetListings();
    // Friends are refreshed before the download starts, because the filter and the friend marks of
    // arriving listings consult them.
    GetOnlineNetwork().GetFriendsManager().RefreshFriends();
    mLANSearch = false;
    if (mRequest) mRequest->StartListingDownload();
}

void cServerListingBrowser::StopSearch() {
    if (GetOnlineNetwork().IsLANDebugging()) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[LANDBG] CMS StopSearch");
    if (mRequest) mRequest->StopListingDownload();
}

void cServerListingBrowser::StartLANSearch() {
    ResetListings();
    mLANSearch = true;
}

void cServerListingBrowser::ResetListings() {
    {
        std::lock_guard<Mutex> lock(mListingLock);
        mListings.clear();
        mNeedsSort = false;
        mDirty = true;
    }
    mPingQueue.clear();
    mPendingDetails.clear();
    // Restarts the time limit that IsSearching applies to LAN searches.
    GetTimeStamp(mSearchClock);
}

bool cServerListingBrowser::IsSearching() const {
    if (mRequest && mRequest->IsSearching()) return true;
    const int32_t state = GetOnlineNetwork().GetSearchState();
    if (state != OnlineNetwork::kLanSearch && state != OnlineNetwork::kLanOfflineSearch) return false;
    // Three seconds after the last restart of the clock, a LAN search still counts as running if
    // details are pending, but has ended if none are.
    const float limit = mPendingDetails.empty() ? kLanSearchSeconds : kLanDetailsSeconds;
    return GetSecondsSince(mSearchClock) <= limit;
}

// Reorders the list and clears mDirty without taking mListingLock, so the caller must hold it, and
// for as long as it uses the entries. Returns how many entries from the front are ready to show.
size_t cServerListingBrowser::PrepareListingsForScripts() {
    mDirty = false;
    // Moves unresolved LAN entries behind the others and keeps the order within both groups: A,
    // unresolved B, C becomes A, C, B with a count of 2. mNeedsSort stays set, so an entry
    // resolved later moves forward on the next call.
    if (mNeedsSort && !mListings.empty())
        std::stable_partition(mListings.begin(), mListings.end(),
                              [](const cServerListing& listing) { return !ListingIsUnresolvedLAN(listing); });
    size_t count = 0;
    while (count < mListings.size() && !ListingIsUnresolvedLAN(mListings[count])) ++count;
    return count;
}

bool cServerListingBrowser::GetListings(std::vector<cServerListing>& out) {
    VisitListings([&out](const cServerListing* listings, size_t count) { out.assign(listings, listings + count); });
    return true;
}

// The index covers the whole list, unresolved entries included. It can name another server after
// PrepareListingsForScripts has reordered the list, or after a reset.
bool cServerListingBrowser::GetListingFromActualIndex(size_t index, cServerListing& out) const {
    std::lock_guard<Mutex> lock(mListingLock);
    if (index >= mListings.size()) return false;
    out = mListings[index];
    return true;
}

bool cServerListingBrowser::FindListing(const RakNet::RakNetGUID& guid, cServerListing& out) const {
    std::lock_guard<Mutex> lock(mListingLock);
    for (const cServerListing& listing : mListings) {
        if (listing.guid != guid) continue;
        // Assign leaves the secondaries already held by out in place, unlike the full copy made by
        // GetListingFromActualIndex.
        out.Assign(listing);
        return true;
    }
    return false;
}

void cServerListingBrowser::DownloadServerDetails(const std::string& rowId) {
    // The region is copied under the lock and the request made after its release. If no entry has
    // the row, the request still goes out with an empty region.
    std::string region;
    {
        std::lock_guard<Mutex> lock(mListingLock);
        for (const cServerListing& listing : mListings) {
            if (listing.row != rowId) continue;
            region = listing.region;
            break;
        }
    }
    if (mRequest) mRequest->ReadRowDetails(rowId, region);
}

// Decides whether a listing may be shown. isFriend is set on every path, and stays false when an
// earlier test refuses the listing.
bool cServerListingBrowser::PassesFilter(const cServerListing& listing, bool& isFriend) const {
    OnlineNetwork& network = GetOnlineNetwork();
    FriendsManager& friends = network.GetFriendsManager();
    isFriend = false;
    // Platform 0 is accepted only with a Steam id, unless the server is offline; any other
    // platform must be compatible with the running one.
    if (listing.platform == 0 && !listing.offline && listing.steamid.GetKind() != NetID::STEAM) return false;
    if (listing.platform != 0 && !network.GetPlatform().IsCompatiblePlatform(listing.platform)) return false;
    // A negative version, the default of a listing that never received one, is refused when the
    // running build has a real version number.
    if (listing.v < 0 && AppVersion::GetVersionNumber() >= 0) return false;
    if (listing.clienthosted && listing.maxconnections < 2) return false;
    if (listing.clanonly && !friends.IsInClan(listing.steamclanid)) return false;
    // Friendship is looked up only for online, client-hosted games, by the owner's id when there
    // is one and otherwise by steamid. An fo listing outside that case therefore never passes the
    // last test.
    if (!listing.offline && listing.clienthosted)
        isFriend = friends.IsFriend(listing.ownernetid.IsEmpty() ? listing.steamid : listing.ownernetid);
    return !listing.fo || isFriend;
}

bool cServerListingBrowser::IsFriendPlaying(const cServerListing& listing) const {
    if (listing.offline) return false;
    FriendsManager& friends = GetOnlineNetwork().GetFriendsManager();
    if (!listing.steamid.IsEmpty() && friends.IsFriendPlayingHosted(listing.steamid)) return true;
    // For a LAN entry the friend lookup uses the internet address rather than the local one. Until
    // that address is known the answer is false, so it has to be asked again once the address is
    // filled in.
    if (listing.found_on_lan) {
        if (listing.internet_ip.empty()) return false;
        return friends.IsFriendPlayingOnServer(listing.internet_ip, listing.internet_port);
    }
    return friends.IsFriendPlayingOnServer(listing.ip, listing.port);
}

// Takes mListingLock itself, so callers release it first.
void cServerListingBrowser::AppendListing(const cServerListing& listing) {
    std::lock_guard<Mutex> lock(mListingLock);
    mListings.push_back(listing);
    mDirty = true;
}

// Appends without looking for an entry with the same guid; merging happens only in
// OnListingsUpdated.
void cServerListingBrowser::AddLobbyListing(const cServerListing& listing) {
    bool isFriend = false;
    if (!PassesFilter(listing, isFriend)) return;
    cServerListing added = listing;
    added.is_friend = isFriend;
    added.friend_playing = IsFriendPlaying(listing);
    // A negative ping means unknown. The cached value is tried first, and only a miss costs a
    // network ping, sent after the entry is in the list so that it is there when an answer comes.
    if (added.ping < 0) {
        std::lock_guard<Mutex> lock(mListingLock);
        added.ping = mPingCache.GetPing(listing);
    }
    AppendListing(added);
    if (added.ping < 0) GetOnlineNetwork().OfflinePing(added);
}

// Merges the listing into the entry with the same guid, or filters and appends it. A listing
// without an assigned guid cannot be matched and is always treated as new. forced lets a new
// listing in despite the filter and lets an update replace a LAN entry's address.
void cServerListingBrowser::OnListingsUpdated(const cServerListing& listing, bool forced) {
    std::unique_lock<Mutex> lock(mListingLock);
    if (listing.guid.IsAssigned()) {
        auto existing = std::find_if(mListings.begin(), mListings.end(),
                                     [&](const cServerListing& held) { return held.guid == listing.guid; });
        if (existing != mListings.end()) {
            cServerListing& entry = *existing;
            mDirty = true;
            // Assign overwrites the whole entry, so what only this browser knows is saved first:
            // the friend mark, the ping, the LAN mark and the local address.
            const bool foundOnLan = entry.found_on_lan;
            const bool keepLanAddress = foundOnLan && !forced;
            const bool isFriend = entry.is_friend;
            const uint16_t lanPort = entry.port;
            const int32_t ping = entry.ping;
            const std::string lanIp = keepLanAddress ? entry.ip : std::string();
            entry.Assign(listing);
            entry.is_friend = isFriend;
            entry.ping = ping;
            entry.found_on_lan = foundOnLan;
            if (keepLanAddress) {
                // The reported address becomes the internet address and the local one is restored.
                // A LAN entry on port 1000 updated with port 2000 keeps port 1000 and gets
                // internet_port 2000.
                entry.internet_ip = listing.ip;
                entry.internet_port = listing.port;
                entry.ip = lanIp;
                entry.port = lanPort;
            }
            // Must come after the addresses are settled, because the friend lookup reads them.
            entry.friend_playing = IsFriendPlaying(entry);
            // The row is copied because the entry may move or vanish once the lock is released.
            const std::string row = entry.row;
            lock.unlock();
            if (!row.empty()) GetOnlineNetwork().OnServerListingUpdated(row);
            return;
        }
    }
    lock.unlock();

    bool isFriend = false;
    if (!PassesFilter(listing, isFriend)) {
        if (!forced) return;
        // A forced listing that failed the filter is shown without a friend mark, even if the
        // lookup had found one.
        isFriend = false;
    }
    cServerListing added = listing;
    added.is_friend = isFriend;
    added.friend_playing = IsFriendPlaying(listing);
    AppendListing(added);
    if (!ListingIsUnresolvedLAN(added)) return;
    {
        std::lock_guard<Mutex> sortLock(mListingLock);
        mNeedsSort = true;
    }
    // The details are requested by row and their answer is matched by guid, so without both the
    // entry cannot be resolved this way.
    if (added.row.empty() || !added.guid.IsAssigned()) return;
    // Noted before the request is made, so that the answer finds its pending mark. Restarting the
    // clock gives this lookup the full five seconds.
    mPendingDetails.push_back(added.guid);
    GetTimeStamp(mSearchClock);
    if (mRequest) mRequest->ReadLANRowDetails(added.row, added.region);
}

void cServerListingBrowser::RemovePendingDetails(const RakNet::RakNetGUID& guid) {
    auto found = std::find(mPendingDetails.begin(), mPendingDetails.end(), guid);
    if (found != mPendingDetails.end()) mPendingDetails.erase(found);
}

void cServerListingBrowser::OnLANListingDetails(const cServerListing& details) {
    std::unique_lock<Mutex> lock(mListingLock);
    if (!details.guid.IsAssigned()) return;
    // The mark is removed even if the entry has gone since, for example through a reset; otherwise
    // IsSearching would keep using the longer limit.
    RemovePendingDetails(details.guid);
    auto entry = std::find_if(mListings.begin(), mListings.end(),
                              [&](const cServerListing& held) { return held.guid == details.guid; });
    if (entry == mListings.end() || !entry->found_on_lan) return;
    mDirty = true;
    // Only the internet address is taken over. Once it is not empty the entry counts as resolved
    // and can move in front of those still waiting.
    entry->internet_ip = details.ip;
    entry->internet_port = details.port;
    const std::string row = entry->row;
    lock.unlock();
    if (!row.empty()) GetOnlineNetwork().OnServerListingUpdated(row);
}

// Applies to whichever held entry has the guid, on the LAN or not. The ping is also stored in the
// cache, where AddLobbyListing looks for it.
void cServerListingBrowser::UpdateLANPings(const RakNet::RakNetGUID& guid, int32_t ping) {
    std::lock_guard<Mutex> lock(mListingLock);
    for (cServerListing& listing : mListings) {
        if (listing.guid != guid) continue;
        listing.ping = ping;
        mDirty = true;
        mPingCache.SetPing(listing, ping);
        return;
    }
}

void cServerListingBrowser::QueuePing(const cServerListing& listing) { mPingQueue.push_back(listing); }

// Uses the listing's operator<, so keys 3, 1, 7 are pinged as 1, 3, 7, and equal keys keep their
// queue order.
void cServerListingBrowser::SortPingQueue() { std::stable_sort(mPingQueue.begin(), mPingQueue.end()); }

void cServerListingBrowser::Update() {
    if (mBroadcast) mBroadcast->Update();
    DrainPingQueue();
}

void cServerListingBrowser::DrainPingQueue() {
    if (mPingQueue.empty() || GetSecondsSince(mLastDrain) <= kPingPassSeconds) return;
    OnlineNetwork& network = GetOnlineNetwork();
    // Without a peer, or during a network session, the waiting pings are dropped rather than kept
    // for later.
    if (!network.HasPeer() || network.IsNetworkSessionActive()) {
        mPingQueue.clear();
        return;
    }
    uint32_t sent = 0;
    while (sent < kPingsPerPass && !mPingQueue.empty()) {
        cServerListing listing = std::move(mPingQueue.front());
        mPingQueue.pop_front();
        // Only pings that were sent count towards the limit. A failed one is already off the queue
        // and is not retried, so one pass may remove more entries than kPingsPerPass.
        if (network.Ping(listing.ip, listing.port)) ++sent;
    }
    GetTimeStamp(mLastDrain);
}

void cServerListingBrowser::StartBroadcast() {
    // Stops first, so that a broadcast already running begins anew.
    mBroadcast->Stop();
    mBroadcast->Start();
}

void cServerListingBrowser::StopBroadcast() { mBroadcast->Stop(); }

bool cServerListingBrowser::IsBroadcastEnabled() const { return mBroadcast && mBroadcast->IsEnabled(); }

size_t cServerListingBrowser::GetListingCount() const {
    std::lock_guard<Mutex> lock(mListingLock);
    return mListings.size();
}

bool cServerListingBrowser::IsDirty() const {
    std::lock_guard<Mutex> lock(mListingLock);
    return mDirty;
}

std::string cServerListingBrowser::RandomString() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string text;
    for (int draw = 0; draw < 15; ++draw) {
        // Draws an index from 0 to 61, one for each character of the alphabet. The text gets 14
        // characters; the fifteenth draw only advances the generator.
        const uint32_t index = pcg32_boundedrand(62);
        if (draw < 14) text += kAlphabet[index];
    }
    return text;
}
