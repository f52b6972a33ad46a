// The platform-transport object on the dedicated server: tickets checked by the store's game
// server, the group rules, the store's overdue answers and what the store is told about the
// server and its players.
#include <arpa/inet.h>

#include <algorithm>

#include "networklib/messages/gamemessageids.h"
#include "networklib/hosting/localsubnets.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/store/p2psessiontable.h"
#include "networklib/store/steamp2psocket.h"
#include "networklib/store/steampunchthrough.h"

namespace {
// What the store is told of a player: the name and a score the store only displays.
constexpr uint32_t kPlayerScore = 0;
}  // namespace

bool cSteamPunchthrough::GameServerReady(bool loggedOn) const {
    const StoreGameServer* server = GetGameServer();
    return server && server->IsStarted() && (!loggedOn || server->BLoggedOn());
}

void cSteamPunchthrough::Wait(const RakNet::RakNetGUID& guid, uint64_t storeId) {
    const int32_t timeout = std::max(mNetwork.GetConnectionTimeout(), 0);
    mWaiting[guid] = {storeId, Now() + static_cast<uint64_t>(timeout)};
}

void cSteamPunchthrough::ReceiveOnDedicated(cNetworkClientObject2& client, const uint8_t* ticket, uint32_t length,
                                            const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& address) {
    const NetID& netId = client.GetListing().GetNetID();
    // The store knows its own users only: any other identity has nothing the store could check.
    if (GameServerReady(true) && length != 0 && netId.GetKind() == NetID::STEAM) {
        StoreGameServer* server = GetGameServer();
        // A store peer's pseudo address is on no LAN, whatever its digits say.
        const bool onLan = !IsStorePeerAddress(address) && IsIPOnSameLAN(address.ToString(false));
        const uint32_t ip = onLan ? server->GetPublicIP() : ntohl(address.address);
        uint64_t storeId = netId.GetSteamID();
        if (server->SendUserConnectAndAuthenticate(ip, ticket, length, &storeId)) {
            NET_LOG("[Steam] SendUserConnectAndAuthenticate for '%s'", netId.ToString().c_str());
            Wait(guid, netId.GetSteamID());
            return;
        }
        NET_LOG("[Warning] SendUserConnectAndAuthenticate failed for '%s' (%u)", netId.ToString().c_str(), ip);
    }
    if (mNetwork.GetClanOnly() && !IsSecondary()) {
        NET_LOG("[Steam] Could not authenticate '%s'%s", netId.ToString().c_str(),
                GameServerReady(false) ? "" : " (SteamGameServer_Init failed)");
        mNetwork.CloseConnectionWithReason(guid, ID_GLR_SERVER_IS_CLAN_ONLY, true);
        return;
    }
    mNetwork.OnClientAuthenticated(client, false);
}

cNetworkClientObject2* cSteamPunchthrough::FindAnsweredClient(uint64_t storeId, const char* handler) {
    NetID netId;
    netId.FromSteamID(storeId);
    cNetworkClientObject2* client = storeId ? mNetwork.GetClientObjectByNetID(netId) : nullptr;
    if (!client) {
        NET_LOG("[Error] cSteamPunchthrough::%s - Missing client object", handler);
        return nullptr;
    }
    if (!client->IsAwaitingPlatformAuthentication()) {
        NET_LOG("[Warning] cSteamPunchthrough::%s - Client already authenticated", handler);
        return nullptr;
    }
    // Only the answer the server waits for counts: nothing else may vouch for a connection.
    auto waiting = mWaiting.find(client->GetOwner());
    if (waiting == mWaiting.end() || waiting->second.storeId != storeId) {
        NET_LOG("[Warning] cSteamPunchthrough::%s - No answer expected for '%s'", handler, netId.ToString().c_str());
        return nullptr;
    }
    mWaiting.erase(waiting);
    return client;
}

void cSteamPunchthrough::onAuthenticationApproved(uint64_t storeId, uint64_t ownerId) {
    NET_LOG("[Steam] Authenticated client '%llu'", static_cast<unsigned long long>(storeId));
    cNetworkClientObject2* client = FindAnsweredClient(storeId, "onAuthenticationApproved");
    if (!client) return;
    mVerified[client->GetOwner()] = storeId;
    if (GameServerReady(true) && (mNetwork.GetClanOnly() || mNetwork.GetClanAdmins()) && !IsSecondary()) {
        if (GetGameServer()->RequestUserGroupStatus(storeId, mNetwork.GetClanID().GetSteamID())) {
            Wait(client->GetOwner(), storeId);
            return;
        }
        NET_LOG("[Warning] RequestUserGroupStatus failed");
        if (mNetwork.GetClanOnly()) {
            mNetwork.CloseConnectionWithReason(client->GetOwner(), ID_GLR_SERVER_IS_CLAN_ONLY, true);
            return;
        }
    }
    mNetwork.OnClientAuthenticated(*client, false);
}

void cSteamPunchthrough::onAuthenticationDenied(uint64_t storeId, int32_t reason, const std::string& text) {
    NET_LOG("[Warning] Authentication denied for '%llu': %s (%d)", static_cast<unsigned long long>(storeId),
            text.c_str(), reason);
    cNetworkClientObject2* client = FindAnsweredClient(storeId, "onAuthenticationDenied");
    if (!client) return;
    AdmitDenied(*client);
}

void cSteamPunchthrough::AdmitDenied(cNetworkClientObject2& client) {
    mVerified.erase(client.GetOwner());
    // An open server admits a denied player, unverified: it gets no administrator rights.
    if (!mNetwork.GetClanOnly() || IsSecondary())
        mNetwork.OnClientAuthenticated(client, false);
    else
        mNetwork.CloseConnectionWithReason(client.GetOwner(), ID_GLR_GAME_SESSION_AUTH_FAILED, true);
}

void cSteamPunchthrough::onUserGroupStatus(uint64_t user, uint64_t group, bool member, bool officer) {
    if (IsSecondary()) {
        NET_LOG("[Warning] cSteamPunchthrough::onUserGroupStatus - Ignoring callback on secondary shard");
        return;
    }
    if (group != mNetwork.GetClanID().GetSteamID()) return;
    cNetworkClientObject2* client = FindAnsweredClient(user, "onUserGroupStatus");
    if (!client) return;
    if (!mNetwork.GetClanOnly() || member)
        mNetwork.OnClientAuthenticated(*client, mNetwork.GetClanAdmins() && member && officer);
    else
        mNetwork.CloseConnectionWithReason(client->GetOwner(), ID_GLR_SERVER_IS_CLAN_ONLY, true);
}

void cSteamPunchthrough::Update() {
    if (mSocket) mSocket->SetIncomingSessionCap(static_cast<size_t>(std::max(mNetwork.GetMaxPlayers(), 1)) * 4);
    if (!mDedicated || mWaiting.empty()) return;
    const uint64_t now = Now();
    std::vector<std::pair<RakNet::RakNetGUID, uint64_t>> overdue;
    for (const auto& [guid, waiting] : mWaiting)
        if (now >= waiting.deadline) overdue.emplace_back(guid, waiting.storeId);
    // Without an answer a player would hold its slot for ever: silence counts as a denial, decided
    // once for the connection that waited.
    for (const auto& [guid, storeId] : overdue) {
        mWaiting.erase(guid);
        NET_LOG("[Warning] Authentication denied for '%llu': %s (%d)", static_cast<unsigned long long>(storeId),
                "no answer from the store", 0);
        cNetworkClientObject2* client = mNetwork.GetClientObjectByGUID(guid);
        if (client && client->IsAwaitingPlatformAuthentication()) AdmitDenied(*client);
    }
}

void cSteamPunchthrough::OnClientDisconnected(const cNetworkClientObject2& client) {
    mWaiting.erase(client.GetOwner());
    mVerified.erase(client.GetOwner());
    // The server's own object is no player of the store's, and neither is a client without a store
    // identity (an offline one, or one refused before it introduced itself).
    if (!mDedicated || !GameServerReady(true) || client.GetOwner().g == mNetwork.GetMyGUID()) return;
    const NetID& netId = client.GetListing().GetNetID();
    if (netId.GetKind() != NetID::STEAM || netId.GetSteamID() == 0) return;
    GetGameServer()->SendUserDisconnect(netId.GetSteamID());
    NET_LOG("[Steam] SendUserDisconnect for '%s'", netId.ToString().c_str());
}

void cSteamPunchthrough::UpdateServerDetails() {
    if (!mDedicated || !GameServerReady(true)) {
        mDetailsTold = false;
        return;
    }
    // The listing changes only when the network manager refills it, the players when one comes or
    // goes (a name that changes comes with the next refill): in between the store knows it all.
    const bool refilled = mNetwork.OwnListingRefreshedSince(mDetailsListingMark);
    const uint32_t clients = mNetwork.GetClientObjectsRevision();
    if (mDetailsTold && !refilled && clients == mToldClientsRevision) return;
    mDetailsTold = true;
    mToldClientsRevision = clients;
    StoreGameServer* server = GetGameServer();
    const cServerListing& listing = mNetwork.GetServerListing();
    server->SetMaxPlayerCount(listing.maxconnections);
    server->SetPasswordProtected(listing.password);
    server->SetServerName(listing.name);
    server->SetGameTags(listing.tags);
    server->SetKeyValue("mods_enabled", listing.mods ? "true" : "false");
    server->SetKeyValue("is_pvp", listing.pvp ? "true" : "false");
    server->SetKeyValue("season", listing.season);
    const uint64_t own = mNetwork.GetMyGUID();
    for (const auto& [guid, client] : mNetwork.GetClientObjects()) {
        if (guid.g == own) continue;
        server->BUpdateUserData(client->GetListing().GetNetID().GetSteamID(), client->GetListing().GetName(),
                                kPlayerScore);
    }
}
