// A client joining a server: every way a join starts, the attempt that pings the server, asks
// the scripts and opens the connection, and the move between the worlds of a cluster. Every
// failure becomes the pending disconnect reason that the update turns into an event.
#include <lua.hpp>

#include <cstdlib>
#include <sstream>

#include "networklib/web/accountclient.h"
#include "networklib/hosting/localsubnets.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/logtext.h"
#include "systemlib/timer.h"
#include "transport/rakpeer.h"

namespace {
// The connection string as a log line may show it: the password's value hidden.
std::string RedactPassword(const std::vector<std::string>& tokens) {
    // A token is masked by its predecessor alone, the same pairing OnRichPresenceJoinRequested
    // parses with: "+connect host +password abc" becomes "+connect host +password *****".
    std::string text;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += i > 0 && tokens[i - 1] == "+password" ? "*****" : tokens[i];
    }
    return text;
}
}  // namespace

// Only records the failure and drops the attempt, together with an active migration. The reset
// also clears what GetListing and GetDirectAddress refer to, so callers holding such references
// must return straight after. A later call overwrites an earlier reason, and null details are
// stored as an empty string.
void cNetworkManager::SetDisconnectReason(const std::string& reason, const char* details) {
    mPendingConnection.Reset(true);
    if (mMigrationInfo.IsActive()) ClearMigrationInfo();
    mDisconnectReason = reason;
    mDisconnectDetails = details ? details : "";
}

void cNetworkManager::FailPendingConnection(const std::string& reason, const char* details) {
    NET_LOG("[Connect] Pending connection failed: %s", reason.c_str());
    SetDisconnectReason(reason, details);
}

// Gives up without touching mDisconnectReason, so dropping an attempt this way is not reported as
// a failure.
void cNetworkManager::CancelPendingConnection() {
    mConnecting = false;
    mPendingConnection.Reset(true);
}

// Opens nothing itself: it stores the target, and ProcessPendingJoin starts the attempt once the
// current game and the account allow it.
void cNetworkManager::OnDirectJoinRequested(const std::string& address, const std::string& password, const NetID& netId,
                                            const std::string& rowId, const std::string& region) {
    NET_LOG("[Connect] OnDirectJoinRequested( '%s', '%s', '%s' )", address.c_str(), password.empty() ? "-" : "*****",
            netId.ToString().c_str());
    // The earlier attempt is dropped before the new input is checked, so even a call rejected
    // below ends it. Clearing mConnecting lets ProcessPendingJoin ask to leave the current game
    // again for the new target.
    mConnecting = false;
    mPendingConnection.Reset(true);
    uint16_t port = kDefaultServerPort;
    std::string host = address;
    // "host:1234" gives host and port 1234, while "host" and "host:" both keep kDefaultServerPort.
    if (const size_t colon = address.find(':'); colon != std::string::npos) {
        host = address.substr(0, colon);
        const std::string portText = address.substr(colon + 1);
        if (!portText.empty()) port = static_cast<uint16_t>(std::atoi(portText.c_str()));
    }
    // Either a host or a net id is enough to name a server; only a request with neither is
    // dropped.
    if (host.empty() && netId.IsEmpty()) {
        NET_LOG("[Connect] [Warning] Invalid OnDirectJoinRequested call made");
        return;
    }
    // The region is passed on only along with a row id; without a row id it is ignored.
    if (!rowId.empty())
        mPendingConnection.SetTargetWithRow(false, host, port, RakNet::UNASSIGNED_RAKNET_GUID, password, netId, rowId,
                                            region);
    else
        mPendingConnection.SetTarget(false, host, port, RakNet::UNASSIGNED_RAKNET_GUID, password, netId);
}

// Splits on whitespace and reads key and value pairs in any order. A repeated key keeps its last
// value, unknown tokens are skipped, and a key at the very end has no value and is ignored.
void cNetworkManager::OnRichPresenceJoinRequested(const std::string& connection) {
    std::vector<std::string> tokens;
    std::istringstream split(connection);
    for (std::string token; split >> token;) tokens.push_back(token);
    std::string address, password, rowId;
    NetID netId;
    // Every token is looked at as a key, values included; a key takes the next token as its value.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string& key = tokens[i];
        const std::string& value = tokens[i + 1];
        if (key == "+password") {
            password = value;
        } else if (key == "+connect_netid" || key == "+connect_steamid") {
            // An undecodable net id is only logged, because an address in the same string can
            // still carry the join.
            if (!netId.FromString(value.c_str(), value.size()))
                NET_LOG("[Connect] OnRichPresenceJoinRequested: Could not decode net id");
        } else if (key == "+connect") {
            address = value;
        } else if (key == "+connect_rowid") {
            rowId = value;
        }
    }
    if (address.empty() && netId.IsEmpty()) {
        NET_LOG("OnRichPresenceJoinRequested: Failed to parse connection string: '%s'", RedactPassword(tokens).c_str());
        return;
    }
    OnDirectJoinRequested(address, password, netId, rowId, std::string());
}

// Starts at once instead of waiting for ProcessPendingJoin, so none of the checks made there
// apply. The target is either an address with a port or an assigned guid, whose listing
// InternalInitClient looks up in the browser.
bool cNetworkManager::InitClientConnection(bool silent, const std::string& address, uint16_t port,
                                           const RakNet::RakNetGUID& guid, const std::string& password,
                                           const NetID& netId) {
    const char* prefix = silent ? "(S) " : "";
    if (!guid.IsAssigned())
        NET_LOG("[Connect] Init client connection to %s%s|%hu", prefix, address.c_str(), port);
    else
        NET_LOG("[Connect] Init client connection to %s<%s>", prefix, guid.ToString().c_str());
    mPendingConnection.SetTarget(silent, address, port, guid, password, netId);
    return InternalInitClient();
}

// Meant to be called repeatedly. A return that leaves the state at kRequested means "not yet", and
// a later call tries again; the other paths refuse the request, record a failure or start the
// attempt.
void cNetworkManager::ProcessPendingJoin() {
    if (mPendingConnection.GetState() != PendingConnection::kRequested) return;
    const auto refuseCurrentGame = [this] {
        NET_LOG("[Connect] [Warning] Attempted to join the game we are currently in");
        mConnecting = false;
        mPendingConnection.Reset(true);
    };
    if (mPendingConnection.GetServerNetID().GetKind() == NetID::STEAM) {
        // Being busy counts as offline here, so a logged-in player with an operation running also
        // takes the branches below.
        const bool offline = !GetAccountClient().IsLoggedIn() || IsBusy();
        if (!offline) {
            // The listing's id is compared only while a client or server is running, since
            // otherwise there is no current game to match.
            if ((mIsClient || mIsServer) && mPendingConnection.GetServerNetID() == mGameInfo.mListing.steamid) {
                refuseCurrentGame();
                return;
            }
        } else if (mInNetworkGame) {
            NET_LOG("[Connect] [WARNING] Unable to join steam game. We are in offline mode.");
            mConnecting = false;
            mPendingConnection.Reset(true);
            return;
        } else {
            // The request stays pending on this path. When not busy, the missing login is what
            // brought us here, so the dialog is raised; when busy, the call just waits.
            if (!IsBusy()) ForceAuthenticationDialog();
            return;
        }
    } else {
        if (mPendingConnection.GetDirectAddress().empty()) {
            // The LAN auto-join waits for a LAN server to answer.
            if (mAutoJoinLanPending && GetSecondsSince(mAutoJoinLanStart) > kAutoJoinLanSeconds) {
                // Cleared before reporting, so the timeout is handled once, even when there is no
                // dispatcher and no reason is set.
                mAutoJoinLanPending = false;
                if (mGame && mGame->GetSecondEventDispatcher()) SetDisconnectReason("FAILED_TO_AUTOJOIN_LAN", nullptr);
            }
            return;
        }
        if (IsBusy()) return;
        // Address and port must both match: another port on the same machine is a different
        // server, and joining it is allowed.
        if (mInNetworkGame && mGameInfo.mListing.ip == mPendingConnection.GetDirectAddress() &&
            mGameInfo.mListing.port == mPendingConnection.GetDirectPort()) {
            refuseCurrentGame();
            return;
        }
    }
    // The result can be ignored because InternalInitClient records a disconnect reason before it
    // returns false.
    if (!mInNetworkGame) {
        mConnecting = false;
        InternalInitClient();
    } else if (!mConnecting) {
        // Leaving and joining take separate calls. The first asks to disconnect and sets
        // mConnecting; further calls do nothing while mInNetworkGame holds, and once it is false
        // the branch above starts the join.
        NET_LOG("[Connect] Direct Connect requires us to leave our current game");
        DispatchNetworkDisconnect("FORCE_DISCONNECTION", nullptr, true, true);
        mConnecting = true;
    }
}

// Brings up the peer, then applies the listing's rules, and marks this process as a client only
// when nothing refused. It expects the target to be set in mPendingConnection already. Each false
// return has set a disconnect reason first.
bool cNetworkManager::InternalInitClient() {
    CreatePeer();
    mConnectionState = kConnecting;
    mShardManager.StartShardMode(true);
    // A client's peer takes connections as a host's does (a punchthrough arrives as one); its
    // packet loop listens to its host alone once it has one.
    mPeer->SetMaximumIncomingConnections(64);
    // Port 0 lets the system pick a free local port, as a client needs no fixed one.
    RakNet::SocketDescriptor socket(0, "");
    const RakNet::StartupResult started = mPeer->Startup(512, &socket, 1);
    if (started != RakNet::RAKNET_STARTED) {
        SetDisconnectReason("ID_GLR_INITIALIZATION_FAILED", StartupResultName(started));
        return false;
    }
    NET_LOG("[Connect] InternalInitClient <%s>", mPeer->GetMyGUID().ToString().c_str());
    mPeer->SetOccasionalPing(true);
    mReplicaManager->UseClientIdRange();
    // The unassigned address makes the timeout apply to all connections, not to a single one.
    mPeer->SetTimeoutTime(static_cast<RakNet::TimeMS>(mConnectionTimeout), RakNet::UNASSIGNED_SYSTEM_ADDRESS);

    cServerListing found;
    const RakNet::RakNetGUID target = mPendingConnection.GetServerGUID();
    // A join by address has no guid and therefore no listing here. It skips the LAN, login and
    // membership checks in this block and goes on to the pings.
    if (target.IsAssigned() && mBrowser.FindListing(target, found)) {
        mPendingConnection.SetListing(found);
        // The listing and address are references into mPendingConnection, so nothing may read them
        // after SetDisconnectReason has reset it.
        const cServerListing& listing = mPendingConnection.GetListing();
        const std::string& address = mPendingConnection.GetDirectAddress();
        const uint16_t port = mPendingConnection.GetDirectPort();
        if (mLANDebugging)
            NET_LOG("[LANDBG] [Connect] %s:%d. LANOnly:%d, UseLANDAddress:%d, IsIPOnSameLAN:%d", address.c_str(), port,
                    listing.lanonly, listing.found_on_lan, IsIPOnSameLAN(address, true));
        // A LAN-only server is accepted if it was found on the LAN or if its address lies on our
        // own: lanonly 1, found_on_lan 0 and a matching subnet goes on.
        if (listing.lanonly && !listing.found_on_lan && !IsIPOnSameLAN(address, mLANDebugging)) {
            SetDisconnectReason("ID_GLR_SERVER_IS_LAN_ONLY", nullptr);
            return false;
        }
        if (listing.offline) {
            mOnlineMode = false;
            mLobby.RequestRegionCapabilities();
            NET_LOG("[Connect] Starting unauthenticated connection to %s|%hu", address.c_str(), port);
        } else {
            // The login has to be there before the attempt reaches kReady, because
            // UpdatePendingConnection asks for the game token with the account's session token.
            if (!GetAccountClient().IsLoggedIn()) {
                SetDisconnectReason("ID_GLR_GAME_SESSION_AUTH_FAILED", nullptr);
                return false;
            }
            // The check has set the reason itself, so nothing is added here.
            if (!CheckClanAndFriendsOnly(listing)) return false;
            SetOnlineMode(true);
            NET_LOG("[Connect] Starting online connection to %s|%hu", address.c_str(), port);
            NET_LOG("[Connect] Server name: %s", LogText(listing.name).c_str());
        }
        mRichPresence->SetServerOnline(!listing.offline);
        mRichPresence->SetStatus(listing.name + "\n" + listing.desc);
        mRichPresence->SetServerNetID(listing.steamid);
        if (!address.empty()) mRichPresence->SetServerAddress(address, port);
    } else {
        NET_LOG("[Connect] No server listing found for <%s>", target.ToString().c_str());
    }
    // Set only after the last refusal above, so a refused join leaves these flags as they were.
    mInNetworkGame = true;
    mIsServer = false;
    mIsClient = true;
    mSnapshotCounter.OnClientConnecting();
    // Must come before the update, which starts work only from kReady; the call then requests a
    // token or sends the pings without waiting for the next round.
    mPendingConnection.SetReady();
    UpdatePendingConnection();
    if (PushScriptFunction("ShowConnectingToGamePopup")) mSimulation->CallLua(0, 0);
    return true;
}

// Advances the attempt by one step and is called again whenever something it waited for arrives.
// The first pass through kReady may stop for a token and then sends pings; a later pass, after the
// script's answer, finds a ping count above 0 and a pong address, and connects.
void cNetworkManager::UpdatePendingConnection() {
    switch (mPendingConnection.GetState()) {
        case PendingConnection::kReady: {
            const cServerListing& listing = mPendingConnection.GetListing();
            // Only a listed online server needs a token. The received flag keeps the pass that
            // follows OnGameSessionToken from asking again.
            if (mPendingConnection.HasListing() && !listing.offline && !mPendingConnection.IsTokenReceived()) {
                // The state changes before the request goes out, since OnGameSessionToken discards
                // answers that the pending connection is not awaiting.
                mPendingConnection.SetAwaitingToken();
                // The answer comes through the account's update (OnGameSessionToken).
                AccountClient& account = GetAccountClient();
                account.RequestGameSessionToken(account.GetSessionToken(), listing.host);
                return;
            }
            break;
        }
        case PendingConnection::kPinging:
            // False means the pings ran out without success. While they are still running nothing
            // else happens here, so kPinging never falls through to the connect below.
            if (!mPendingConnection.UpdatePings(mPeer.get(), &mPunchthrough)) {
                SetDisconnectReason("ID_CONNECTION_ATTEMPT_FAILED", "Direct connection timed out");
                mConnectionState = kIdle;
            }
            return;
        default:
            return;
    }
    // With pings sent but no pong address known, neither branch runs and the attempt stays as it
    // is.
    if (mPendingConnection.GetPingCount() <= 0)
        SendPings();
    else if (!mPendingConnection.GetPongAddress().empty())
        PendingConnectionDoConnect();
}

void cNetworkManager::SendPings() {
    mConnectionState = kConnectPings;
    NET_LOG("[Connect] Sending ping(s)...");
    mPendingConnection.StartPinging(mPeer.get(), &mPunchthrough);
}

// Used by InternalInitClient for online listings and again just before connecting, where offline
// listings are checked too. A refusal sets the reason and thereby resets the pending connection.
bool cNetworkManager::CheckClanAndFriendsOnly(const cServerListing& listing) {
    if (listing.clanonly && !mFriendsService->IsInClan(listing.steamclanid)) {
        SetDisconnectReason("ID_GLR_SERVER_IS_CLAN_ONLY", nullptr);
        return false;
    }
    // Friendship is tested against the owner when the listing names one, and otherwise against the
    // server's own id.
    if (listing.fo && !mFriendsService->IsFriend(listing.ownernetid.IsEmpty() ? listing.steamid : listing.ownernetid)) {
        SetDisconnectReason("ID_GLR_FRIENDS_ONLY_SERVER", nullptr);
        return false;
    }
    return true;
}

// The return value only tells whether the attempt could be started; whether the server accepts it
// arrives later as a packet. The password goes with its explicit length, so no terminator is sent.
int32_t cNetworkManager::DirectConnect(const std::string& address, uint16_t port, const std::string& password) {
    NET_LOG("[Connect] DirectConnect to %s|%hu", address.c_str(), port);
    return mPeer->Connect(address.c_str(), port, password.data(), static_cast<int>(password.size()), nullptr, 0,
                          kConnectAttempts, kConnectAttemptIntervalMs);
}

// Connects to the address that answered the pings, which need not be the one the player gave.
bool cNetworkManager::PendingConnectionDoConnect() {
    if (!CheckClanAndFriendsOnly(mPendingConnection.GetListing())) return false;
    const std::string address = mPendingConnection.GetPongAddress();
    const uint16_t port = mPendingConnection.GetPongPort();
    NET_LOG("[Connect] PendingConnectionDoConnect to %s|%hu", address.c_str(), port);
    const int32_t result = DirectConnect(address, port, mPendingConnection.GetPassword());
    if (result != RakNet::CONNECTION_ATTEMPT_STARTED) {
        NET_LOG("[Connect] Failed to start client");
        SetDisconnectReason("ID_GLR_INITIALIZATION_FAILED", ConnectionAttemptResultName(result));
        return false;
    }
    mPendingConnection.SetConnecting();
    return true;
}

// Hands the choice to the script, whose answer comes back through OnJoinServerResponse. An empty
// password is left out, so the script gets one argument and sees nil for the second.
void cNetworkManager::CallJoinServer(const cServerListing& listing, const std::string& password) {
    if (!PushScriptFunction("JoinServer")) return;
    lua_State* L = mSimulation->GetLuaState();
    PushServerListing(L, listing);
    int arguments = 1;
    if (!password.empty()) {
        lua_pushlstring(L, password.data(), password.size());
        ++arguments;
    }
    mSimulation->CallLua(arguments, 0);
}

// Handles three cases: a cancel, the answer to the listing being asked about, and a join the
// script starts itself. True means the request was taken up, not that a connection exists.
bool cNetworkManager::OnJoinServerResponse(bool cancel, const RakNet::RakNetGUID& guid, const std::string& password) {
    if (cancel) {
        NET_LOG("[Connect] Got join server cancel from lua.");
        mConnectionState = kIdle;
        mConnecting = false;
        mPendingConnection.Reset(true);
        return false;
    }
    // The guid must match as well as the state; an answer naming another server is treated as a
    // new join, which replaces the pending target.
    if (mPendingConnection.GetState() == PendingConnection::kAwaitingJoinResponse && mPendingConnection.HasListing() &&
        mPendingConnection.GetListing().guid == guid) {
        NET_LOG("[Connect] Got join server response from lua");
        mPendingConnection.SetPasswordAndReady(password);
        UpdatePendingConnection();
        return true;
    }
    NET_LOG("[Connect] Got new join server request from lua");
    // The script names the server by guid alone, so the address is empty and the port 0, and
    // InternalInitClient relies on the browser's listing.
    return InitClientConnection(true, std::string(), 0, guid, password, NetID());
}

// The validity test comes first, so that a late answer for an abandoned attempt, even an empty
// one, cannot disturb the current one.
void cNetworkManager::OnGameSessionToken(const std::string& token, const std::string& hostUserId) {
    if (!mPendingConnection.IsAwaitingTokenFor(hostUserId)) {
        NET_LOG("[Connect] Received a GameSessionToken that is no longer valid.");
        return;
    }
    if (token.empty()) {
        NET_LOG("[Connect] Received an empty GameSessionToken.");
        PushNetworkDisconnectEvent("INVALID_GAME_SESSION_TOKEN", false, false, nullptr);
        return;
    }
    // The token is stored before the update runs, because that call may carry the attempt straight
    // on to the pings.
    mGameSessionToken = token;
    mPendingConnection.SetTokenReceived();
    UpdatePendingConnection();
}

// Only raises the request; the target itself comes from SetMigrationInfo. An active migration is
// left alone, and SetDisconnectReason clears it if the join fails.
void cNetworkManager::StartMigrating() {
    if (mMigrationInfo.IsActive()) {
        NET_LOG("StartMigrating error: attempting to overwrite a previous connection request.");
        return;
    }
    mMigrationInfo.mState = cMigrationInfo::kRequested;
}

// Fills in the target without changing mState, so this call alone does not make a migration
// active. The password is kept out of the log line.
void cNetworkManager::SetMigrationInfo(const std::string& address, uint16_t port, const std::string& password,
                                       const NetID& netId) {
    NET_LOG("[Connect] SetMigrationInfo %s|%hu [%s]", address.c_str(), port, netId.ToString().c_str());
    mMigrationInfo.mAddress = address;
    mMigrationInfo.mPort = port;
    mMigrationInfo.mPassword = password;
    mMigrationInfo.mNetID.Assign(netId);
}

// The pushes follow the script function's parameter order: address, port, password, net id. The
// count of 4 relies on PushToLua leaving exactly one value on the stack.
void cNetworkManager::MigrateToServer() {
    if (!PushScriptFunction("MigrateToServer")) return;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushstring(L, mMigrationInfo.mAddress.c_str());
    lua_pushinteger(L, mMigrationInfo.mPort);
    lua_pushlstring(L, mMigrationInfo.mPassword.data(), mMigrationInfo.mPassword.size());
    mMigrationInfo.mNetID.PushToLua(L);
    mSimulation->CallLua(4, 0);
}
