// The handshake between a joining client and its host, the host's admission of the client, the
// loading states that follow and the game session with its folders.
#include <lua.hpp>

#include <algorithm>
#include <bit>
#include <ctime>
#include <set>

#include "networklib/web/accountclient.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/hosting/localsubnets.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/saves/sessionfolders.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/store/p2psessiontable.h"
#include "simlib/simulation.h"
#include "systemlib/fileutil.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logtext.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "systemlib/zippedfolder.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"
#include "util/stringutil.h"

namespace {
const char* LoadingStateName(int32_t state) {
    switch (state) {
        case cNetworkManager::kLoading:
            return "LOADING_STATE_LOADING";
        case cNetworkManager::kGenerating:
            return "LOADING_STATE_GENERATING";
        case cNetworkManager::kDoneGenerating:
            return "LOADING_STATE_DONE_GENERATING";
        case cNetworkManager::kDoneLoading:
            return "LOADING_STATE_DONE_LOADING";
        default:
            return nullptr;
    }
}

// A secret in a log line: whether there was one, never what it was.
const char* Redacted(const std::string& secret) { return secret.empty() ? "-" : "*****"; }
}  // namespace

void cNetworkManager::PerformClientHandshaking() {
    if (mIsServer) {
        NET_LOG("PerformClientHandshaking() as server");
        return;
    }
    mConnectionState = kClientInfoSent;
    GetTimeStamp(mIntroducedStamp);
    NET_LOG("SendClientHandShakePacket to <%s>", mGameInfo.mHostGUID.ToString().c_str());
    ClientInformation info;
    info.token = mGameSessionToken;
    info.netId = mPunchthrough.GetLocalNetID();
    info.name = GetLocalUserName();
    info.userId = GetLocalUserID();
    GetClientMetricsData(info.metrics);
    RakNet::BitStream message;
    info.Write(message);
    if (!mPeer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, mGameInfo.mHostGUID, false)) {
        NET_LOG("Failed to PerformClientHandshaking()");
        SetDisconnectReason("VERSION_HANDSHAKE_FAILED", "Failed to send handshake");
    }
}

std::string cNetworkManager::IntroductionWaitDetails(uint8_t id) const {
    // A host answers an introduction at once unless it waits for the account service's check of
    // the client's token; a refusal for room comes at once too. Told to try again after a long
    // wait, the player learns that the service is slow, not that the server is full.
    constexpr float kSlowCheckSeconds = 5.0f;
    if (id != ID_GLR_INCOMING_CONNECTIONS_DISABLED || mConnectionState != kClientInfoSent || mIntroducedStamp == 0)
        return std::string();
    const float waited = GetSecondsSince(mIntroducedStamp);
    if (waited < kSlowCheckSeconds) return std::string();
    return "The server's account service is slow: it did not vouch for this player in " +
           std::to_string(static_cast<int>(waited)) + " s.";
}

void cNetworkManager::PerformClientInventoryHandshaking() {
    if (mIsServer) {
        NET_LOG("PerformClientInventoryHandshaking() as server");
        return;
    }
    if (mConnectionState != kClientInfoSent) {
        NET_LOG("PerformClientInventoryHandshaking() during invalid network state (%u)",
                static_cast<unsigned>(mConnectionState));
        return;
    }
    NET_LOG("SendClientInventoryHandShakePacket to <%s>", mGameInfo.mHostGUID.ToString().c_str());
    RakNet::BitStream message;
    message.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_CLIENT_INVENTORY));
    // Without an inventory the message claims nothing: an empty inventory.
    if (const cInventoryManager* inventory = GetInventoryManager()) inventory->SerializeHandshakeInventory(message);
    if (!mPeer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, mGameInfo.mHostGUID, false)) {
        NET_LOG("Failed to PerformClientInventoryHandshaking()");
        SetDisconnectReason("VERSION_HANDSHAKE_FAILED", "Failed to send inventory");
    }
}

bool cNetworkManager::SendHandShakeServerListing(const RakNet::AddressOrGUID& target, bool broadcast,
                                                 uint8_t messageId) {
    if (!mInNetworkGame) {
        NET_LOG("[Error] Attempted to SendHandShakeServerListing when not in a network game.");
        return false;
    }
    if (!FillServerListing(mGameInfo.mListing)) {
        if (broadcast) {
            NET_LOG("[Error] Failed to SendHandShakeServerListing to all connected clients");
        } else {
            NET_LOG("[Error] Failed to serialize server listing for SendHandShakeServerListing");
            CloseConnectionWithReason(target, ID_GLR_USER_CONNECTION_FAILED, true);
        }
        return false;
    }
    RakNet::BitStream message;
    message.Write(messageId);
    message.Write(static_cast<uint32_t>(RakNet::GetTimeMS()));
    mGameInfo.mListing.SerializeForHandshake(message, true);
    // A cloud server names itself after the listing, on a byte boundary.
    if (mDedicated && !mCommandLine.cloudServerId.empty()) {
        message.AlignWriteToByteBoundary();
        RakNet::RakString(mCommandLine.cloudServerId.c_str()).Serialize(message);
    }
    const RakNet::AddressOrGUID to = broadcast ? RakNet::AddressOrGUID() : target;
    if (!mPeer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, to, broadcast)) {
        NET_LOG("[Error] Failed to send server listing for SendHandShakeServerListing");
        if (!broadcast) CloseConnectionWithReason(target, ID_GLR_USER_CONNECTION_FAILED, true);
        return false;
    }
    return true;
}

bool cNetworkManager::DeserializeHandShakeServerListing() {
    NET_LOG("DeserializeHandShakeServerListing");
    RakNet::BitStream in = ReceivedPayload();
    uint32_t clock = 0;
    if (!in.Read(clock)) return false;
    cServerListing& listing = mGameInfo.mListing;
    // The host's clock is not ours: the connection's measured round trip is the ping.
    const int32_t ping = mPeer ? mPeer->GetLastPing(mReceived.guid) : 0;
    listing.ping = ping > 0 ? ping : 0;
    listing.ip = mReceived.address.ToString(false);
    listing.port = mReceived.address.GetPort();
    listing.guid = mReceived.guid;
    bool whole = false;
    if (!listing.DeserializeWithMods(in, true, true, &whole)) return false;
    const cServerListing& attempt = mPendingConnection.GetListing();
    if (attempt.found_on_lan && attempt.ip == listing.ip && attempt.port == listing.port) {
        listing.found_on_lan = true;
        listing.internet_ip = attempt.internet_ip;
        listing.internet_port = attempt.internet_port;
    }
    // A cloud server names itself after a whole listing: after a broken one, the rest is no name.
    if (!whole) return true;
    in.AlignReadToByteBoundary();
    RakNet::RakString cloudId;
    if (in.GetNumberOfUnreadBits() > 0 && cloudId.Deserialize(in)) {
        NET_LOG("Cloud Id: %s", LogText(cloudId.Str()).c_str());
        mCloudServerId = cloudId.Str();
    }
    return true;
}

void cNetworkManager::HandleClientInfo() {
    const RakNet::RakNetGUID guid = mReceived.guid;
    // Introduced, whatever the answer: the handshake deadline no longer applies.
    mGuard.OnIntroduced(guid);
    if (!mAllowIncomingConnections || !mWorldLoaded || mConnectionState != kInGame) {
        CloseConnectionWithReason(guid, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
        return;
    }
    // One introduction per connection: a repeat would replace the user's object and leak its slot,
    // or have its token checked twice.
    if (GetClientObjectByGUID(guid) || mGuard.IsAwaitingToken(guid)) {
        NET_LOG("[Warning] Ignoring repeated ID_GLR_HANDSHAKE_CLIENT_INFO from <%s>", guid.ToString().c_str());
        return;
    }
    const std::string address = mReceived.address.ToString(false);
    // A store peer's pseudo address is on no LAN, whatever its digits say.
    const bool onLan =
        !IsStorePeerAddress(mReceived.address) && (address == "127.0.0.1" || IsIPOnSameLAN(address, mLANDebugging));
    if (mLanOnly && !onLan) {
        NET_LOG("LAN server refusing connection from %s <%s>", mReceived.address.ToString().c_str(),
                guid.ToString().c_str());
        CloseConnectionWithReason(guid, ID_GLR_SERVER_IS_LAN_ONLY, true);
        return;
    }
    {
        // An introduced link's join lines are its own, not its address's: the players behind one
        // address (a LAN party) each keep theirs.
        PeerLogScope introduced(PeerName::Identity(guid.g));
        NET_LOG("Client connected from %s%s <%s>", onLan ? "[LAN] " : "", mReceived.address.ToString().c_str(),
                guid.ToString().c_str());
    }
    RakNet::BitStream in = ReceivedPayload();
    ClientInformation info;
    if (!info.Read(in)) {
        NET_LOG("[WARNING] Unreadable client information from %s <%s>", mReceived.address.ToString().c_str(),
                guid.ToString().c_str());
        CloseConnectionWithReason(guid, ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION, true);
        return;
    }
    // A full mask refuses at once, before the service is asked; a client takes its slot only once
    // it is vouched for, and is refused then if none is left.
    if (RefusedForClientSlots(guid, info.netId)) return;

    if (mOnlineMode) {
        // The account service names the token's user; its answer admits or refuses the client.
        // Until it answers, the client is nobody: it holds no slot, and waits in line for one of
        // the checks, which are as many as the service can answer, whatever the free slots; a
        // full server refuses at once, and a confirmed token finds it full as any other.
        if (FreePlayerSlots() == 0) {
            CloseConnectionWithReason(guid, ID_GLR_NO_FREE_PLAYER_SLOTS, true);
            return;
        }
        // An empty token names nobody: no service is asked about it.
        if (info.token.empty()) {
            CloseConnectionWithReason(guid, ID_GLR_GAME_SESSION_AUTH_FAILED, true);
            return;
        }
        const cTokenWait::Entry entry =
            mGuard.OnAwaitingToken(guid, mReceived.address, {std::move(info), onLan}, RakNet::GetTime());
        if (entry.refused) {
            CloseConnectionWithReason(guid, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
            return;
        }
        // The newcomer that gave way for it tries again.
        if (entry.closed.IsAssigned())
            CloseConnectionWithReason(entry.closed, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
        StartTokenChecks();
        return;
    }
    CreateIntroducedClient(guid, info, onLan);
    std::string offlineId = info.userId;
    // The offline id names the user's folders: only a plain name is taken.
    if (!IsValidUserIdName(offlineId)) {
        NET_LOG("[WARNING] Client did not report a valid userid: \"%s\"", LogText(offlineId).c_str());
        offlineId.clear();
    }
    OnValidateGameSessionToken(guid, offlineId, std::string());
}

bool cNetworkManager::RefusedForClientSlots(const RakNet::RakNetGUID& guid, const NetID& netId) {
    // The transport admits more links than the mask has bits (room for those still introducing
    // themselves or waiting for their token's check).
    const int freeSlots = 64 - std::popcount(mGameInfo.mPlayerSlotMask);
    bool full = freeSlots <= 0;
    if (!full && mShardManager.IsMasterOrSecondary()) {
        const uint32_t reserved = mShardManager.CountReservedMigrationSlots(netId) & 0xFFFF;
        full = reserved != 0 && freeSlots < static_cast<int>(reserved) + 1;
    }
    if (full) CloseConnectionWithReason(guid, ID_GLR_NO_FREE_PLAYER_SLOTS, true);
    return full;
}

void cNetworkManager::CreateIntroducedClient(const RakNet::RakNetGUID& guid, const ClientInformation& info,
                                             bool onLan) {
    auto created = std::make_unique<cNetworkClientObject2>(guid);
    created->SetNetID(info.netId);
    created->SetName(info.name);
    cPlayerListingData& listing = created->GetListing();
    listing.SetUserFlags(listing.GetUserFlags() | cPlayerListingData::kUserFlagJoining);
    created->SetLANClient(onLan);
    created->GetMetrics() = info.metrics;
    AssignClientSlot(std::move(created));
}

size_t cNetworkManager::FreePlayerSlots() const {
    int32_t admitted = 0;
    for (const auto& [owner, client] : mGameInfo.mClientObjects)
        if (!client->GetUserId().empty() && !IsHostEntry(owner)) ++admitted;
    return static_cast<size_t>(std::max(mMaxPlayers - admitted, 0));
}

void cNetworkManager::OnValidateGameSessionToken(const RakNet::RakNetGUID& guid, const std::string& userId,
                                                 const std::string& token) {
    if (!mIsServer || !mInNetworkGame) return;
    if (userId.empty()) {
        NET_LOG("[OnValidateGameSessionToken] AUTH_FAILED %s", Redacted(token));
        CloseConnectionWithReason(guid, ID_GLR_GAME_SESSION_AUTH_FAILED, true);
        return;
    }
    cNetworkClientObject2* client = GetClientObjectByGUID(guid);
    if (!client) {
        NET_LOG("Missing Network Client Object, Kicking user");
        CloseConnectionWithReason(guid, ID_GLR_GAME_SESSION_AUTH_FAILED, true);
        return;
    }
    if (mShardManager.GetRole() != cShardManager::kSecondary) {
        if (IsInPermissionList(userId, mBlockList) ||
            IsNetIDInPermissionList(client->GetListing().GetNetID(), mBlockList)) {
            CloseConnectionWithReason(guid, ID_GLR_USER_BANNED, true);
            return;
        }
        if (const TempBan* ban = FindTempBan(userId)) {
            CloseConnectionWithReason(guid, ban->mKick ? ID_GLR_USER_KICKED : ID_GLR_USER_BANNED, true);
            return;
        }
        // The dedicated server knows no friends: friends only stays a mark of its listing.
        if (mFriendsOnly && !mDedicated && !mFriendsService->IsFriend(client->GetListing().GetNetID())) {
            CloseConnectionWithReason(guid, ID_GLR_FRIENDS_ONLY_SERVER, true);
            return;
        }
        if (!JoinServerFilter(userId)) {
            CloseConnectionWithReason(guid, ID_GLR_SLOT_RESERVATION, true);
            return;
        }
    }
    if (cNetworkClientObject2* existing = GetClientObjectByUserID(userId)) {
        // An offline user id proves nothing: a join naming a player who is still there is the
        // newcomer's to lose, and it is told so once the owner is heard again. Only an owner that
        // said goodbye or was silent for a while (a crash, say) makes room; online, the validated
        // token is the proof.
        const RakNet::RakNetGUID owner = existing->GetOwner();
        if (owner == mGameInfo.mHostGUID) {
            NET_LOG("Existing connection present for %s, rejecting incoming connection.", LogText(userId).c_str());
            CloseConnectionWithReason(guid, ID_GLR_LOGGED_IN_SOMEWHERE_ELSE, true);
        } else {
            DuplicateJoin join{guid, owner, userId, RakNet::GetTime(), token};
            if (!DecideDuplicateJoin(join, join.mSinceMs)) mDuplicateJoins.push_back(join);
        }
        return;
    }
    if (IsUserInWorld(userId)) {
        CloseConnectionWithReason(guid, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
        return;
    }
    const bool secondary = mShardManager.GetRole() == cShardManager::kSecondary;
    int32_t freeSlots = mMaxPlayers;
    if (freeSlots <= 0) {
        CloseConnectionWithReason(guid, ID_GLR_NO_FREE_PLAYER_SLOTS, true);
        return;
    }
    int32_t reserved =
        !secondary && !mWhiteList.empty() && !IsWhiteListed(userId) ? static_cast<int32_t>(mWhiteList.size()) : 0;
    // A master counts the players of its whole cluster: those here, then those on other worlds.
    const bool master = mShardManager.GetRole() == cShardManager::kMaster;
    std::set<std::string> counted;
    const auto takeSlot = [&](const std::string& user) {
        if (--freeSlots <= 0) return false;
        if (reserved > 0 && IsWhiteListed(user)) --reserved;
        return true;
    };
    for (const auto& [owner, other] : mGameInfo.mClientObjects) {
        if (other->GetUserId().empty() || IsHostEntry(owner)) continue;
        if (master) counted.insert(other->GetUserId());
        if (!takeSlot(other->GetUserId())) {
            CloseConnectionWithReason(guid, ID_GLR_NO_FREE_PLAYER_SLOTS, true);
            return;
        }
    }
    if (master) {
        counted.insert(userId);
        for (const auto& [clusterUser, record] : mShardManager.GetUserRecords()) {
            if (!counted.insert(clusterUser).second) continue;
            if (!takeSlot(clusterUser)) {
                CloseConnectionWithReason(guid, ID_GLR_NO_FREE_PLAYER_SLOTS, true);
                return;
            }
        }
    }
    if (freeSlots <= std::min(mWhitelistSlots, reserved)) {
        CloseConnectionWithReason(guid, ID_GLR_SLOT_RESERVATION, true);
        return;
    }
    client->SetUserID(userId);
    client->SetSessionText(token);
    // A player now: what its connection logged while it was a stranger is its own.
    mGuard.OnPlayer(guid);
    {
        PeerLogScope introduced(PeerName::Identity(guid.g));
        NET_LOG("Client authenticated: (%s) %s", LogText(userId).c_str(),
                LogText(client->GetListing().GetName()).c_str());
    }
    SendHandShakeServerListing(guid, false, ID_GLR_HANDSHAKE_SERVER_INFO);
}

void cNetworkManager::HandleClientInventory() {
    cNetworkClientObject2* client = GetClientObjectByGUID(mReceived.guid);
    // The inventory completes only a user the platform has just admitted.
    if (!client || client->GetPendingSetup() != cNetworkClientObject2::kSetupAuthenticated) {
        NET_LOG("Missing Network Client Object, Kicking user");
        CloseConnectionWithReason(mReceived.guid, ID_GLR_GAME_SESSION_AUTH_FAILED, true);
        return;
    }
    RakNet::BitStream in = ReceivedPayload();
    cInventoryManager* inventory = GetInventoryManager();
    if (!inventory) {
        CompleteClientConnection(client->GetUserId());
        return;
    }
    // The inventory's checks complete the connection when they end.
    if (!inventory->DeserializeInventory(client->GetUserId(), in)) {
        NET_LOG("[WARNING] Failed to deserialize inventory for client (userid: %s)",
                LogText(client->GetUserId()).c_str());
        CloseConnectionWithReason(mReceived.guid, ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION, true);
    }
}

int32_t cNetworkManager::ClientAuthenticationComplete(const std::string& userId, bool serverAdmin) {
    cNetworkClientObject2* client = GetClientObjectByUserID(userId);
    if (!client) {
        NET_LOG("Missing Network Client Object for %s", LogText(userId).c_str());
        return 0;
    }
    if (!mAllowNewPlayers) {
        // A returning user has a saved snapshot in this session; a folder alone is no save.
        std::optional<std::string> folder = SessionFolders::Current(*this);
        if (folder) SessionFolders::AppendServerAwareUser(*this, *folder, userId);
        if (!folder || !GetSessionSnapshotFile(*folder, 1, UINT32_MAX)) {
            CloseConnectionWithReason(client->GetOwner(), ID_GLR_NOT_ACCEPTING_NEW_PLAYERS, true);
            return 0;
        }
    }
    if (mShardManager.GetRole() == cShardManager::kSecondary) client->SetServerAdmin(serverAdmin);
    client->MarkAuthenticated();
    const NetID& netId = client->GetListing().GetNetID();
    if (netId.GetKind() == NetID::STEAM) mFriendsService->SetPlayedWith(netId.GetSteamID());
    CopyInventoryToListing(*client);
    if (PushScriptFunction("ClientAuthenticationComplete")) {
        lua_pushstring(mSimulation->GetLuaState(), userId.c_str());
        mSimulation->CallLua(1, 0);
    }
    if (mHostedData) mHostedData->mPlayersDirty = true;
    if (mPeer) mReplicaManager->PushConnection(mPeer->GetSystemAddressFromGuid(client->GetOwner()), client->GetOwner());
    const unsigned char ready = ID_GLR_REPLICA_MGR_READY;
    if (mPeer)
        mPeer->Send(reinterpret_cast<const char*>(&ready), 1, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0,
                    client->GetOwner(), false);
    return 1;
}

void cNetworkManager::NotifyLoadingState(int32_t state, const std::string& text, RakNet::BitStream* stream) {
    const int32_t previous = mLoadingState;
    mLoadingState = state;
    if (!mInNetworkGame) return;
    if (mIsServer) {
        RakNet::BitStream message;
        message.Write(static_cast<uint8_t>(ID_GLR_LOADING_STATE_CHANGE));
        message.Write(static_cast<uint8_t>(state));
        RakNet::RakString(text.c_str()).Serialize(message);
        if (state == kLoading) {
            mAllowIncomingConnections = false;
            if (mPeer) mPeer->SetTimeoutTime(60000, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
            for (auto& [guid, client] : mGameInfo.mClientObjects) client->ResetForNewSession();
            mUsersInWorld.clear();
            mWorldFlags = 0;
            if (mShardManager.IsMasterOrSecondary()) mShardManager.BeginWorldReset();
        } else if (state == kDoneLoading) {
            // A locked server admits nobody until the scripts allow connections.
            mAllowIncomingConnections = !mLocked;
            mAllowNewPlayers = !mDeferredShutdown && !mLocked;
            if (cNetworkClientObject2* own = GetClientObjectByGUID(mGameInfo.mHostGUID)) {
                cPlayerListingData& listing = own->GetListing();
                listing.SetUserFlags(listing.GetUserFlags() & ~cPlayerListingData::kUserFlagJoining);
            }
            if (mPeer)
                mPeer->SetTimeoutTime(static_cast<RakNet::TimeMS>(mConnectionTimeout),
                                      RakNet::UNASSIGNED_SYSTEM_ADDRESS);
            // The scripts tell the clients again whenever a player is admitted: the line says
            // it once for each identifier.
            if (mSessionIdentifier != mLoggedSessionIdentifier || previous != kDoneLoading) {
                NET_LOG("Telling Client our new session identifier: %s", mSessionIdentifier.c_str());
                mLoggedSessionIdentifier = mSessionIdentifier;
            }
            RakNet::RakString(mSessionIdentifier.c_str()).Serialize(message);
        }
        if (mPeer)
            mPeer->Send(&message, RakNet::IMMEDIATE_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(),
                        true);
        return;
    }
    // The host tells every client it is done loading whenever another player is admitted: a
    // line says what changed.
    if (const char* name = LoadingStateName(state); name && state != previous) NET_LOG("%s", name);
    if (state == kLoading) mCacheSessionIdentifier.clear();
    if (state == kDoneLoading && stream) {
        RakNet::RakString identifier;
        if (!identifier.Deserialize(*stream)) return;
        if (identifier.Str() != mLoggedSessionIdentifier || previous != kDoneLoading) {
            NET_LOG("Client received new session identifier: %s", LogText(identifier.Str()).c_str());
            mLoggedSessionIdentifier = identifier.Str();
        }
        // The host tells every client it is done loading whenever another player is admitted. Only
        // a world this client does not hold yet is loaded: before the hand-over the session waits
        // for it (which begins it and downloads once the replicas are in), and a client already in
        // this session loads again only after the host went back to loading.
        const bool hostReloaded = previous >= kLoading && previous < kDoneLoading;
        if (mConnectionState != kInGame) {
            mGameInfo.mListing.session = identifier.Str();
        } else if (hostReloaded || identifier.Str() != mSessionIdentifier) {
            if (!BeginSession(identifier.Str())) return;
            RequestServerMods();
        }
    }
    if (PushScriptFunction("NotifyLoadingState")) {
        lua_State* L = mSimulation->GetLuaState();
        lua_pushinteger(L, state);
        lua_pushstring(L, text.c_str());
        mSimulation->CallLua(2, 0);
    }
}

std::string cNetworkManager::MakeSessionIdentifier() const {
    if (!mCommandLine.sessionIdentifier.empty()) return mCommandLine.sessionIdentifier;
    return FormatHex64(RakNet::RakPeer::Get64BitUniqueRandomNumber());
}

void cNetworkManager::EnsureFolder(const std::string& path) {
    // A folder inside a zipped save folder lives in its archive: nothing to create.
    if (IsPathInZippedFolder(path)) return;
    FileUtil::MakeDirectoryTree(path);
}

bool cNetworkManager::BeginSession(const std::string& identifier) {
    NET_LOG("Begin Session: %s", LogText(identifier).c_str());
    // The identifier names a folder of this machine, on the host as on a client: only a plain
    // name is taken (whoever gave it: the host, a script or the command line).
    const std::string chosen = mIsServer && mInNetworkGame && identifier.empty() ? MakeSessionIdentifier() : identifier;
    if (!chosen.empty() && !SessionFolders::IsAllowedIdentifier(chosen)) {
        if (!mIsServer && mInNetworkGame) SetDisconnectReason("VERSION_HANDSHAKE_FAILED", "Invalid session identifier");
        return false;
    }
    SendMessageToBackendF("GLR_SessionId|%s", identifier.c_str());
    if (!mInNetworkGame) return true;
    if (!mSessionIdentifier.empty()) NET_LOG("Stomping previously assigned session identifier, two loads issued.");
    mSessionIdentifier = chosen;
    if (mIsServer) {
        EnsureFolder(PersistentStorage::GetClientSavePath() + "server_temp");
        FillServerListing(mGameInfo.mListing);
    } else {
        EnsureFolder(PersistentStorage::GetClientSavePath() + GetClientTempDirectory());
    }
    EnsureFolder(PersistentStorage::GetSavePath() + GetSessionDirectory());
    return true;
}

void cNetworkManager::SetClientCacheSessionIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier == mCacheSessionIdentifier) return;
    if (!IsValidUserIdName(identifier)) {
        NET_LOG("[Error] Refused session identifier \"%s\": not a plain name", LogText(identifier).c_str());
        return;
    }
    mCacheSessionIdentifier = identifier;
    FileUtil::MakeDirectoryTree(PersistentStorage::GetSavePath() + GetLocalSessionDirectory());
}

void cNetworkManager::DoneLoadingMap() {
    mWorldLoaded = true;
    if (!mInNetworkGame) return;
    if (!mIsServer) {
        // The host hears that this client has loaded its world.
        const unsigned char ready = ID_GLR_CLIENT_READY;
        if (mPeer)
            mPeer->Send(reinterpret_cast<const char*>(&ready), 1, RakNet::IMMEDIATE_PRIORITY, RakNet::RELIABLE_ORDERED,
                        0, mGameInfo.mHostAddress, false);
        return;
    }
    // The host's temporary folder is what its clients download (its files are the uploads).
    const std::string uploads = PersistentStorage::GetClientSavePath() + "server_temp";
    mDirectoryDeltaTransfer.SetApplicationDirectory(PersistentStorage::GetClientSavePath());
    const uint32_t offered = mDirectoryDeltaTransfer.AddUploadsFromSubdirectory("server_temp");
    NET_LOG("%u uploads added to server. From %s", offered, uploads.c_str());
    mConnectionState = kInGame;
    // A world of a cluster links to the others (or announces itself again) once its own is loaded.
    if (mShardManager.IsMasterOrSecondary()) mShardManager.OnServerStarted();
    if (mShardManager.GetRole() != cShardManager::kSecondary) SignalSupervisor(kSignalReady);
    if (cNetworkClientObject2* own = GetClientObjectByGUID(mGameInfo.mHostGUID)) {
        PrepareClientInventory(own->GetUserId(), true);
        CopyInventoryToListing(*own);
    }
}

void cNetworkManager::RequestServerMods() {
    if (mIsServer) NET_LOG("Requesting server resources, as server");
    if (!PushScriptFunction("DownloadMods")) return;
    PushServerListing(mSimulation->GetLuaState(), mGameInfo.mListing);
    mSimulation->CallLua(1, 0);
}

void cNetworkManager::ServerModsDownloadCompleted(bool success, const std::string& message, const std::string& reason) {
    if (success) {
        RequestServerResources();
        return;
    }
    NET_LOG("!!!!  Warning  !!!!");
    NET_LOG("Downloading server mods failed");
    NET_LOG("%s", message.c_str());
    mPendingConnection.Reset(true);
    if (mMigrationInfo.IsActive()) ClearMigrationInfo();
    mDisconnectReason = reason;
    mDisconnectDetails.clear();
}

void cNetworkManager::RequestServerResources() {
    if (mIsServer) {
        NET_LOG("Requesting server resources, as server");
        return;
    }
    // Only what this host sends counts: the world loads once its set is complete.
    mDirectoryDeltaTransfer.SetApplicationDirectory(PersistentStorage::GetClientSavePath());
    mDownloadSetId = mDirectoryDeltaTransfer.DownloadFromSubdirectory(
        "server_temp", GetClientTempDirectory(), true, mGameInfo.mHostAddress, &mFileTransferCB,
        RakNet::HIGH_PRIORITY, 0, nullptr);
    if (mDownloadSetId == RakNet::kInvalidFileListSetId) {
        NET_LOG("Download failed.  Host unreachable.");
        return;
    }
    NET_LOG("Downloading [%i] From: %s", static_cast<int>(mDownloadSetId), "server_temp");
}

void cNetworkManager::OnServerResourcesDownloaded() {
    if (mSimulation) mSimulation->LoadMapFile((GetClientTempDirectory() + "/server_save").c_str());
}

void cNetworkManager::OnServerResourcesFailed(uint16_t setId, const char* reason, const std::string& details) {
    // A set an earlier request left behind is no world this session waits for.
    if (mIsServer || setId != mDownloadSetId) return;
    mDownloadSetId = RakNet::kInvalidFileListSetId;
    mPendingConnection.Reset(true);
    if (mMigrationInfo.IsActive()) ClearMigrationInfo();
    mDisconnectReason = reason;
    mDisconnectDetails = details;
}

// An entry of the older form has no user id and one of the newer may lack a Net ID: an empty
// identity names nobody.
bool cNetworkManager::IsInPermissionList(const std::string& userId,
                                         const std::vector<cPermissionListEntry>& list) const {
    if (userId.empty()) return false;
    return std::any_of(list.begin(), list.end(), [&](const cPermissionListEntry& e) { return e.mUserId == userId; });
}

bool cNetworkManager::IsNetIDInPermissionList(const NetID& netId, const std::vector<cPermissionListEntry>& list) const {
    if (netId.IsEmpty()) return false;
    return std::any_of(list.begin(), list.end(), [&](const cPermissionListEntry& e) { return e.mNetID == netId; });
}

bool cNetworkManager::IsWhiteListed(const std::string& userId) const {
    return std::find(mWhiteList.begin(), mWhiteList.end(), userId) != mWhiteList.end();
}

bool cNetworkManager::IsUserInWorld(const std::string& userId) const {
    return std::find(mUsersInWorld.begin(), mUsersInWorld.end(), userId) != mUsersInWorld.end();
}

void cNetworkManager::SetIsClientInWorld(const std::string& userId, bool inWorld) {
    if (!inWorld)
        std::erase(mUsersInWorld, userId);
    else if (!IsUserInWorld(userId))
        mUsersInWorld.push_back(userId);
}

void cNetworkManager::UpdateTempBans() {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t elapsed = now - mTempBanClock;
    mTempBanClock = now;
    if (elapsed <= 0 || mTempBans.empty()) return;
    for (auto it = mTempBans.begin(); it != mTempBans.end();) {
        if (static_cast<float>(elapsed) >= it->mRemainingSeconds) {
            NET_LOG("%s is no longer banned", LogText(it->mUserId).c_str());
            it = mTempBans.erase(it);
        } else {
            it->mRemainingSeconds -= static_cast<float>(elapsed);
            ++it;
        }
    }
}

const cNetworkManager::TempBan* cNetworkManager::FindTempBan(const std::string& userId) {
    UpdateTempBans();
    for (const TempBan& ban : mTempBans)
        if (ban.mUserId == userId) return &ban;
    return nullptr;
}
