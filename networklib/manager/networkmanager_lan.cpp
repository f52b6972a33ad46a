// The browser's searches: the lobby's, and the servers of the local network, found without any
// lobby: the search that pings every port of the LAN range at the broadcast address, the answers
// that become the browser's listings, the automatic join of the first offline server that
// answers, and the ping of one listing.
#include <string>

#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "systemlib/logtext.h"
#include "systemlib/timer.h"
#include "transport/rakpeer.h"

void cNetworkManager::StartServerSearch() {
    mConnectionState = kIdle;
    mBrowser.StartSearch();
}

void cNetworkManager::RequestLANServerList(bool offlineOnly) {
    if (mLANDebugging) NET_LOG("[LANDBG] RequestLANServerList offline_only:%d", offlineOnly ? 1 : 0);
    StartOfflinePeer();
    mBrowser.StopSearch();
    mBrowser.StartLANSearch();
    mFriendsService->RefreshFriends();
    for (int i = 0; i < kLanSearchPorts; ++i) {
        const uint16_t port = static_cast<uint16_t>(kLanSearchFirstPort + i);
        // A ping that cannot go out leaves the other ports to answer.
        const bool sent = mPeer && mPeer->Ping(mLanBroadcastAddress.c_str(), port, false);
        if (mLANDebugging) NET_LOG("[LANDBG] RequestLANServerList ping %s for port:%d", sent ? "sent" : "failed", port);
    }
    mConnectionState = offlineOnly ? kLANSearchOffline : kLANSearch;
}

void cNetworkManager::AutoJoinLanServer() {
    // A join without an address: the frame's pending join waits for the first LAN answer.
    mPendingConnection.SetTarget(false, std::string(), 0, RakNet::UNASSIGNED_RAKNET_GUID, std::string(), NetID());
    mAutoJoinLanPending = true;
    GetTimeStamp(mAutoJoinLanStart);
    RequestLANServerList(true);
}

void cNetworkManager::OfflinePing(const cServerListing& listing) {
    const std::string& address = listing.ip;
    if (mLANDebugging &&
        (address.starts_with("127") || address.starts_with("255") || address.starts_with("192")))
        NET_LOG("[LANDBG] OfflinePing:%s:%d", address.c_str(), listing.port);
    StartOfflinePeer();
    if (address.empty()) {
        NET_LOG("Failed to send offline ping: empty ip provided");
        return;
    }
    mBrowser.QueuePing(listing);
}

bool cNetworkManager::HandleLANPong(RakNet::BitStream& pong, const std::string& address, uint16_t port, int32_t ping) {
    cServerListing listing;
    if (!listing.Deserialize(pong)) {
        if (mLANDebugging) NET_LOG("[LANDBG] Ping response from %s:%d failed to deserialize.", address.c_str(), port);
        return true;
    }
    listing.ip = address;
    listing.port = port;
    listing.ping = ping;
    listing.guid = mReceived.guid;
    if (mConnectionState == kLANSearchOffline && !listing.offline) {
        if (mLANDebugging) NET_LOG("[LANDBG] Excluding online server:%s:%d", address.c_str(), port);
        return true;
    }
    if (mLANDebugging)
        NET_LOG("[LANDBG] Ping response from %s:%d might get added to the listing.", address.c_str(), port);
    listing.has_details = listing.offline;
    listing.is_friend = !listing.dedicated && mFriendsService->IsFriend(listing.steamid);
    if (mAutoJoinLanPending) {
        mAutoJoinLanPending = false;
        mBrowser.OnListingsUpdated(listing, true);
        InitClientConnection(true, listing.ip, listing.port, RakNet::UNASSIGNED_RAKNET_GUID, std::string(), NetID());
        return false;
    }
    if (!listing.secondary_shard) {
        if (mLANDebugging)
            NET_LOG("[LANDBG] Ping response from %s:%d is trying to get added to the listing.", address.c_str(), port);
        mBrowser.OnListingsUpdated(listing, false);
    }
    return true;
}
