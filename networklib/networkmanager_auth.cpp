// Which identities the host trusts: a user id and NetID are what the client says they are,
// until the store vouches for the NetID or the connection can only be the owner's own client.
#include "networklib/networkmanager.h"
#include "networklib/store/p2psessiontable.h"
#include "transport/rakpeer.h"

bool cNetworkManager::IsVerifiedIdentity(const cNetworkClientObject2& client) const {
    const NetID& netId = client.GetListing().GetNetID();
    if (mPunchthrough.IsIdentityVerified(client.GetOwner(), netId)) {
        // The store vouches for the NetID; the user id must be the one that NetID gives (online,
        // the account service gave it).
        return mOnlineMode || client.GetUserId() == "OU_" + std::to_string(netId.GetSteamID());
    }
    // Offline every id is a claim. One is taken: the owner's own client on this machine, joining
    // the server it started (such a server has a signal prefix).
    if (mCommandLine.signalPrefix.empty() || !mPeer) return false;
    const std::string& host = mGameInfo.mListing.host;
    if (host.empty() || client.GetUserId() != host) return false;
    const RakNet::SystemAddress address = mPeer->GetSystemAddressFromGuid(client.GetOwner());
    return address.IsAssigned() && !IsStorePeerAddress(address) && address.IsLoopback();
}
