// The per-frame work of the network manager and its packet loop: every received message is
// dispatched on its identifier, and at the end of the frame a disconnect reason or a pop-up text
// becomes an event for the scripts.
#include <lua.hpp>

#include <chrono>

#include "networklib/web/accountclient.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/hosting/localsubnets.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/appversion.h"
#include "systemlib/modworkshop.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"
#include "util/event.h"
#include "util/profiler.h"

namespace {

// The steady clock never jumps with the wall clock, so the one-second interval of RunIdlePass
// stays even. The origin is arbitrary: a reading means something only when subtracted from
// another.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A connection that passed the password has this long to introduce itself (0: the default).
uint64_t HandshakeDeadlineMs(int32_t connectionTimeout) {
    // A negative setting falls back to 8000 ms just as zero does, so the cast to unsigned never
    // sees a negative number; 2500 gives 2500.
    return connectionTimeout > 0 ? static_cast<uint64_t>(connectionTimeout) : 8000;
}

// The fallback matters because the result goes to a %s in the log and becomes a std::string as a
// disconnect reason, and neither may be given a null pointer.
const char* IdName(uint8_t id) {
    const char* name = MessageIDToString(id);
    return name ? name : "UNKNOWN";
}

}  // namespace

// The services come first, then whatever needs the peer, and FinishFrame last, so that a reason
// set anywhere in the frame becomes an event in that same frame. The exception is a false result
// from ReceivePackets, which leaves at once and skips FinishFrame too.
void cNetworkManager::Update(double frameSeconds) {
    ProfileScope scope("cNetworkManager::Update", "networklib/NetworkManager", __LINE__);
    // Unpack threads that have finished are collected here, once per update.
    if (ModWorkshopFacade* workshop = GetModWorkshop()) workshop->Update();
    // The store user's callbacks (tickets, join requests, lobbies, friends, cloud changes) end in
    // the scripts: they run here, on the thread of the game update, not with the platform's.
    if (!mDedicated) mPunchthrough.RunStoreCallbacks();
    // Console lines run in the order typed, in the same frame order as the network's messages.
    if (mConsoleInput) mConsoleInput->Drain(mSimulation);
    // What a slow backend has not taken yet.
    mBackend.Flush();
    // The dedicated server joins nothing the platform asks it to.
    if (!mDedicated) ProcessPendingJoin();
    // Presence is cleared only when there is neither a session nor a connection being made, so a
    // join in progress keeps what is shown.
    if (!IsNetworkSessionActive() && !HasPendingConnection()) mRichPresence->Clear();
    // A dedicated server has no store user whose presence could show the server.
    if (!mDedicated && mIsServer && mWorldLoaded) {
        mRichPresence->SetServerOnline(mOnlineMode);
        mRichPresence->SetServerNetID(mPunchthrough.GetLocalNetID());
    }
    mRichPresence->Update();
    mFriendsService->Update();
    mPartyService->Update();
    if (mMasterProcess) mMasterProcess->CheckTerminated();
    if (mSecondProcess) mSecondProcess->CheckTerminated();
    mLobby.Update();
    if (mCloudRequestState == 1) {
        NET_LOG("dead code path to be cleaned up");
        mCloudRequestState = 2;
    }
    if (mPeer) {
        UpdatePendingConnection();
        // The store's overdue answers are decided online or not.
        if (mIsServer) mPunchthrough.Update();
        if (mOnlineMode) {
            UpdateListingBroadcast();
            mBrowser.Update();
        }
        // The peer is tested a second time because the steps above ran after the first test, and
        // RunIdlePass uses mPeer without a test of its own.
        if (mIsServer && mPeer) {
            UpdateOfflinePingResponse(false);
            RunIdlePass();
            // The places that answers and deadlines freed go to those waiting in line.
            StartTokenChecks();
        }
        // False means that a handler has ended or redirected the connection attempt or session, so
        // the steps below, which assume the state from before the loop, must not run on it in this
        // frame.
        if (!ReceivePackets()) return;
        // The counts of peers' lines held back in windows that have passed.
        FlushPeerLog();
        // The silence is judged after the packet loop, so whatever arrived this frame has been
        // taken in first. A reason set here is still picked up by FinishFrame below.
        if (mIsClient) GiveUpOnSilentServer();
        if (mIsServer) {
            DecideDuplicateJoins();
            ProcessClosedConnections();
        }
        // The server's silent disconnect and the destination can become known in either order, so
        // both are awaited here. Moving the state on to kScriptsTold keeps the migration from
        // starting again in the next frame.
        if (mMigrationInfo.mState == cMigrationInfo::kSilentDisconnect && mMigrationInfo.HasDestination()) {
            MigrateToServer();
            mMigrationInfo.mState = cMigrationInfo::kScriptsTold;
        }
    }
    FinishFrame();
}

// Ends the client's session when its host has sent nothing for the whole time-out of the
// connection, without waiting for the peer to report the loss. It gives the same reason as the
// ID_CONNECTION_LOST message, so the scripts see one outcome for both.
void cNetworkManager::GiveUpOnSilentServer() {
    const RakNet::RakNetGUID host = mGameInfo.mHostGUID;
    // During a migration the old server is expected to fall silent, and that must not count as a
    // lost connection. HandlePacket makes the same exception for ID_CONNECTION_LOST.
    if (!host.IsAssigned() || !mPeer || (mMigrationInfo.IsActive() && host == mMigrationInfo.mOldServer)) return;
    const RakNet::TimeMS silence = mPeer->GetTimeSinceLastHeard(host);
    const RakNet::TimeMS limit = mPeer->GetTimeoutTime(mGameInfo.mHostAddress);
    // UINT32_MAX stands for no measured silence and a limit of 0 for no time-out; neither may end
    // the session. With a limit of 10000 ms, a silence of 9999 returns here and one of 10000 goes
    // on to close the connection.
    if (silence == UINT32_MAX || limit == 0 || silence < limit) return;
    NET_LOG("Nothing came from the server for %u ms, the connection's time-out", silence);
    NET_LOG("Connection lost to %s <%s>", mGameInfo.mHostAddress.ToString().c_str(), host.ToString().c_str());
    // The false means no disconnection notice is sent to the host, which has stopped answering
    // anyway.
    mPeer->CloseConnection(host, false);
    GiveReason("ID_CONNECTION_LOST");
}

// Dispatches at most one event for each call. A disconnect goes before a pop-up, whose branch is
// not entered in the same call.
void cNetworkManager::FinishFrame() {
    if (!mDisconnectReason.empty()) {
        // The reason is copied and the members are cleared before anything else runs.
        // ShutdownNetwork and the scripts' handlers then work with empty members: the same
        // disconnect is not reported twice, and a new reason set by a handler is not wiped.
        const std::string reason = mDisconnectReason;
        const std::string details = mDisconnectDetails;
        mDisconnectReason.clear();
        mDisconnectDetails.clear();
        // The network is shut down before the scripts hear of it, so a handler that starts a new
        // connection at once does not have it torn down by this shutdown.
        ShutdownNetwork(true);
        DispatchNetworkDisconnect(reason, details.empty() ? nullptr : details.c_str(), false, true);
    } else if (!mPopupReason.empty()) {
        NET_LOG("PushPopupDialogEvent: \"%s\"", mPopupReason.c_str());
        cEvent event;
        event.type = kEventPopupDialog;
        event.mText = mPopupReason;
        // Cleared before the dispatch, so that a handler may ask for another pop-up without losing
        // it. If there is no dispatcher, the text is dropped rather than kept for a later frame.
        mPopupReason.clear();
        if (cEventDispatcher* dispatcher = mGame ? mGame->GetSecondEventDispatcher() : nullptr) dispatcher->Dispatch(event);
    }
}

// Does the server's housekeeping about once a second: overdue connections, idle players and
// performance figures. A deadline is therefore noticed up to about a second late, so one of 8000
// ms may take effect near 9000 ms.
void cNetworkManager::RunIdlePass() {
    const double now = NowSeconds();
    // With the last pass at 10.0, a frame at 10.4 only samples the frame time and returns, while
    // one at 11.0 does the full pass. The frame time has to be sampled in every frame, the rest
    // does not.
    if (now - mLastIdlePass < 1.0) {
        UpdateFrameTimePerformance();
        return;
    }
    // A link that proved the password but never introduced itself holds a place among those
    // waiting for their introduction, one waiting in line for its token's check a place in the
    // line, and a token check that the account service has not answered a place among the checks:
    // each goes when its deadline passes, the check's once its request had its time.
    const uint64_t nowMs = RakNet::GetTime();
    // The deadline is narrowed to int for TakeOverdue and for the log line further down, which
    // prints the same value that was applied.
    const int deadlineMs = static_cast<int>(HandshakeDeadlineMs(mConnectionTimeout));
    const uint64_t checkMs = TokenCheckDeadlineMs();
    const cPeerGuard::Overdue overdue = mGuard.TakeOverdue(nowMs, deadlineMs, checkMs);
    for (const RakNet::RakNetGUID& guid : overdue.unanswered) {
        // The address is looked up and the log scopes are opened before the check is ended, while
        // the peer still knows the connection; the line written next belongs to that link.
        const RakNet::SystemAddress from = mPeer->GetSystemAddressFromGuid(guid);
        PeerLogScope peerLines(PeerName::Address(from.address));
        NetLinkScope linkLines(mGuard.GetLinkLines(), guid.g);
        NET_LOG("No answer from the account service about %s <%s> within %d ms, closing the connection",
                from.ToString().c_str(), guid.ToString().c_str(), static_cast<int>(checkMs));
        EndTokenCheck(guid, true);
    }
    for (const RakNet::RakNetGUID& guid : overdue.leftBehind) EndTokenCheck(guid, false);
    for (const RakNet::RakNetGUID& guid : overdue.unplaced) {
        const RakNet::SystemAddress from = mPeer->GetSystemAddressFromGuid(guid);
        PeerLogScope peerLines(PeerName::Address(from.address));
        NetLinkScope linkLines(mGuard.GetLinkLines(), guid.g);
        NET_LOG("No token check had a place for %s <%s> within %d ms, closing the connection", from.ToString().c_str(),
                guid.ToString().c_str(), static_cast<int>(cTokenWait::kLineWaitMs));
        // The reason differs from that of a missing handshake below: this client did its part, but
        // the server had no place to check it in time.
        CloseConnectionWithReason(guid, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
    }
    for (const RakNet::RakNetGUID& guid : overdue.unintroduced) {
        const RakNet::SystemAddress from = mPeer->GetSystemAddressFromGuid(guid);
        PeerLogScope peerLines(PeerName::Address(from.address));
        NetLinkScope linkLines(mGuard.GetLinkLines(), guid.g);
        NET_LOG("No handshake from %s <%s> within %d ms, closing the connection", from.ToString().c_str(),
                guid.ToString().c_str(), deadlineMs);
        CloseConnectionWithReason(guid, ID_GLR_USER_CONNECTION_FAILED, true);
    }
    mGuard.Flush(nowMs);
    // The idle players are gathered first and closed after the loop, because closing a connection
    // could remove its entry from mClientObjects while the loop is still walking that map.
    std::vector<RakNet::RakNetGUID> idle;
    for (const auto& [guid, client] : mGameInfo.mClientObjects) {
        // The host's own object is never tested for idleness and is measured by frame time instead
        // of by its connection. For the others, an idle timeout of zero or less, or a LAN-only
        // game, turns the test off. A dedicated server asks IsIdleExemptOnDedicated, while a
        // player's server spares its own local user.
        if (guid == mPeer->GetMyGUID())
            UpdateFrameTimePerformance();
        else if (mIdleTimeout > 0.0f && !mLanOnly &&
                 (mDedicated ? !IsIdleExemptOnDedicated(*client) : client->GetUserId() != GetLocalUserID()) &&
                 client->IsIdle(mIdleTimeout))
            idle.push_back(guid);
        else
            client->UpdatePerformance();
    }
    for (const RakNet::RakNetGUID& guid : idle) CloseConnectionWithReason(guid, ID_GLR_IDLE_TIMEOUT, true);
    // This stores the time read at the start of the pass, so the time the pass itself takes is not
    // added to the interval.
    mLastIdlePass = now;
}

// Does nothing while this machine has no client object of its own, so callers need not check for
// one.
void cNetworkManager::UpdateFrameTimePerformance() {
    if (cNetworkClientObject2* own = GetClientObjectByGUID(RakNet::RakNetGUID(GetMyGUID())))
        own->UpdateFrameTimePerformance();
}

// Turns each queued closing into a disconnection notice handed to the peer, so that it ends in the
// same case of HandlePacket as a goodbye from the network. Since this runs after the packet loop,
// the client object goes when the next frame's loop receives the notice.
void cNetworkManager::ProcessClosedConnections() {
    while (!mClosedConnections.empty() && mPeer) {
        const RakNet::RakNetGUID guid = mClosedConnections.front();
        // Removed before the guid is examined, so an unassigned one is dropped and the loop still
        // moves on.
        mClosedConnections.pop_front();
        if (!guid.IsAssigned()) continue;
        RakNet::Packet* notice = mPeer->AllocatePacket(1);
        notice->data[0] = RakNet::ID_DISCONNECTION_NOTIFICATION;
        notice->guid = guid;
        notice->systemAddress = mPeer->GetSystemAddressFromGuid(guid);
        // False puts the notice at the tail of the queue, behind packets already waiting there.
        mPeer->PushBackPacket(notice, false);
    }
}

// Records a reason without details. On a server it does nothing, so cases that both sides can
// reach, such as ID_ALREADY_CONNECTED, may call it without testing the side first.
void cNetworkManager::GiveReason(const std::string& reason) {
    if (mIsClient) SetDisconnectReason(reason, nullptr);
}

// Handles packets until the peer has no more, and returns true then or when the peer is gone. A
// handler's false stops the loop at once, with later packets left unhandled. The condition looks
// at mPeer again each turn because the last handler may have removed it.
bool cNetworkManager::ReceivePackets() {
    while (mPeer) {
        // The flag is set just while Receive is on the stack. A session that ends in that time
        // leaves its peer in mRetiredPeer, so the object whose method is still running stays alive
        // until it returns.
        mReceiving = true;
        RakNet::Packet* packet = mPeer->Receive();
        mReceiving = false;
        if (mRetiredPeer) {
            // The session ended inside Receive: what it still handed out belongs to that session.
            mRetiredPeer->DeallocatePacket(packet);
            // The packet has gone back to the peer that allocated it, so that peer can now be
            // freed. The next turn looks at mPeer, which may be empty or belong to a new session.
            mRetiredPeer.reset();
            continue;
        }
        if (!packet) break;
        uint8_t id = 0;
        // The result is acted on further down, after the packet has been given back to the peer,
        // so a message without a readable identifier is dropped without leaking it.
        const bool identified = RakNet::GetMessageIdentifier(packet->data, packet->length, id);
        // A handler may end the session and the peer with it: it works on a copy.
        mReceived.address = packet->systemAddress;
        mReceived.guid = packet->guid;
        // A timestamped message carries its real identifier after the time, so its payload starts
        // one byte past that; for the others it starts at byte 1. The length is tested first
        // because an empty packet has no byte to look at.
        mReceived.payloadOffset = packet->length > 0 && packet->data[0] == RakNet::ID_TIMESTAMP
                                      ? RakNet::kTimestampedIdentifierOffset + 1
                                      : 1;
        mReceived.notice = packet->wasGeneratedLocally || packet->closedConnection;
        // The handlers read this one buffer, and the next message overwrites it. A pointer into it
        // must not be kept beyond the handling of the current message.
        mReceived.data.assign(packet->data, packet->data + packet->length);
        mPeer->DeallocatePacket(packet);
        if (!identified) continue;
        // A client listens to its host alone (and to the pongs of servers it pings).
        if (mIsClient && mGameInfo.mHostGUID.IsAssigned() && mReceived.guid != mGameInfo.mHostGUID &&
            id != RakNet::ID_UNCONNECTED_PONG)
            continue;
        // What the sender's side may not send never reaches a handler.
        if (!mGuard.Admits(id, mIsServer, mReceived.notice, mReceived.guid)) continue;
        // Pings and pongs outside a connection are logged by address and get no link lines, even
        // when the sender's guid is also that of a player.
        const bool unconnected = id == RakNet::ID_UNCONNECTED_PING || id == RakNet::ID_UNCONNECTED_PING_OPEN_CONNECTIONS ||
                                 id == RakNet::ID_UNCONNECTED_PONG;
        // The name is settled before the handler runs and holds until the end of this turn. A
        // message that removes the client object is thus still logged under the player's identity
        // to its last line.
        PeerLogScope peerLines(GetPeerLogName(mReceived.guid, mReceived.address, unconnected));
        NetLinkScope linkLines(mIsServer && !unconnected ? mGuard.GetLinkLines() : nullptr, mReceived.guid.g);
        if (!HandlePacket(id)) return false;
    }
    return true;
}

PeerName cNetworkManager::GetPeerLogName(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from,
                                         bool unconnected) const {
    // A client waiting for its token's check has introduced itself, without a client object yet.
    const bool introduced =
        !unconnected && (mIsServer ? mGameInfo.mClientObjects.count(guid) != 0 || mGuard.IsAwaitingToken(guid)
                                   : mGameInfo.mHostGUID.IsAssigned() && guid == mGameInfo.mHostGUID);
    return introduced ? PeerName::Identity(guid.g) : PeerName::Address(from.address);
}

// Wraps the copied message as a packet for handlers that expect one. The data pointer borrows
// mReceived's buffer: the packet must not go to DeallocatePacket and is valid only until the next
// message is copied in. A packet that closed its connection also shows here as generated locally,
// since both were merged into one flag.
RakNet::Packet cNetworkManager::ReceivedPacket() {
    RakNet::Packet packet;
    packet.systemAddress = mReceived.address;
    packet.guid = mReceived.guid;
    packet.data = mReceived.data.data();
    packet.length = static_cast<uint32_t>(mReceived.data.size());
    packet.bitSize = static_cast<RakNet::BitSize_t>(mReceived.data.size() * 8);
    packet.wasGeneratedLocally = mReceived.notice;
    return packet;
}

RakNet::BitStream cNetworkManager::ReceivedPayload() const {
    // The offset is held to the size so that the subtraction below cannot wrap. With 3 bytes and
    // an offset of 10, the view starts at the end and holds 0 bits, so reads fail; with 12 bytes
    // and an offset of 1 it holds 88 bits.
    const size_t offset = std::min(mReceived.payloadOffset, mReceived.data.size());
    return RakNet::BitStream::ReadOnlyView(mReceived.data.data() + offset,
                                           static_cast<RakNet::BitSize_t>(mReceived.data.size() - offset) * 8);
}

// Returns false only through the handlers for the pong, the server info and the replica manager's
// ready message. Cases that merely record a disconnect reason return true, because the frame has
// to go on to FinishFrame for the scripts to hear of it.
bool cNetworkManager::HandlePacket(uint8_t id) {
    // The sender as the log names it ("address <guid>"), formatted only for the lines that use it.
    const auto from = [this] { return mReceived.address.ToString() + " <" + mReceived.guid.ToString() + ">"; };
    if (IsDisconnectReasonId(id)) {
        if (mIsClient && id == RakNet::ID_IP_RECENTLY_CONNECTED) {
            // The host refused this address, not the password given.
            SetDisconnectReason(IdName(id), "Too many wrong passwords from this address: throttled for up to a minute");
        } else if (mIsClient) {
            // Empty details are passed on as null, the way a reason without details is given
            // elsewhere.
            const std::string details = IntroductionWaitDetails(id);
            SetDisconnectReason(IdName(id), details.empty() ? nullptr : details.c_str());
        } else if (mIsServer) {
            // The guard learns at once that the connection is gone, but the client object stays
            // until the notice made by ProcessClosedConnections comes round through
            // ID_DISCONNECTION_NOTIFICATION.
            mGuard.OnGone(mReceived.guid);
            mClosedConnections.push_back(mReceived.guid);
        }
        return true;
    }
    switch (id) {
        case RakNet::ID_UNCONNECTED_PING:
            // This case only counts the ping; no reply is sent from here. The plain ping counts
            // just for an offline-mode server in a network game, the open-connections ping below
            // without that condition.
            if (mIsServer && !mOnlineMode && mInNetworkGame)
                mGuard.CountPing(mReceived.address, mLANDebugging, RakNet::GetTime());
            break;
        case RakNet::ID_UNCONNECTED_PING_OPEN_CONNECTIONS:
            mGuard.CountPing(mReceived.address, mLANDebugging, RakNet::GetTime());
            break;
        case RakNet::ID_CONNECTION_REQUEST_ACCEPTED:
            NET_LOG("Connection accepted to %s", from().c_str());
            if (mIsClient) {
                NET_LOG("Network external address discovered: %s",
                        mPeer->GetExternalID(mReceived.address).ToString().c_str());
                // Once the host's guid is set, ReceivePackets drops messages from anyone else
                // except pongs, and GiveUpOnSilentServer starts to watch this connection.
                mGameInfo.mHostGUID = mReceived.guid;
                mGameInfo.mHostAddress = mReceived.address;
                PerformClientHandshaking();
                // The new host has accepted, so the migration is over, and with it the exceptions
                // made for the old server's silence or loss.
                if (mMigrationInfo.IsActive()) ClearMigrationInfo();
            }
            break;
        case RakNet::ID_CONNECTION_ATTEMPT_FAILED:
            if (mIsClient) {
                GiveReason("ID_CONNECTION_ATTEMPT_FAILED");
                NET_LOG("Disconnect reason: ID_CONNECTION_ATTEMPT_FAILED from network layer");
            }
            break;
        case RakNet::ID_ALREADY_CONNECTED:
            NET_LOG("ID_ALREADY_CONNECTED with %s", from().c_str());
            GiveReason("ID_ALREADY_CONNECTED");
            break;
        case RakNet::ID_NEW_INCOMING_CONNECTION: {
            if (!mIsServer) break;
            // From here the connection's lines are its own, until it is a player or ends.
            const RakNet::RakNetGUID waited = mGuard.OnConnected(mReceived.guid, mReceived.address, RakNet::GetTime());
            NET_LOG("New incoming connection %s", from().c_str());
            // OnConnected can hand back a waiting connection that has to go as this one arrives;
            // an unassigned guid means there is none.
            if (waited.IsAssigned()) CloseConnectionWithReason(waited, ID_GLR_USER_CONNECTION_FAILED, true);
            break;
        }
        case RakNet::ID_NO_FREE_INCOMING_CONNECTIONS:
            NET_LOG("No free incoming connections to %s", from().c_str());
            if (mIsClient && mConnectionState != kInGame && mReceived.address != mGameInfo.mConnectAddress)
                GiveReason("ID_NO_FREE_INCOMING_CONNECTIONS");
            break;
        case RakNet::ID_DISCONNECTION_NOTIFICATION:
            if (mIsClient) {
                GiveReason("ID_DISCONNECTION_NOTIFICATION");
            } else if (mIsServer) {
                // A goodbye and a lost connection take the same steps in the same order and differ
                // in the flag to DestroyClientObject: true for a goodbye, false for a loss.
                // Closings queued by this server's own loop arrive here too.
                mGuard.OnGone(mReceived.guid);
                DestroyClientObject(mReceived.guid, true);
                mGuard.OnEnded(mReceived.guid, RakNet::GetTime());
            }
            break;
        case RakNet::ID_CONNECTION_LOST:
            NET_LOG("Connection lost to %s", from().c_str());
            if (mIsClient) {
                if (!(mMigrationInfo.IsActive() && mReceived.guid == mMigrationInfo.mOldServer))
                    GiveReason("ID_CONNECTION_LOST");
            } else if (mIsServer) {
                mGuard.OnGone(mReceived.guid);
                DestroyClientObject(mReceived.guid, false);
                mGuard.OnEnded(mReceived.guid, RakNet::GetTime());
            }
            break;
        case RakNet::ID_UNCONNECTED_PONG:
            return HandleUnconnectedPong();
        case RakNet::ID_REMOTE_DISCONNECTION_NOTIFICATION:
        case RakNet::ID_REMOTE_CONNECTION_LOST:
        case RakNet::ID_REMOTE_NEW_INCOMING_CONNECTION:
            NET_LOG("%s", IdName(id));
            break;
        case RakNet::ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE:
            if (!mIsClient) break;
            // By the time the download is complete, the client's own object must have come with
            // it. Without one the client has no place in the game, so the join fails here instead
            // of going on to the server's mods.
            if (mPeer->GetMyGUID().IsAssigned() && GetClientObjectByGUID(mPeer->GetMyGUID())) {
                NET_LOG("Done Downloading Client Object Data");
                RequestServerMods();
            } else {
                NET_LOG("Done Downloading with no local Client Object");
                GiveReason("ID_GLR_USER_CONNECTION_FAILED");
            }
            break;
        case ID_GLR_HANDSHAKE_SERVER_INFO:
            if (mIsClient) return HandleServerInfo();
            NET_LOG("[Warning] Received ID_GLR_HANDSHAKE_SERVER_INFO packet, but IsClient check failed");
            break;
        case ID_GLR_UPDATE_CONNECTED_SERVER_LISTING:
            // Only the host describes the game: a server takes no listing from its clients.
            if (mIsClient) HandleConnectedListingUpdate();
            break;
        case ID_GLR_HANDSHAKE_CLIENT_INFO:
            if (mIsServer)
                HandleClientInfo();
            else
                NET_LOG("[Warning] Received ID_GLR_HANDSHAKE_CLIENT_INFO packet, but IsServer check failed");
            break;
        case ID_GLR_HANDSHAKE_CLIENT_INVENTORY:
            if (mIsServer)
                HandleClientInventory();
            else
                NET_LOG("[Warning] Received ID_GLR_HANDSHAKE_CLIENT_INVENTORY packet, but IsServer check failed");
            break;
        case ID_GLR_HANDSHAKE_REQUEST_INVENTORY:
            PerformClientInventoryHandshaking();
            break;
        case ID_GLR_LOADING_STATE_CHANGE:
            if (mIsClient) HandleLoadingStateChange();
            break;
        case ID_GLR_CLIENT_READY:
            if (mIsServer) HandleClientReady();
            break;
        case ID_GLR_STEAM_AUTHENTICATION_BLOB: {
            const uint8_t* ticket = mReceived.data.data() + mReceived.payloadOffset;
            // The ticket has no length field of its own: it is whatever follows the identifier. A
            // message of 101 bytes with an offset of 1 carries a ticket of 100.
            const uint32_t length = static_cast<uint32_t>(mReceived.data.size() - mReceived.payloadOffset);
            mPunchthrough.ReceiveAuthenticationBlob(ticket, length, mReceived.guid, mReceived.address);
            break;
        }
        case ID_GLR_REPLICA_MGR_READY:
            if (mIsClient) return HandleReplicaManagerReady();
            break;
        case ID_GLR_SHARD_SILENT_DISCONNECT:
            if (!mIsClient) break;
            NET_LOG("Received ID_GLR_SHARD_SILENT_DISCONNECT");
            // Only a migration that was requested moves forward; otherwise the message is logged
            // and nothing else. The sender is kept as the old server so that its later silence or
            // loss is not taken for a failure, and Update starts the move once a destination is
            // known.
            if (mMigrationInfo.mState == cMigrationInfo::kRequested) {
                mMigrationInfo.mState = cMigrationInfo::kSilentDisconnect;
                mMigrationInfo.mOldServer = mReceived.guid;
            }
            break;
        case ID_GLR_HANDSHAKE_SERVER_NOT_READY:
            if (mIsClient) {
                NET_LOG("Server has requested to resend handshake");
                // The retry is a single identifier byte without payload. The server answers it by
                // sending its listing as ID_GLR_HANDSHAKE_SERVER_INFO, which takes the client back
                // into HandleServerInfo.
                const unsigned char retry = ID_GLR_HANDSHAKE_CLIENT_RETRY;
                if (!mPeer->Send(reinterpret_cast<const char*>(&retry), 1, RakNet::HIGH_PRIORITY,
                                 RakNet::RELIABLE_ORDERED, 0, mGameInfo.mHostGUID, false)) {
                    NET_LOG("Failed to resend handshaking");
                    SetDisconnectReason("VERSION_HANDSHAKE_FAILED", "Failed to resend handshake");
                }
            }
            break;
        case ID_GLR_HANDSHAKE_CLIENT_RETRY:
            if (mIsServer) SendHandShakeServerListing(mReceived.address, false, ID_GLR_HANDSHAKE_SERVER_INFO);
            break;
        case ID_GLR_SHARD_PACKET:
            // The host's word to this player about the worlds of its cluster.
            if (mIsClient) mShardManager.HandleLanMigrationInfo(ReceivedPacket());
            break;
        case ID_GLR_VOICE_PACKET:
            mVoiceChat.OnVoicePacket(ReceivedPacket());
            break;
        case ID_GLR_APPEND_CLIENT_INVENTORY:
            HandleAppendClientInventory();
            break;
        case ID_GLR_NOTIFY_INVENTORY_APPENDED:
            if (mIsClient) {
                RakNet::BitStream payload = ReceivedPayload();
                const bool success = cInventoryManager::ReadInventoryAppendedResult(payload);
                if (cInventoryManager* inventory = GetInventoryManager())
                    inventory->OnInventoryAppendedNotified(success);
            } else {
                NET_LOG("[Warning] Received ID_GLR_NOTIFY_INVENTORY_APPENDED packet, but IsClient check failed");
            }
            break;
        default:
            // The replica manager's frames reach it before this loop; anything else is no message
            // of this game.
            break;
    }
    return true;
}

// What a pong means depends on the connection state: a ping figure for the browser when idle, a
// found server during a LAN search, or the answer that lets a pending connection go on. Once a
// pong from the expected source has been taken, every path returns false, because the connection
// has moved on or been dropped.
bool cNetworkManager::HandleUnconnectedPong() {
    RakNet::BitStream pong = ReceivedPayload();
    uint64_t stamp = 0;
    if (!pong.Read(stamp)) return true;
    // The pong carries back the time written into the ping: a stamp of 5000 read at 5040 gives 40
    // ms. The difference is signed so that a stamp later than the present comes out negative and
    // becomes 0 instead of a huge number.
    const int64_t elapsed = static_cast<int64_t>(RakNet::GetTime() - stamp);
    const int32_t ping = elapsed > 0 ? static_cast<int32_t>(std::min<int64_t>(elapsed, INT32_MAX)) : 0;
    const std::string address = mReceived.address.ToString(false);
    const uint16_t port = mReceived.address.GetPort();
    switch (mConnectionState) {
        case kIdle:
            mBrowser.UpdateLANPings(mReceived.guid, ping);
            return true;
        case kConnectPings:
            break;
        case kLANSearch:
        case kLANSearchOffline:
            return HandleLANPong(pong, address, port, ping);
        default:
            return true;
    }
    // A pong from elsewhere is no failure; the attempt keeps waiting for the right server.
    if (!mPendingConnection.IsExpectedPongSource(address, port)) {
        NET_LOG("[Connect] Ping response from unexpected peer");
        return true;
    }
    NET_LOG("[Connect] Ping response from %s|%hu", address.c_str(), port);
    if (!mPendingConnection.ReceivePong(pong, address, port, mReceived.guid)) {
        NET_LOG("[Connect] Couldn't deserialize ping response.");
        mPendingConnection.Reset(true);
        // The event is pushed directly instead of through SetDisconnectReason, since the false
        // returned next makes Update skip FinishFrame.
        PushNetworkDisconnectEvent("VERSION_HANDSHAKE_FAILED", true, false, nullptr);
        return false;
    }
    // Changed before the joining starts, so a second pong from the same server falls into the
    // default case above and cannot start a second join.
    mConnectionState = kConnecting;
    const cServerListing& listing = mPendingConnection.GetListing();
    // An offline server needs no account. An online one does, so a user who is not logged in gets
    // the authentication dialog instead of a join.
    if (listing.offline || GetAccountClient().IsLoggedIn()) {
        // One flag says offline and the other online, so equal values mean that the modes
        // disagree. An offline listing (true) with this client online (true) needs the switch;
        // with the client offline (false) it can be joined as it is.
        if (listing.offline == mOnlineMode) {
            NET_LOG("[Connect] Switching to %s mode", listing.offline ? "offline" : "online");
            // Taken before the shutdown and the reset, because listing is a reference into
            // mPendingConnection and may not hold the same value afterwards.
            const bool online = !listing.offline;
            ShutdownNetwork(false);
            SetOnlineMode(online);
            mPendingConnection.Reset(false);
        } else {
            NET_LOG("[Connect] Joining server from ping response%s...",
                    mPendingConnection.IsSilent() ? " (silent)" : "");
            if (mPendingConnection.IsSilent()) {
                UpdatePendingConnection();
            } else {
                // Marked as awaiting the response before the call, so that an answer given during
                // CallJoinServer already finds the connection waiting for it. The listing is
                // passed as a copy, which a reset of the pending connection during the call cannot
                // change.
                mPendingConnection.SetAwaitingJoinResponse();
                cServerListing copy = listing;
                CallJoinServer(copy, mPendingConnection.GetPassword());
            }
        }
    } else {
        NET_LOG("[Connect] Server is online...Showing authentication dialog...");
        ShutdownNetwork(false);
        mPendingConnection.Reset(false);
        ForceAuthenticationDialog();
    }
    return false;
}

// The old tick rate and lobby are saved first because the deserializing overwrites the listing in
// place. Comparing them afterwards means that an update with unchanged values restarts nothing.
void cNetworkManager::HandleConnectedListingUpdate() {
    const int32_t tick = mGameInfo.mListing.tick;
    const uint64_t lobby = mGameInfo.mListing.steamroom;
    if (!DeserializeHandShakeServerListing()) return;
    if (mGameInfo.mListing.tick != tick) SetTickRate(mGameInfo.mListing.tick);
    const uint64_t newLobby = mGameInfo.mListing.steamroom;
    // A lobby of 0 names none to move to, so the client then stays where it is. Otherwise it
    // leaves the old lobby before it joins the new one.
    if (mIsClient && newLobby != lobby && newLobby != 0) {
        NET_LOG("[Warning] Migrating client to new steam lobby");
        mPunchthrough.LeaveServerLobby();
        mPunchthrough.JoinServerLobby(newLobby, mGameInfo.mListing);
    }
}

// Checks the server in the order listing, platform, version, and sends its authentication only
// when those let it pass. A listing that cannot be read returns true because its reason waits for
// FinishFrame; the later refusals push their event themselves and return false.
bool cNetworkManager::HandleServerInfo() {
    if (mConnectionState != kClientInfoSent) {
        // A LAN answer: the round trip of the connection measures it.
        const int32_t ping = mPeer->GetLastPing(mReceived.guid);
        mBrowser.UpdateLANPings(mReceived.guid, ping > 0 ? ping : 0);
        return true;
    }
    mIntroducedStamp = 0;
    if (!DeserializeHandShakeServerListing()) {
        NET_LOG("!!!!  Warning  !!!!");
        NET_LOG("Handshaking failed");
        GiveReason("VERSION_HANDSHAKE_FAILED");
        return true;
    }
    const cServerListing& listing = mGameInfo.mListing;
    SetTickRate(listing.tick);
    const int32_t version = AppVersion::GetVersionNumber();
    // A client whose own version number is negative is let through with a warning, here for the
    // platform and below for the version. Any other client is refused on a mismatch.
    if (mPlatform.IsCompatiblePlatform(listing.platform)) {
        NET_LOG("Platform: %u", mPlatform.GetPlatformId());
    } else if (version >= 0) {
        NET_LOG("!!!! Error !!!!");
        NET_LOG("Platform Mismatch: Server: %u Client: %u", listing.platform, mPlatform.GetPlatformId());
        PushNetworkDisconnectEvent("PLATFORM_MISMATCH", true, false, nullptr);
        return false;
    } else {
        NET_LOG("!!! Warning !!!");
        NET_LOG("Platform Mismatch: Server: %u Client: %u", listing.platform, mPlatform.GetPlatformId());
    }
    if (listing.v == version) {
        NET_LOG("Version: %i", version);
    } else if (version < 0) {
        NET_LOG("!!!! Warning !!!!");
        NET_LOG("Version Mismatch: Server: %i Client: %i", listing.v, version);
    } else {
        NET_LOG("!!!! Error !!!!");
        NET_LOG("Version Mismatch: Server: %i Client: %i", listing.v, version);
        // The reason names the side that is behind: a server at 100 with a client at 120 is an old
        // server, a server at 130 makes it an old client.
        PushNetworkDisconnectEvent(listing.v < version ? "VERSION_MISMATCH_OLD_SERVER" : "VERSION_MISMATCH_OLD_CLIENT",
                                   true, false, nullptr);
        return false;
    }
    std::string host;
    uint16_t port = 0;
    mPendingConnection.GetConnectAddress(true, true, host, port);
    if (!mPunchthrough.SendAuthenticationBlob(listing, host, port)) {
        PushNetworkDisconnectEvent("ID_GLR_USER_CONNECTION_FAILED", true, false, nullptr);
        return false;
    }
    return true;
}

// Turns an admitted user into a joined player. A missing object and one not yet authenticated are
// treated alike: the connection is closed, with the same log line for both.
void cNetworkManager::HandleClientReady() {
    cNetworkClientObject2* client = GetClientObjectByGUID(mReceived.guid);
    // Ready counts only for a user the host has admitted all the way.
    if (!client || !client->IsAuthenticated()) {
        NET_LOG("[ID_GLR_CLIENT_READY] no client object present, closing client connection");
        CloseConnectionWithReason(mReceived.guid, ID_GLR_USER_CONNECTION_FAILED, true);
        return;
    }
    // A user ready again after the world reloaded has joined already.
    const bool announced = client->IsJoined();
    // The joined state had to be read before this call, which sets it; read afterwards, every
    // player would look announced and no join would be shown.
    client->MarkReadyAndJoined();
    // A late joiner sees the world paused as it is.
    SendServerPausedTo(mReceived.guid);
    SendAutopausedTo(mReceived.guid);
    if (!announced)
        SendJoinAnnouncement(client->GetListing().GetName(), client->GetListing().GetColour(), mReceived.guid);
}

void cNetworkManager::HandleAppendClientInventory() {
    if (!mIsServer) {
        NET_LOG("[Warning] Received ID_GLR_APPEND_CLIENT_INVENTORY packet, but IsServer check failed");
        return;
    }
    // The user whose inventory grows is taken from the sender's client object, not from the
    // message, so a client can append only to its own inventory.
    const cNetworkClientObject2* client = GetClientObjectByGUID(mReceived.guid);
    if (!client) {
        NET_LOG("[Warning] Missing Network Client Object for ID_GLR_APPEND_CLIENT_INVENTORY");
        return;
    }
    // Items are appended to a player's inventory: a user who has not joined has none to add to,
    // and each message would be a request to the item service.
    if (!client->IsReady()) {
        NET_LOG("[Warning] Ignoring ID_GLR_APPEND_CLIENT_INVENTORY of a client that has not joined");
        return;
    }
    RakNet::BitStream payload = ReceivedPayload();
    if (cInventoryManager* inventory = GetInventoryManager())
        inventory->DeserializeAppendItems(client->GetUserId(), payload);
}

void cNetworkManager::HandleLoadingStateChange() {
    RakNet::BitStream payload = ReceivedPayload();
    uint8_t state = 0;
    RakNet::RakString text;
    if (!payload.Read(state) || !text.Deserialize(payload)) return;
    // The stream is passed along after the state and the text have been read, so the receiver can
    // go on reading whatever follows them. A message too short for those two is dropped above.
    NotifyLoadingState(state, text.Str(), &payload);
}

bool cNetworkManager::HandleReplicaManagerReady() {
    mMaxPlayers = mGameInfo.mListing.maxconnections;
    // When the session is refused, FinishFrame has to be called here: the false returned makes
    // Update leave before its own call, and the recorded reason would otherwise wait for a later
    // frame.
    if (!BeginSession(mGameInfo.mListing.session)) {
        // A refused session identifier ends the session now: nothing more of this host is handled.
        FinishFrame();
        return false;
    }
    // The host joins the replica manager only after the session has begun, since its objects start
    // to arrive from here on. The end of that download comes back as
    // ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE, where the client looks for its own object.
    mReplicaManager->PushConnection(mReceived.address, mReceived.guid);
    mConnectionState = kInGame;
    return true;
}
