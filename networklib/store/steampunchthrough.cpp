// The platform-transport object: what both flavours share, and the client's side (the joining
// client's ticket, the client-hosted server's admission and the group's officer list).
#include "networklib/store/steampunchthrough.h"

#include <arpa/inet.h>

#include <algorithm>

#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/store/p2psessiontable.h"
#include "networklib/store/steamp2psocket.h"
#include "platform/store/storeuser.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"
#include "transport/bitstream.h"
#include "transport/gettime.h"
#include "transport/rakpeer.h"

// The flavour follows the process and the clock is RakNet's until SetDedicated and SetClock
// replace them.
cSteamPunchthrough::cSteamPunchthrough(cNetworkManager& network)
    : mNetwork(network), mDedicated(IsDedicatedServer()), mClock([] { return RakNet::GetTime(); }) {}

// Cancels the officer request because its answer would call into the destroyed object. Only the
// base's detach runs here, not this class's own, which would speak to the store again.
cSteamPunchthrough::~cSteamPunchthrough() {
    mPendingOfficerChecks.clear();
    if (mOfficerListCall != 0)
        if (StoreUserSession* user = GetUser()) user->CancelCall(mOfficerListCall);
    // A game server set by the caller outlives this object; the process's may be gone already.
    if (mListeningTo && (mGameServerSet || StoreGameServer::Process() == mListeningTo))
        mListeningTo->SetAuthListener(nullptr);
    // The socket goes before the transport forgets its owner.
    SteamP2PTransport::DetachFromPeer();
    mSocket.reset();
}

void cSteamPunchthrough::SetDedicated(bool dedicated) { mDedicated = dedicated; }

StoreUserSession* cSteamPunchthrough::GetUser() const {
    // Null also when the process's store user is not a StoreUserSession; GetLocalNetID handles
    // that case separately.
    return mUser ? mUser : dynamic_cast<StoreUserSession*>(GetStoreUser());
}

void cSteamPunchthrough::SetGameServer(StoreGameServer* server) {
    mGameServer = server;
    // Remembered apart from the pointer, so that a null set by the caller means no game server
    // instead of a return to the process's one.
    mGameServerSet = true;
}

// Looks the server up on each call, so one that starts after this object is still found, and
// registers as its listener the first time it is seen. That is why a const method changes
// mListeningTo.
StoreGameServer* cSteamPunchthrough::GetGameServer() const {
    StoreGameServer* server = mGameServerSet ? mGameServer : StoreGameServer::Process();
    // The store's answers about joining users come to the server that asked.
    if (mDedicated && server && server != mListeningTo) {
        auto* self = const_cast<cSteamPunchthrough*>(this);
        server->SetAuthListener(self);
        self->mListeningTo = server;
    }
    return server;
}

bool cSteamPunchthrough::IsSecondary() const {
    return mNetwork.GetShardManager().GetRole() == cShardManager::kSecondary;
}

std::unique_ptr<SteamP2PSocket> cSteamPunchthrough::CreateSocket() { return std::make_unique<SteamP2PSocket>(*this); }

StoreP2PEndpoint* cSteamPunchthrough::GetNetworking() {
    if (mDedicated) {
        StoreGameServer* server = GetGameServer();
        // Peer-to-peer traffic waits until the game server is logged on; until then callers get
        // null and must cope with it.
        return GameServerReady(true) && server->GetNetworking().IsOpen() ? &server->GetNetworking() : nullptr;
    }
    StoreUserSession* user = GetUser();
    return user && user->GetNetworking().IsOpen() ? &user->GetNetworking() : nullptr;
}

// The store's answers are handled from within these calls, so handlers such as OnClientApprove run
// on the thread that calls this.
void cSteamPunchthrough::RunStoreCallbacks() {
    if (mDedicated) {
        if (StoreGameServer* server = GetGameServer()) server->RunCallbacks();
    } else if (StoreUserSession* user = GetUser()) {
        user->RunCallbacks();
    }
}

void cSteamPunchthrough::AttachToPeer(RakNet::RakPeer* peer) {
    SteamP2PTransport::AttachToPeer(peer);
    // Four sessions per player slot: 6 players allow 24. The lower bound of 1 keeps the cap at 4
    // or more and stops a negative limit from turning into a huge size_t.
    if (mSocket) mSocket->SetIncomingSessionCap(static_cast<size_t>(std::max(mNetwork.GetMaxPlayers(), 1)) * 4);
}

RakNet::SystemAddress cSteamPunchthrough::GetSystemAddressForNetID(const NetID& netId) {
    // The server makes sessions only for peers that reach it.
    if (mDedicated) return RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    return SteamP2PTransport::GetSystemAddressForNetID(netId);
}

bool cSteamPunchthrough::SendAuthenticationBlob(const cServerListing& listing, const std::string& host, uint16_t port) {
    RakNet::RakPeer* peer = mNetwork.GetPeer();
    RakNet::BitStream message;
    // The identifier has to be the first byte, as the receiver tells messages apart by it.
    message.Write(static_cast<uint8_t>(ID_GLR_STEAM_AUTHENTICATION_BLOB));
    // Only a dedicated server checks tickets, offline too: a client-hosted one gets the identifier
    // alone.
    if (!mDedicated && listing.dedicated) {
        uint8_t ticket[kTicketBufferSize] = {};
        RakNet::SystemAddress server;
        server.FromStringExplicitPort(host, port);
        // Kept in host byte order, 0 when the text gave no address. DetachFromPeer must end the
        // connection with the same address and port it was started with, hence the members.
        mGameServerAddress = server.IsAssigned() ? ntohl(server.address) : 0;
        mGameServerPort = port;
        StoreUserSession* user = GetUser();
        const int length = user ? user->InitiateGameConnection(ticket, kTicketBufferSize, listing.steamid.GetSteamID(),
                                                               mGameServerAddress, mGameServerPort, false)
                                : 0;
        if (length > 0) {
            NET_LOG("[Steam] Game Connection initiated");
            mGameConnectionInitiated = true;
            // Only the bytes the store filled in are sent, not the whole buffer. When no ticket
            // could be made the message still goes out, as the identifier alone.
            message.WriteAlignedBytes(ticket, static_cast<unsigned>(length));
        } else if (!listing.offline || user) {
            // Offline a client without a store user has nothing to prove, and is admitted as any.
            NET_LOG("[Warning] InitiateGameConnection failed");
        }
    }
    if (!peer || !peer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, listing.guid, false)) {
        NET_LOG("[Error] SendAuthenticationBlob failed");
        return false;
    }
    // Without a ticket the message is the identifier alone: a debug line shows which form went.
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_NETWORK, "SendAuthenticationBlob sent %u byte(s)",
        static_cast<unsigned>(message.GetNumberOfBytesUsed()));
    return true;
}

void cSteamPunchthrough::ReceiveAuthenticationBlob(const uint8_t* ticket, uint32_t length,
                                                   const RakNet::RakNetGUID& guid,
                                                   const RakNet::SystemAddress& address) {
    if (!mNetwork.IsServer() || !mNetwork.IsInNetworkGame()) return;
    cNetworkClientObject2* client = mNetwork.GetClientObjectByGUID(guid);
    if (!client) {
        NET_LOG("[Error] cSteamPunchthrough::ReceiveAuthenticationBlob - Missing client object");
        // Without a client object nobody could be admitted later, so the connection is closed with
        // a reason instead of being left waiting.
        mNetwork.CloseConnectionWithReason(guid, ID_GLR_GAME_SESSION_AUTH_FAILED, true);
        return;
    }
    // Only a user the host admitted, once: a repeat while the store is asked is ignored too.
    if (!client->IsAwaitingPlatformAuthentication() || mWaiting.count(guid)) return;
    const std::string& host = mNetwork.GetServerListing().host;
    // The host's own client needs neither a ticket nor the officer list. The test for an empty
    // host keeps a client with an empty user id from matching a listing that names none.
    if (!host.empty() && client->GetUserId() == host) {
        NET_LOG("[Steam] Authenticated host '%s'", client->GetListing().GetNetID().ToString().c_str());
        // The host's right comes with its user id, as the listing's host, once that is vouched for.
        mNetwork.OnClientAuthenticated(*client, false);
        return;
    }
    if (mDedicated)
        ReceiveOnDedicated(*client, ticket, length, guid, address);
    else
        ReceiveOnClientHosted(*client, guid, address);
}

void cSteamPunchthrough::ReceiveOnClientHosted(cNetworkClientObject2& client, const RakNet::RakNetGUID& guid,
                                               const RakNet::SystemAddress& address) {
    // The ticket is not examined: a client-hosted server has no game server to check it. A
    // connection over the store's networking, though, comes from the store user of its session.
    const NetID& netId = client.GetListing().GetNetID();
    NetID peer;
    // Recorded only if the store address leads to a known session whose peer is the very NetID the
    // client claims. Players on an ordinary address stay unverified but go on to the same
    // admission below.
    if (IsStorePeerAddress(address) && mSocket && mSocket->FindPeer(address, peer) && peer == netId &&
        netId.GetKind() == NetID::STEAM)
        mVerified[guid] = netId.GetSteamID();
    StoreUserSession* user = GetUser();
    // The officer list matters only when the group's officers are to be administrators, and not on
    // a secondary shard. In the other cases the player is admitted at once as no officer.
    if (!mNetwork.GetClanAdmins() || IsSecondary() || !user) {
        mNetwork.OnClientAuthenticated(client, false);
        return;
    }
    // The connection's guid is queued, not the client, because the player may be gone before the
    // answer comes.
    mPendingOfficerChecks.push_back(guid);
    // One answer serves everyone in the queue, as all ask about the same group. If B joins while A
    // waits, A's request is cancelled and the answer to B's settles both.
    if (mOfficerListCall != 0) user->CancelCall(mOfficerListCall);
    mOfficerListCall =
        user->RequestClanOfficerList(mNetwork.GetClanID().GetSteamID(), [this](bool success, bool ioFailure) {
            // Reset first, so that nothing done while the answer is handled tries to cancel a
            // request that is already over.
            mOfficerListCall = 0;
            OnRequestClanOfficerList(success, ioFailure);
        });
}

void cSteamPunchthrough::OnRequestClanOfficerList(bool success, bool ioFailure) {
    std::vector<RakNet::RakNetGUID> waiting;
    // Empties the member before any client is handled: a guid queued during the loop waits for its
    // own answer and cannot disturb the iteration.
    waiting.swap(mPendingOfficerChecks);
    if (IsSecondary()) {
        NET_LOG("[Warning] cSteamPunchthrough::OnRequestClanOfficerList - Ignoring callback on secondary shard");
        return;
    }
    StoreUserSession* user = GetUser();
    const uint64_t group = mNetwork.GetClanID().GetSteamID();
    // A failed request counts as a group without officers, so the waiting players are still
    // admitted, only without that status. It also keeps the loop below from using a null user.
    const int count = user && success && !ioFailure ? user->GetClanOfficerCount(group) : 0;
    for (const RakNet::RakNetGUID& guid : waiting) {
        cNetworkClientObject2* client = mNetwork.GetClientObjectByGUID(guid);
        if (!client) {
            // The player's client object vanished while the store was asked; the others in the
            // queue are still handled.
            mNetwork.CloseConnectionWithReason(guid, ID_GLR_USER_CONNECTION_FAILED, true);
            continue;
        }
        bool officer = false;
        for (int i = 0; i < count && !officer; ++i)
            officer = user->GetClanOfficerByIndex(group, i) == client->GetListing().GetNetID().GetSteamID();
        mNetwork.OnClientAuthenticated(*client, officer);
    }
}

void cSteamPunchthrough::DetachFromPeer() {
    SteamP2PTransport::DetachFromPeer();
    if (mDedicated) {
        // A started game server is enough here: advertising is switched off even if it is not
        // logged on.
        if (GameServerReady(false)) GetGameServer()->SetAdvertiseServerActive(false);
    } else if (mGameConnectionInitiated) {
        // Runs only after InitiateGameConnection succeeded, and the flag reset below keeps a
        // second detach from ending the connection twice.
        if (StoreUserSession* user = GetUser()) user->TerminateGameConnection(mGameServerAddress, mGameServerPort);
        NET_LOG("[Steam] Game Connection terminated (%u|%hu)", mGameServerAddress, mGameServerPort);
        mGameServerAddress = 0;
        mGameServerPort = 0;
        mGameConnectionInitiated = false;
    }
    // An officer request still running is not cancelled here; with the queue empty its answer
    // admits nobody.
    mPendingOfficerChecks.clear();
    mWaiting.clear();
    // Keyed by connection, so an entry must not carry over into the next session.
    mVerified.clear();
    mDetailsTold = false;
}

// Gives a default NetID while the game server is not logged on, or when the client has no store
// user at all.
NetID cSteamPunchthrough::GetLocalNetID() const {
    NetID id;
    if (mDedicated) {
        if (GameServerReady(true)) id.FromSteamID(GetGameServer()->GetSteamID());
        return id;
    }
    StoreUserSession* user = GetUser();
    if (user) {
        id.FromSteamID(user->GetUserId());
    } else if (StoreUser* other = GetStoreUser()) {
        // A store user of another kind has no session to offer, but its id is still good for this.
        id.FromSteamID(other->GetUserId());
    }
    return id;
}

// True only for a dedicated, online server whose game server has not started, and only until
// AdvertiseServer sets mAdvertised.
bool cSteamPunchthrough::ShouldAdvertiseServer() const {
    if (!mDedicated) return false;
    if (GameServerReady(false)) return false;
    return mNetwork.IsOnline() && !mAdvertised;
}

// Compares with the id recorded for this connection, so a client verified under one id does not
// pass with another. A connection without an entry is unverified.
bool cSteamPunchthrough::IsIdentityVerified(const RakNet::RakNetGUID& guid, const NetID& netId) const {
    auto found = mVerified.find(guid);
    return found != mVerified.end() && netId.GetKind() == NetID::STEAM && netId.GetSteamID() == found->second;
}
