// The hosted game's listing: filled from the host's settings and state, kept as the offline
// ping response, its players text, and the script table of any listing. Also the small script
// questions the host asks (mods, metrics, the join filter).
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <set>

#include "networklib/listings/masterserverbroadcast.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/hosting/upnp.h"
#include "simlib/simulation.h"
#include "systemlib/appversion.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"

namespace {
// The keys of a listing's script table (and of its mods' tables), in the order they are set.
enum ListingKey : int {
    // Each value is also an index into kListingKeyNames, so a new key goes at the same place in
    // both lists, and kListingKeyCount stays last.
    kCurrentPlayers, kMaxPlayers, kName, kIp, kDescription, kModsDescription, kModName, kModinfoName,
    kVersion, kVersionCompatible, kAllClientsRequireMod, kModsFailedDeserialization, kPort, kGuid, kPing,
    kDedicated, kOrvuofficial, kPvp, kSession, kModsEnabled, kClientModsDisabled, kNat, kHasPassword, kOwner,
    kFriend, kTags, kFriendsOnly, kFriendPlaying, kSteamnat, kSteamnatstr, kOffline, kRow, kMode, kGameData,
    kPlaystyle, kWorldGenData, kPlayersData, kSeason, kModsConfigData, kHasDetails, kClanServer, kClanOnly,
    kBelongsToClan, kNetGroupId, kLanOnly, kAllowNewPlayers, kServerpaused, kListingKeyCount
};
// The array is sized by the enum, so a forgotten name would still compile: the names after the gap
// would shift by one key and the last entry would be null.
constexpr const char* kListingKeyNames[kListingKeyCount] = {
    "current_players", "max_players", "name", "ip", "description", "mods_description", "mod_name", "modinfo_name",
    "version", "version_compatible", "all_clients_require_mod", "mods_failed_deserialization", "port", "guid", "ping",
    "dedicated", "orvuofficial", "pvp", "session", "mods_enabled", "client_mods_disabled", "nat", "has_password",
    "owner", "friend", "tags", "friends_only", "friend_playing", "steamnat", "steamnatstr", "offline", "row", "mode",
    "game_data", "playstyle", "world_gen_data", "players_data", "season", "mods_config_data", "has_details",
    "clan_server", "clan_only", "belongs_to_clan", "net_group_id", "lan_only", "allow_new_players", "serverpaused",
};
// The keys of a listing's own table: all but the four of a mod alone ("version" is both's).
constexpr int kListingTableKeys = kListingKeyCount - 4;

// The key names as script strings, made once per script state and kept in its registry: a list
// of thousands of listings does not hash every name for every listing. Lives on the stack while
// the listing is pushed.
class ListingKeys {
public:
    // Leaves the table of names on the stack and remembers its place. The first use in a script
    // state builds the table and stores it in the registry; later uses only fetch it.
    explicit ListingKeys(lua_State* L) : mL(L) {
        lua_pushlightuserdata(L, const_cast<char*>(&kRegistryTag));
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_createtable(L, kListingKeyCount, 0);
            for (int key = 0; key < kListingKeyCount; ++key) {
                lua_pushstring(L, kListingKeyNames[key]);
                // Lua arrays count from 1, so kCurrentPlayers (0) is stored in slot 1. Push adds
                // the same 1 when it reads.
                lua_rawseti(L, -2, key + 1);
            }
            lua_pushlightuserdata(L, const_cast<char*>(&kRegistryTag));
            // lua_rawset pops the value it stores; the copy keeps one reference on the stack for
            // mIndex.
            lua_pushvalue(L, -2);
            lua_rawset(L, LUA_REGISTRYINDEX);
        }
        mIndex = lua_gettop(L);
    }
    // Removes the name table from beneath whatever was pushed after it, so a finished listing
    // table moves down one place and stays on top for the caller.
    ~ListingKeys() { lua_remove(mL, mIndex); }
    void Push(ListingKey key) const { lua_rawgeti(mL, mIndex, key + 1); }

private:
    // Only the address matters: it is a registry key that no other library's key can equal.
    static constexpr char kRegistryTag = 0;
    lua_State* mL;
    int mIndex = 0;
};

// A steady clock, so a change of the system's time can neither stall nor hurry the refresh that is
// timed with it.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Gives false and leaves the listing untouched unless this manager hosts, has reached kConnecting
// and has a peer. UpdateOfflinePingResponse relies on this check when it uses mPeer afterwards.
bool cNetworkManager::FillServerListing(cServerListing& listing) {
    if (!mIsServer || mConnectionState < kConnecting || !mPeer) return false;
    listing.row = mBrowser.GetBroadcast().GetRowId();
    listing.region = "US";
    listing.name = GetDefaultServerName();
    listing.desc = mClusterDescription;
    listing.mods_info = mServerMods;
    listing.port = GetExternalPort();
    listing.maxconnections = static_cast<uint16_t>(mMaxPlayers);
    // Must come before the count and the players text are read below, since UpdatePlayersData
    // writes both. The flag spares the script call when no player has changed.
    if (mHostedData && mHostedData->mPlayersDirty) UpdatePlayersData();
    listing.connected = mHostedData ? mHostedData->mPlayerCount : 0;
    listing.guid = mGameInfo.mHostGUID;
    // A server of the dedicated flavour says so: its clients then expect its store checks. The
    // store side holds the flavour per manager, so one process can run a client and a server.
    listing.dedicated = mPunchthrough.IsDedicated();
    // True for a player's own game and also for a dedicated world that the owner's client started.
    // PushServerListing uses it to keep such a world from showing as dedicated.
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
    // The listing object is reused between refreshes, so an owner set while the game was
    // friends-only has to be cleared once it no longer is.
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
            // A world whose address cannot be given is left out of the listing until a later
            // refresh finds it.
            if (!mShardManager.GetShardInfo(shardId, world.address, port, world.steamid)) continue;
            world.id = std::to_string(shardId);
            world.port = port;
            listing.secondaries[world.id] = world;
        }
    }
    return true;
}

// Rebuilds the listing and the ping answer at most every half second unless forced: after a
// refresh at 10.0 a call at 10.4 returns at once and one at 10.6 goes through.
void cNetworkManager::UpdateOfflinePingResponse(bool force) {
    const double now = NowSeconds();
    if (!force && now - mLastPingResponseRefresh <= 0.5) return;
    // Set before the listing is filled, so a failed attempt also waits out the half second before
    // an unforced retry.
    mLastPingResponseRefresh = now;
    if (!FillServerListing(mGameInfo.mListing)) return;
    // Zero is skipped when the counter wraps, so a mark that starts at 0 in
    // OwnListingRefreshedSince differs from the counter after any refresh.
    if (++mListingRefreshes == 0) mListingRefreshes = 1;
    RakNet::BitStream response;
    mGameInfo.mListing.SerializeForOfflinePing(response);
    mPeer->SetOfflinePingResponse(reinterpret_cast<const char*>(response.GetData()), response.GetNumberOfBytesUsed());
}

// Brings the stored player list in line with the client objects, counts the players and has the
// script function DataDumper turn their table into text. Without that function the text is empty,
// but the list and the count are still brought up to date.
void cNetworkManager::UpdatePlayersData() {
    if (!mHostedData) return;
    std::vector<cPlayerListingData>& hosted = mHostedData->mPlayers;
    uint16_t count = 0;
    std::string text;
    // The pushed function stays on the stack beneath its argument table until CallLua below, so
    // everything pushed in between has to be popped again.
    lua_State* L = PushScriptFunction("DataDumper") ? mSimulation->GetLuaState() : nullptr;
    if (L) lua_newtable(L);
    const bool master = mShardManager.GetRole() == cShardManager::kMaster;
    // The players gone since the last pass are those whose ids are left in this set.
    std::set<std::string> gone;
    for (const cPlayerListingData& player : hosted) gone.insert(player.GetUserId());
    // A client that hosts is player 1 itself and its guests count from 2; on the dedicated server
    // the first player gets 1.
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
            // Users still being set up or moving between worlds are not counted. Their ids also
            // stay in the gone set, so an entry they already had is removed below.
            if (client->IsSetupPending() || client->IsMigratingIn() || client->IsMigratingOut()) continue;
            key = ++index;
        }
        ++count;
        const cPlayerListingData& listing = client->GetListing();
        auto entry = std::find_if(hosted.begin(), hosted.end(), [&](const cPlayerListingData& player) {
            return player.GetUserId() == listing.GetUserId();
        });
        if (entry == hosted.end()) {
            // Inserting may move the vector's storage, so the iterator is taken anew from insert;
            // the script push below still uses it.
            entry = hosted.insert(hosted.end(), listing);
        } else {
            entry->UpdateFrom(listing);
            gone.erase(listing.GetUserId());
        }
        // On a master the table is left empty here, because AppendClusterListingsToLua fills it
        // after the loop from the hosted list.
        if (L && !master) {
            lua_pushinteger(L, key);
            entry->PushToLua(L);
            lua_settable(L, -3);
        }
    }
    // With A, B and C stored and A, C and D seen in the loop, only B is still in the set: B is
    // erased and D was added above. This has to run before the hosted list is handed to the shard
    // manager.
    std::erase_if(hosted, [&](const cPlayerListingData& player) { return gone.count(player.GetUserId()) != 0; });
    if (L) {
        if (master) {
            // Goes in as this world's count and is read back after the call for the whole cluster.
            int32_t clusterCount = count;
            mShardManager.AppendClusterListingsToLua(L, clusterCount, hosted);
            count = static_cast<uint16_t>(clusterCount);
        }
        if (mSimulation->CallLua(1, 1)) {
            // Only a real string is taken; the type test also turns down a number, which
            // lua_tostring would convert. The result is popped in either case, but only after a
            // call that succeeded.
            if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    mHostedData->mPlayersData = text;
    mHostedData->mPlayerCount = count;
    // Cleared last, once the text and count are stored; MarkPlayersDirty sets it again for the
    // next pass.
    mHostedData->mPlayersDirty = false;
}

// Leaves exactly one new table on top of the stack. The name table lies beneath it while it is
// filled and goes when keys is destroyed at the end.
void cNetworkManager::PushServerListing(lua_State* L, const cServerListing& listing) const {
    const ListingKeys keys(L);
    const auto setText = [&](ListingKey key, const std::string& value) {
        keys.Push(key);
        lua_pushlstring(L, value.data(), value.size());
        // With key and value pushed, -3 is whatever table was on top before them. That lets the
        // same helpers fill a mod's table inside the loop and the listing's own table outside it.
        lua_rawset(L, -3);
    };
    const auto setNumber = [&](ListingKey key, double value) {
        keys.Push(key);
        lua_pushnumber(L, value);
        lua_rawset(L, -3);
    };
    const auto setFlag = [&](ListingKey key, bool value) {
        keys.Push(key);
        lua_pushboolean(L, value);
        lua_rawset(L, -3);
    };
    // Sized for its keys: the browser pushes thousands of these at once.
    lua_createtable(L, 0, kListingTableKeys);
    setNumber(kCurrentPlayers, listing.connected);
    setNumber(kMaxPlayers, listing.maxconnections);
    setText(kName, listing.name);
    setText(kIp, listing.ip);
    setText(kDescription, listing.desc);
    // The key waits on the stack under the array while the mods are added; the lua_rawset after
    // the loop takes both.
    keys.Push(kModsDescription);
    lua_createtable(L, static_cast<int>(listing.mods_info.size()), 0);
    for (size_t i = 0; i < listing.mods_info.size(); ++i) {
        const ServerModInfo& mod = listing.mods_info[i];
        lua_createtable(L, 0, 5);
        setText(kModName, mod.mod_name);
        setText(kModinfoName, mod.modinfo_name);
        setText(kVersion, mod.version);
        setText(kVersionCompatible, mod.version_compatible);
        setFlag(kAllClientsRequireMod, mod.all_clients_require_mod);
        // Pops the mod's table into the array, so the array is on top again for the next mod. Mod
        // 0 goes to slot 1.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_rawset(L, -3);
    setFlag(kModsFailedDeserialization, listing.mods_failed_deserialization);
    setNumber(kPort, listing.port);
    setText(kGuid, listing.guid.ToString());
    setNumber(kPing, listing.ping);
    // A dedicated world started by its owner's client has both flags set, so scripts see it as not
    // dedicated.
    setFlag(kDedicated, listing.dedicated && !listing.clienthosted);
    // Asks only for the dedicated flag, so unlike the key above it does not depend on who started
    // the world.
    setFlag(kOrvuofficial, listing.orvuofficial && listing.dedicated);
    setFlag(kPvp, listing.pvp);
    setText(kSession, listing.session);
    setFlag(kModsEnabled, listing.mods);
    setFlag(kClientModsDisabled, listing.clientmodsoff);
    setNumber(kNat, listing.nat);
    setFlag(kHasPassword, listing.password);
    // A number here, while the same key in a mod's table holds text.
    setNumber(kVersion, listing.v);
    // The key is set only when true, so scripts read nil, not false, for other hosts' games. The
    // empty test keeps a listing without a host from matching an empty local id.
    if (!listing.host.empty() && listing.host == GetLocalUserID()) setFlag(kOwner, true);
    setFlag(kFriend, listing.is_friend);
    setText(kTags, listing.tags);
    setFlag(kFriendsOnly, listing.fo);
    setFlag(kFriendPlaying, listing.friend_playing);
    setFlag(kSteamnat, !listing.steamid.IsEmpty());
    setText(kSteamnatstr, listing.steamid.ToString());
    setFlag(kOffline, listing.offline);
    setText(kRow, listing.row);
    setText(kMode, listing.mode);
    setText(kGameData, listing.data);
    setText(kPlaystyle, listing.intent);
    setText(kWorldGenData, listing.worldgen);
    setText(kPlayersData, listing.players);
    setText(kSeason, listing.season);
    setText(kModsConfigData, listing.mods_config_data);
    setFlag(kHasDetails, listing.has_details);
    setFlag(kClanServer, !listing.steamclanid.IsEmpty());
    setFlag(kClanOnly, listing.clanonly);
    setFlag(kBelongsToClan, mFriendsService->IsInClan(listing.steamclanid));
    // Absent for a listing without a clan, so scripts can test the key itself.
    if (!listing.steamclanid.IsEmpty()) setText(kNetGroupId, listing.steamclanid.ToString());
    setFlag(kLanOnly, listing.lanonly);
    setFlag(kAllowNewPlayers, listing.allownewplayers);
    setFlag(kServerpaused, listing.serverpaused);
}

void cNetworkManager::ReadServerModInfo() {
    // Everything is cleared first, so a manager without a script state ends with no mods and not
    // with those of an earlier read.
    mServerMods.clear();
    mModsEnabled = mClientModsDisabled = false;
    mModsConfigData.clear();
    if (mSimulation && mSimulation->GetLuaState()) {
        mModsEnabled = mSimulation->AreModsEnabled(true);
        mClientModsDisabled = mSimulation->AreClientModsDisabled();
        for (const ModInfoRecord& mod : mSimulation->GetEnabledModsModInfoDetails())
            mServerMods.push_back(
                {mod.name, mod.infoName, mod.version, mod.versionCompatible, mod.allClientsRequireMod});
        mModsConfigData = mSimulation->GetEnabledServerModsConfigData();
    }
    // Told on every read, also when the list came out empty, so the observer can drop what it
    // held.
    if (mServerModsObserver) mServerModsObserver(mServerMods);
}

// Leaves metrics unchanged when the script function is missing or fails, so the caller's values
// stand.
void cNetworkManager::GetClientMetricsData(MetricsUser& metrics) {
    if (!PushScriptFunction("GetClientMetricsData")) return;
    lua_State* L = mSimulation->GetLuaState();
    if (!mSimulation->CallLua(0, 1)) return;
    metrics.ReadFromLua(L);
    lua_pop(L, 1);
}

// Lets the user in when the scripts define no filter or when the filter's call fails. Otherwise
// only false or nil refuses: in Lua a returned 0 counts as true.
bool cNetworkManager::JoinServerFilter(const std::string& userId) {
    if (!PushScriptFunction("JoinServerFilter")) return true;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushstring(L, userId.c_str());
    if (!mSimulation->CallLua(1, 1)) return true;
    const bool allowed = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return allowed;
}

bool cNetworkManager::BuildOwnServerListing(cServerListing& listing) {
    // Outside a network game the answer is false before anything is filled.
    return mInNetworkGame && FillServerListing(listing);
}

// Each caller keeps its own mark, so several can follow the same counter. Starting at 0, the first
// call after a refresh sets the mark to 1 and gives true; further calls give false until the next
// refresh.
bool cNetworkManager::OwnListingRefreshedSince(uint32_t& mark) {
    if (mark == mListingRefreshes) return false;
    mark = mListingRefreshes;
    return true;
}

// Makes a peer just for pings. One that already exists is kept, whether it hosts, plays or
// searches, so calling this repeatedly does no harm.
void cNetworkManager::StartOfflinePeer() {
    if (mPeer) return;
    // Not CreatePeer: ending the network first would stop the search that asks for the peer.
    mPeer = std::make_unique<RakNet::RakPeer>();
    mPeer->AttachPlugin(&mRPC4);
    // This peer only asks and listens for answers, so nobody may connect to it. Port 0 below lets
    // the system choose a free port.
    mPeer->SetMaximumIncomingConnections(0);
    RakNet::SocketDescriptor socket(0, "");
    const RakNet::StartupResult started = mPeer->Startup(1, &socket, 1);
    if (started != RakNet::RAKNET_STARTED) {
        NET_LOG("[Warning] The ping peer did not start: %s", StartupResultName(started));
        // The plugin belongs to the manager and outlives this peer, so it is detached before the
        // peer is destroyed. With mPeer empty again, Ping gives false and a later call can try to
        // start anew.
        mPeer->DetachPlugin(&mRPC4);
        mPeer.reset();
    }
}

bool cNetworkManager::Ping(const std::string& address, uint16_t port) {
    // The last argument asks for an answer even from a server that accepts no more connections, so
    // a full server still responds. True means the ping went out, not that it was answered.
    return mPeer && mPeer->Ping(address.c_str(), port, false);
}

// Passes on only the row, the same value scripts find under the listing's "row" key. Without the
// script function the update goes unannounced.
void cNetworkManager::OnServerListingUpdated(const std::string& row) {
    if (!PushScriptFunction("OnServerListingUpdated")) return;
    lua_pushstring(mSimulation->GetLuaState(), row.c_str());
    mSimulation->CallLua(1, 0);
}
