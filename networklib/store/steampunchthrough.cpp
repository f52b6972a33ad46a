#include "networklib/store/steampunchthrough.h"

#include "networklib/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/networkmanager.h"
#include "systemlib/storeplatform.h"
#include "transport/rakpeer.h"

RakNet::SystemAddress cSteamPunchthrough::GetSystemAddressForNetID(const NetID& netId) const {
    return RakNet::UNASSIGNED_SYSTEM_ADDRESS;
}

bool cSteamPunchthrough::SendAuthenticationBlob(const cServerListing& listing, const std::string& host, uint16_t port) {
    RakNet::RakPeer* peer = mNetwork.GetPeer();
    // No store ticket is made: a client-hosted or offline server admits without one.
    const unsigned char message = ID_GLR_STEAM_AUTHENTICATION_BLOB;
    if (!peer || !peer->Send(reinterpret_cast<const char*>(&message), 1, RakNet::HIGH_PRIORITY,
                             RakNet::RELIABLE_ORDERED, 0, listing.guid, false)) {
        NET_LOG("[Error] SendAuthenticationBlob failed");
        return false;
    }
    return true;
}

void cSteamPunchthrough::ReceiveAuthenticationBlob(const uint8_t* ticket, uint32_t length,
                                                   const RakNet::RakNetGUID& guid,
                                                   const RakNet::SystemAddress& address) {
    if (!mNetwork.IsServer() || !mNetwork.IsInNetworkGame()) return;
    cNetworkClientObject2* client = mNetwork.GetClientObjectByGUID(guid);
    if (!client) {
        NET_LOG("[Error] cSteamPunchthrough::ReceiveAuthenticationBlob - Missing client object");
        mNetwork.CloseConnectionWithReason(guid, ID_GLR_GAME_SESSION_AUTH_FAILED, true);
        return;
    }
    // Only a user the host admitted, and only once.
    if (!client->IsAwaitingPlatformAuthentication()) return;
    const bool secondary = mNetwork.GetShardManager().GetRole() == cShardManager::kSecondary;
    if (client->GetUserId() == mNetwork.GetServerListing().host) {
        NET_LOG("[Steam] Authenticated host '%s'", client->GetListing().GetNetID().ToString().c_str());
        mNetwork.OnClientAuthenticated(*client, !secondary);
        return;
    }
    // Without the store nobody is known as an officer of the server's group.
    mNetwork.OnClientAuthenticated(*client, false);
}

NetID cSteamPunchthrough::GetLocalNetID() const {
    NetID id;
    StoreUser* user = GetStoreUser();
    id.FromSteamID(user ? user->GetUserId() : 0);
    return id;
}
