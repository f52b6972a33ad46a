// The hosted game's listing: filled from the host's settings and state, kept as the offline
// ping response, its players text, and the script table of any listing. Also the small script
// questions the host asks (mods, metrics, the join filter).
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <set>

#include "networklib/masterserverbroadcast.h"
#include "networklib/networklog.h"
#include "networklib/networkmanager.h"
#include "networklib/upnp.h"
#include "simlib/simulation.h"
#include "systemlib/appversion.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"

namespace {
// The keys of a listing's script table.
constexpr int kListingTableKeys = 43;

// A steady clock, so setting the system time cannot stall or hurry the refresh interval measured
// with it.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Returns false and leaves the listing untouched unless this is a server with a peer whose
// connection state has reached kConnecting. Fields not assigned here, such as ip and ping, keep
// what the caller's listing already held.
bool cNetworkManager::FillServerListing(cServerListing& listing) {
    if (!mIsServer || mConnectionState < kConnecting || !mPeer) return false;
    listing.row = mBrowser.GetBroadcast().GetRowId();
    listing.region = "US";
    listing.name = GetDefaultServerName();
    listing.desc = mClusterDescription;
    listing.mods_info = mServerMods;
    listing.port = GetExternalPort();
    listing.maxconnections = static_cast<uint16_t>(mMaxPlayers);
    // Must run before connected and players are read further down: both come from what this
    // rebuild stores in mHostedData.
    if (mHostedData && mHostedData->mPlayersDirty) UpdatePlayersData();
    listing.connected = mHostedData ? mHostedData->mPlayerCount : 0;
    listing.guid = mGameInfo.mHostGUID;
    // A server of the dedicated flavour says so: its clients then expect its store checks. The
    // store side holds the flavour per manager, so one process can run a client and a server.
    listing.dedicated = mPunchthrough.IsDedicated();
    // A dedicated server that a client started sets both flags. PushServerListing then reports
    // "dedicated" as false to the scripts, since it asks for dedicated without clienthosted.
    listing.clienthosted = !listing.dedicated || IsStartedByClient();
    listing.nat = static_cast<uint16_t>(mNatPunchthrough.GetNatType());
    listing.pvp = mPvp;
    listing.mods = mModsEnabled;
    listing.clientmodsoff = mClientModsDisabled;
    listing.password = !mClusterPassword.empty();
    listing.steamroom = mPunchthrough.GetServerLobbyID();
    listing.steamid = mPunchthrough.GetLocalNetID();
    listing.host = GetLocalUserID();
    listing.tick = mTickRate;
    listing.v = AppVersion::GetVersionNumber();
    listing.platform = mPlatform.GetPlatformId();
    listing.session = mSessionIdentifier;
    listing.fo = mFriendsOnly;
    if (mFriendsOnly)
        listing.ownernetid = mDedicated ? mCommandLine.ownerNetId : mPunchthrough.GetLocalNetID();
    else
        listing.ownernetid.Clear();
    listing.tags = mServerTags;
    listing.mode = mGameMode;
    listing.data = mHostedData ? mHostedData->mGameData : std::string();
    listing.worldgen = mHostedData ? mHostedData->mWorldGenData : std::string();
    listing.season = mHostedData ? mHostedData->mSeason : std::string();
    listing.intent = mServerPlaystyle;
    listing.players = mHostedData ? mHostedData->mPlayersData : std::string();
    listing.mods_config_data = mModsConfigData;
    listing.has_details = true;
    listing.offline = !mOnlineMode;
    listing.steamclanid = mClanID;
    listing.clanonly = mClanOnly;
    listing.lanonly = mLanOnly;
    listing.secondary_shard = mShardManager.GetRole() == cShardManager::kSecondary;
    listing.serverpaused = mHostedData && mHostedData->mPaused != 0;
    listing.allownewplayers = mAllowNewPlayers;
    if (mShardManager.GetRole() == cShardManager::kMaster) {
        // Players find the master's other worlds through its listing.
        listing.secondaries.clear();
        for (const uint32_t shardId : mShardManager.GetShardIds()) {
            if (shardId == cShardManager::kMasterShardId) continue;
            SecondaryShardAddress world;
            uint16_t port = 0;
            // A world whose details cannot be had is left out. As the map was cleared first, it
            // also disappears if an earlier fill had listed it.
            if (!mShardManager.GetShardInfo(shardId, world.address, port, world.steamid)) continue;
            world.id = std::to_string(shardId);
            world.port = port;
            listing.secondaries[world.id] = world;
        }
    }
    return true;
}

// Refreshes the listing in mGameInfo and the ping response made from it, at most once per half
// second unless forced. The time is stamped before the fill, so a fill that fails also waits
// before the next try.
void cNetworkManager::UpdateOfflinePingResponse(bool force) {
    const double now = NowSeconds();
    if (!force && now - mLastPingResponseRefresh <= 0.5) return;
    mLastPingResponseRefresh = now;
    // A successful fill also proves that mPeer is set, which the SetOfflinePingResponse call below
    // relies on.
    if (!FillServerListing(mGameInfo.mListing)) return;
    // Zero is skipped when the counter wraps, so a mark that still holds 0 differs from the
    // counter once a first refresh has happened.
    if (++mListingRefreshes == 0) mListingRefreshes = 1;
    RakNet::BitStream response;
    mGameInfo.mListing.SerializeForOfflinePing(response);
    mPeer->SetOfflinePingResponse(reinterpret_cast<const char*>(response.GetData()), response.GetNumberOfBytesUsed());
}

// Brings the hosted player list, its count and its text in line with the client objects. Entries
// are reused by user id, players not met in this pass are dropped, and the script function
// DataDumper turns a table of the rest into text. Without that function the list and count are
// still updated, but the text becomes empty.
void cNetworkManager::UpdatePlayersData() {
    if (!mHostedData) return;
    std::vector<cPlayerListingData>& hosted = mHostedData->mPlayers;
    uint16_t count = 0;
    std::string text;
    // The pushed function stays on the stack with the new table above it as its single argument.
    // Whatever the loop pushes must be popped again, or CallLua(1, 1) would take the wrong values.
    lua_State* L = PushScriptFunction("DataDumper") ? mSimulation->GetLuaState() : nullptr;
    if (L) lua_newtable(L);
    const bool master = mShardManager.GetRole() == cShardManager::kMaster;
    // The players gone since the last pass are those whose ids are left in this set.
    std::set<std::string> gone;
    for (const cPlayerListingData& player : hosted) gone.insert(player.GetUserId());
    // A host that plays holds key 1, so the next player gets 2. On a dedicated server the count
    // starts at 0 and the first player gets 1.
    int32_t index = mDedicated ? 0 : 1;
    for (const auto& [guid, client] : mGameInfo.mClientObjects) {
        int32_t key = 1;
        // The dedicated server's own entry is nobody: its players are numbered from 1.
        if (IsHostEntry(guid)) continue;
        if (guid == mGameInfo.mHostGUID) {
            if (client->IsSetupPending()) {
                --index;
                continue;
            }
        } else {
            // Players still being set up or migrating are not counted. Their ids also stay in the
            // gone set, so an entry from an earlier pass is removed below and added afresh once
            // they are settled.
            if (client->IsSetupPending() || client->IsMigratingIn() || client->IsMigratingOut()) continue;
            key = ++index;
        }
        ++count;
        const cPlayerListingData& listing = client->GetListing();
        auto entry = std::find_if(hosted.begin(), hosted.end(), [&](const cPlayerListingData& player) {
            return player.GetUserId() == listing.GetUserId();
        });
        if (entry == hosted.end()) {
            // The insert may move the vector's storage, so entry takes the returned iterator
            // before PushToLua uses it.
            entry = hosted.insert(hosted.end(), listing);
        } else {
            entry->UpdateFrom(listing);
            gone.erase(listing.GetUserId());
        }
        // On a master the table stays empty here, because the cluster-wide call below receives it
        // together with the hosted list.
        if (L && !master) {
            lua_pushinteger(L, key);
            entry->PushToLua(L);
            lua_settable(L, -3);
        }
    }
    // Has to come before the master hands the hosted list on, or players who have left would still
    // be in it.
    std::erase_if(hosted, [&](const cPlayerListingData& player) { return gone.count(player.GetUserId()) != 0; });
    if (L) {
        if (master) {
            int32_t clusterCount = count;
            mShardManager.AppendClusterListingsToLua(L, clusterCount, hosted);
            count = static_cast<uint16_t>(clusterCount);
        }
        // Only a successful call leaves a result to pop. After a failure, or a result that is not
        // a string, the text stays empty and the dirty flag is still cleared, so the next try
        // waits until the players are marked dirty again.
        if (mSimulation->CallLua(1, 1)) {
            if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    mHostedData->mPlayersData = text;
    mHostedData->mPlayerCount = count;
    mHostedData->mPlayersDirty = false;
}

// Leaves one new table on top of the Lua stack. The three setters push a value and store it in the
// table then at -2, so the table to be filled must be on top whenever one of them is called.
void cNetworkManager::PushServerListing(lua_State* L, const cServerListing& listing) const {
    const auto setText = [L](const char* key, const std::string& value) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setfield(L, -2, key);
    };
    const auto setNumber = [L](const char* key, double value) {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, key);
    };
    const auto setFlag = [L](const char* key, bool value) {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, key);
    };
    // Sized for its keys: the browser pushes thousands of these at once.
    lua_createtable(L, 0, kListingTableKeys);
    setNumber("current_players", listing.connected);
    setNumber("max_players", listing.maxconnections);
    setText("name", listing.name);
    setText("ip", listing.ip);
    setText("description", listing.desc);
    lua_createtable(L, static_cast<int>(listing.mods_info.size()), 0);
    for (size_t i = 0; i < listing.mods_info.size(); ++i) {
        const ServerModInfo& mod = listing.mods_info[i];
        // While this inner table is on top, the setters fill it instead of the listing.
        // lua_rawseti then pops it into the list at i + 1, so the first mod lands at index 1, as
        // Lua arrays expect.
        lua_createtable(L, 0, 5);
        setText("mod_name", mod.mod_name);
        setText("modinfo_name", mod.modinfo_name);
        setText("version", mod.version);
        setText("version_compatible", mod.version_compatible);
        setFlag("all_clients_require_mod", mod.all_clients_require_mod);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "mods_description");
    setFlag("mods_failed_deserialization", listing.mods_failed_deserialization);
    setNumber("port", listing.port);
    setText("guid", listing.guid.ToString());
    setNumber("ping", listing.ping);
    setFlag("dedicated", listing.dedicated && !listing.clienthosted);
    setFlag("orvuofficial", listing.orvuofficial && listing.dedicated);
    setFlag("pvp", listing.pvp);
    setText("session", listing.session);
    setFlag("mods_enabled", listing.mods);
    setFlag("client_mods_disabled", listing.clientmodsoff);
    setNumber("nat", listing.nat);
    setFlag("has_password", listing.password);
    setNumber("version", listing.v);
    // The key is set only for the owner; other listings give the scripts nil rather than false.
    // The check for an empty host keeps a listing without a host from matching an empty local user
    // id.
    if (!listing.host.empty() && listing.host == GetLocalUserID()) setFlag("owner", true);
    setFlag("friend", listing.is_friend);
    setText("tags", listing.tags);
    setFlag("friends_only", listing.fo);
    setFlag("friend_playing", listing.friend_playing);
    setFlag("steamnat", !listing.steamid.IsEmpty());
    setText("steamnatstr", listing.steamid.ToString());
    setFlag("offline", listing.offline);
    setText("row", listing.row);
    setText("mode", listing.mode);
    setText("game_data", listing.data);
    setText("playstyle", listing.intent);
    setText("world_gen_data", listing.worldgen);
    setText("players_data", listing.players);
    setText("season", listing.season);
    setText("mods_config_data", listing.mods_config_data);
    setFlag("has_details", listing.has_details);
    setFlag("clan_server", !listing.steamclanid.IsEmpty());
    setFlag("clan_only", listing.clanonly);
    setFlag("belongs_to_clan", const_cast<SteamFriendsManager&>(mFriends).IsInClan(listing.steamclanid));
    // Absent, not empty, when the listing has no clan, so scripts must allow for nil.
    if (!listing.steamclanid.IsEmpty()) setText("net_group_id", listing.steamclanid.ToString());
    setFlag("lan_only", listing.lanonly);
    setFlag("allow_new_players", listing.allownewplayers);
    setFlag("serverpaused", listing.serverpaused);
}

// Everything is cleared first, so without a simulation or Lua state the listing reports no mods
// instead of those read earlier.
void cNetworkManager::ReadServerModInfo() {
    mServerMods.clear();
    mModsEnabled = mClientModsDisabled = false;
    mModsConfigData.clear();
    if (!mSimulation || !mSimulation->GetLuaState()) return;
    mModsEnabled = mSimulation->AreModsEnabled(true);
    mClientModsDisabled = mSimulation->AreClientModsDisabled();
    for (const ModInfoRecord& mod : mSimulation->GetEnabledModsModInfoDetails())
        mServerMods.push_back({mod.name, mod.infoName, mod.version, mod.versionCompatible, mod.allClientsRequireMod});
    mModsConfigData = mSimulation->GetEnabledServerModsConfigData();
}

// Leaves metrics as it was when the script function is missing or its call fails.
void cNetworkManager::GetClientMetricsData(MetricsUser& metrics) {
    if (!PushScriptFunction("GetClientMetricsData")) return;
    lua_State* L = mSimulation->GetLuaState();
    if (!mSimulation->CallLua(0, 1)) return;
    metrics.ReadFromLua(L);
    lua_pop(L, 1);
}

// Only a filter that ran and returned false or nil refuses the user; a missing or failing filter
// lets the join go on.
bool cNetworkManager::JoinServerFilter(const std::string& userId) {
    if (!PushScriptFunction("JoinServerFilter")) return true;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushstring(L, userId.c_str());
    if (!mSimulation->CallLua(1, 1)) return true;
    const bool allowed = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return allowed;
}

// Outside a network game the fill is not even tried, so the caller's listing stays unchanged.
bool cNetworkManager::BuildOwnServerListing(cServerListing& listing) {
    return mInNetworkGame && FillServerListing(listing);
}

// The mark belongs to the caller, so several callers can follow the refreshes independently.
// Several refreshes between two calls are reported as one.
bool cNetworkManager::OwnListingRefreshedSince(uint32_t& mark) {
    if (mark == mListingRefreshes) return false;
    mark = mListingRefreshes;
    return true;
}

void cNetworkManager::StartOfflinePeer() {
    if (mPeer) return;
    // Not CreatePeer: ending the network first would stop the search that asks for the peer.
    mPeer = std::make_unique<RakNet::RakPeer>();
    mPeer->AttachPlugin(&mRPC4);
    // This peer only sends pings: it accepts no connections, and port 0 lets the system pick a
    // free port, so it cannot collide with a port already in use.
    mPeer->SetMaximumIncomingConnections(0);
    RakNet::SocketDescriptor socket(0, "");
    const RakNet::StartupResult started = mPeer->Startup(1, &socket, 1);
    if (started != RakNet::RAKNET_STARTED) {
        NET_LOG("[Warning] The ping peer did not start: %s", StartupResultName(started));
        // mRPC4 is a member that outlives this peer, so it is detached while the peer still
        // exists. The reset leaves mPeer null, which makes Ping return false and lets a later call
        // try again.
        mPeer->DetachPlugin(&mRPC4);
        mPeer.reset();
    }
}

// Needs a peer from StartOfflinePeer or a running network game; without one it returns false and
// sends nothing.
bool cNetworkManager::Ping(const std::string& address, uint16_t port) {
    return mPeer && mPeer->Ping(address.c_str(), port, false);
}

void cNetworkManager::OnServerListingUpdated(const std::string& row) {
    if (!PushScriptFunction("OnServerListingUpdated")) return;
    lua_pushstring(mSimulation->GetLuaState(), row.c_str());
    mSimulation->CallLua(1, 0);
}
