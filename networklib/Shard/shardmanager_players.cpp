// The players of the cluster: the master keeps a record of every player on any of its worlds and
// sends the changes to the secondaries once a second; each secondary keeps a copy and reports
// the changes of its own players. The master's records also carry the players' migrations.
#include <lua.hpp>

#include <algorithm>

#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/Shard/shardplayerlist.h"
#include "networklib/messages/gamemessageids.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"

// Drops the records together with everything queued about them, so no removal, arrival or waiting
// forward outlives the player it refers to. No change is announced from here.
void cShardManager::ClearPlayers() {
    mUsers.clear();
    mRemovedPlayers.clear();
    mIncoming.clear();
    mPendingForwards.clear();
}

bool cShardManager::HasIncomingMigrations() const { return !mIncoming.empty(); }

// Expects the target Lua table on top of the stack and fills it from index 1. On return counter
// holds the number of entries. The master lists the whole cluster, any other role only the local
// listings it was given.
void cShardManager::AppendClusterListingsToLua(lua_State* L, int32_t& counter,
                                               const std::vector<cPlayerListingData>& local) {
    counter = 0;
    if (mRole == kMaster) {
        for (auto& [userId, record] : mUsers) {
            const auto own = std::find_if(local.begin(), local.end(),
                                          [&id = userId](const cPlayerListingData& l) { return l.GetUserId() == id; });
            // For players on the master itself the local listing is the newer one, so it is merged
            // into the record first. Only the list object is marked, without the world event that
            // PlayerListChanged would push.
            if (own != local.end()) {
                record.listing.UpdateFrom(*own);
                if (record.listing.GetDirty() != 0 && mPlayerList) mPlayerList->MarkDirty();
            }
            lua_pushinteger(L, ++counter);
            record.listing.PushToLua(L);
            // Key and value lie above the table, which puts it at -3. This holds only while
            // PushToLua leaves exactly one value on the stack.
            lua_settable(L, -3);
        }
        return;
    }
    for (const cPlayerListingData& player : local) {
        lua_pushinteger(L, ++counter);
        player.PushToLua(L);
        lua_settable(L, -3);
    }
}

void cShardManager::SetPlayerListObject(ShardPlayerList* list) {
    mPlayerList = list;
    // A newly attached list has seen none of the earlier changes, so it starts out dirty. Null
    // detaches the list, and the other methods check for that.
    if (mPlayerList) mPlayerList->MarkDirty();
}

// Called once after a batch of changes rather than per player. A secondary only refreshes its list
// object, while the master also marks its listing and raises the event for the world.
void cShardManager::PlayerListChanged() {
    if (mPlayerList) mPlayerList->MarkDirty();
    if (mRole != kMaster) return;
    mHost.MarkPlayerListingDirty();
    mHost.PushWorldEvent("master_secondaryplayerschanged");
}

// On a master or secondary the pointer leads into mUsers, so it must not be kept beyond the
// removal of that player. Null means the player is unknown or this role has no list to search.
const cPlayerListingData* cShardManager::FindPlayerListing(const std::string& userId) const {
    if (IsMasterOrSecondary()) {
        const auto record = mUsers.find(userId);
        return record == mUsers.end() ? nullptr : &record->second.listing;
    }
    if (mRole == kPlayer && mPlayerList) return mPlayerList->FindListing(userId);
    return nullptr;
}

bool cShardManager::IsAdminPresent() const {
    return std::any_of(mUsers.begin(), mUsers.end(),
                       [](const auto& entry) { return entry.second.listing.IsServerAdmin(); });
}

bool cShardManager::IsMigrating(const std::string& userId) const {
    // Migration states are tracked in the master's records, so every other role answers false,
    // even for a player who is on the way.
    if (mRole != kMaster) return false;
    const auto record = mUsers.find(userId);
    return record != mUsers.end() && record->second.migrationState != ShardUserRecord::kNotMigrating;
}

// Counts players who have a character but are not in this world. A record with prefab hash 0 and
// one in the world here are both skipped. One shared bit is enough for flagged: flags 0x04 match a
// mask of 0x06.
cShardManager::ElsewhereCount cShardManager::CountPlayersElsewhere(uint8_t flagMask) const {
    ElsewhereCount count;
    if (mRole != kMaster) return count;
    for (const auto& [userId, record] : mUsers) {
        // Players still choosing a character are nowhere yet.
        if (record.listing.GetPrefab().GetHash() == 0 || mHost.IsUserInWorld(userId)) continue;
        ++count.players;
        if (record.listing.GetUserFlags() & flagMask) ++count.flagged;
    }
    return count;
}

// The id is saved before the erase because it lives inside the record. It then waits in
// mRemovedPlayers for the next broadcast. The iterator is invalid afterwards, and announcing the
// change is left to the caller.
void cShardManager::RemoveUser(UserRecordMap::iterator record) {
    mRemovedPlayers.push_back(record->first);
    mUsers.erase(record);
}

// --- Arriving and leaving ----------------------------------------------------------------------

void cShardManager::OnClientDisconnected(const std::string& userId) {
    // Only the id is sent. The master takes the world from the sender of the message and decides
    // from its own record whether this is a real departure or one leg of a migration.
    if (!IsMasterOrSecondary() || mLinkState != kLinkUp) return;
    RakNet::BitStream payload;
    WriteShardString(payload, userId);
    SendShardPacket(ID_SHD_D2M_PLAYER_DISCONNECTED, &payload, kMasterShardId);
}

void cShardManager::OnPlayerDisconnectedMessage(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload,
                                                uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] Unexpected shard ID_SHD_D2M_PLAYER_DISCONNECTED. Only master should receive them");
        return;
    }
    std::string userId;
    if (!ReadShardString(payload, userId)) return;
    const auto record = mUsers.find(userId);
    if (record == mUsers.end()) {
        SHARD_LOG("[Shard] Received a ID_SHD_D2M_PLAYER_DISCONNECTED message for an unknown player (%s).",
                  LogText(userId).c_str());
        return;
    }
    SHARD_LOG("[Shard] (%s) disconnected from %s", LogText(userId).c_str(), FormatShardName(source).c_str());
    ShardUserRecord& user = record->second;
    // A late report from a world the player has already left must not remove the player. If the
    // arrival on world 3 was recorded first, a disconnect from world 2 no longer matches
    // currentShard and is ignored.
    if (user.currentShard != source) return;
    if (user.migrationState == ShardUserRecord::kReady || user.migrationState == ShardUserRecord::kReadyNonPersistent) {
        // On its way to another world: it stays in the list until it arrives or gives up.
        user.currentShard = 0;
        return;
    }
    // Here a migration is open but has not reached a ready state, so no world is prepared to take
    // the player. It is cancelled and the departure is treated as final.
    if (user.migrationState != ShardUserRecord::kNotMigrating) {
        SHARD_LOG("[Shard] (%s) disconnected from origin too early", LogText(userId).c_str());
        CancelPendingMigration(user, kFailRefused, true, true);
        mHost.SendPlayerLeftEvent(user.listing);
    }
    RemoveUser(record);
    PlayerListChanged();
}

void cShardManager::OnPlayerConnectedMessage(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload,
                                             uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] Unexpected shard ID_SHD_D2M_PLAYER_CONNECTED. Only master should receive them");
        return;
    }
    std::string userId;
    uint32_t number = 0;
    if (!ReadShardString(payload, userId) || !payload.Read(number)) {
        SHARD_LOG("[Shard] Error reading shard ID_SHD_D2M_PLAYER_CONNECTED packet");
        return;
    }
    const auto record = mUsers.find(userId);
    // The report must match the open migration in state, number and origin of the message. If
    // migration 7 was replaced by 8, a late report for 7 changes nothing. The lookup test comes
    // first because the others dereference the record.
    if (record == mUsers.end() || record->second.migrationState != ShardUserRecord::kReady ||
        record->second.migrationNumber != number || record->second.destination != source) {
        SHARD_LOG("[Shard] Player has completed an unexpected migration, ignoring.");
        return;
    }
    ShardUserRecord& user = record->second;
    SHARD_LOG("[Shard] Completed migration #%u for player (%s)", number, LogText(userId).c_str());
    // The duration is worked out before ClearMigration, while the record still describes this
    // migration.
    PostMigrationMetric(userId, mHost.GetGameTimeMs() - user.migrationStartMs, "success");
    user.currentShard = source;
    ClearMigration(user);
}

// Removes players who belong to no world and are not on the way to one, such as those whose
// migration was cancelled after their old world had reported them gone.
void cShardManager::SweepDepartedPlayers() {
    bool removed = false;
    for (auto record = mUsers.begin(); record != mUsers.end();) {
        const ShardUserRecord& user = record->second;
        const bool migrating = user.migrationState != ShardUserRecord::kNotMigrating;
        const bool onTheWay = user.migrationState == ShardUserRecord::kReady ||
                              user.migrationState == ShardUserRecord::kReadyNonPersistent;
        if (user.currentShard == 0 && !onTheWay) {
            mHost.SendPlayerLeftEvent(user.listing);
            // The iterator is advanced before the call erases its old position, so the loop can
            // continue with the next record.
            RemoveUser(record++);
            removed = true;
            continue;
        }
        // The loop only ever raises this flag, so it has to be lowered before the sweep for the
        // result to describe the current players. A player in migration counts as elsewhere even
        // while still recorded on this shard.
        if (migrating || user.currentShard != mShardId) mPlayerElsewhere = true;
        ++record;
    }
    if (removed) PlayerListChanged();
}

// Ends every player recorded on the lost world. Players between worlds have currentShard 0 and are
// not touched, even if they came from there. The leave event needs the listing, so it is sent
// before the record goes.
void cShardManager::EndPlayersOfLostWorld(uint32_t shardId) {
    bool removed = false;
    for (auto record = mUsers.begin(); record != mUsers.end();) {
        if (record->second.currentShard != shardId) {
            ++record;
            continue;
        }
        mHost.SendPlayerLeftEvent(record->second.listing);
        CancelPendingMigration(record->second, kFailRefused, true, true);
        RemoveUser(record++);
        removed = true;
    }
    if (removed) PlayerListChanged();
}

// --- The lists between the worlds --------------------------------------------------------------

void cShardManager::SendClusterPlayerList(const ShardRecord* to) {
    // With no target, only changed listings go to all secondaries. With a target, that one world
    // gets every listing in full. Updates each start with a true bit, and a single false bit opens
    // the removals: A changed and B gone gives true, A, fields, false, B.
    RakNet::BitStream list;
    for (auto& [userId, record] : mUsers) {
        if (!to && record.listing.GetDirty() == 0) continue;
        list.Write(true);
        WriteShardString(list, userId);
        record.listing.SerializeAll(list, to != nullptr);
        // Flags are cleared only after a broadcast. A full list reaches a single world, and
        // clearing them there would keep the pending changes from the others. The removal list is
        // held back for the same reason.
        if (!to) record.listing.ClearDirty();
    }
    if (!to && !mRemovedPlayers.empty()) {
        list.Write(false);
        for (const std::string& userId : mRemovedPlayers) WriteShardString(list, userId);
        mRemovedPlayers.clear();
    }
    if (list.GetNumberOfBitsUsed() == 0) return;
    SendOptions options;
    options.broadcast = to == nullptr;
    options.record = to;
    SendShardPacket(ID_SHD_M2S_PLAYER_LIST, &list, to ? to->shardId : 0, options);
}

// Reports changed listings of local players to the master and clears each flag once written, so a
// change goes out once. Departures are not part of this list, as OnClientDisconnected sends them
// separately.
void cShardManager::SendSecondaryPlayerList() {
    if (mLinkState != kLinkUp) return;
    RakNet::BitStream list;
    for (cPlayerListingData* listing : mHost.RefreshLocalPlayerListings()) {
        if (listing->GetDirty() == 0) continue;
        WriteShardString(list, listing->GetUserId());
        listing->SerializeAll(list, false);
        listing->ClearDirty();
    }
    if (list.GetNumberOfBitsUsed() > 0) SendShardPacket(ID_SHD_S2M_PLAYER_LIST, &list, kMasterShardId);
}

void cShardManager::OnSecondaryPlayerList(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("WARNING: Received secondary shard player list data intended for Master server");
        return;
    }
    // Updates are taken only from a shard in the table. The records must exist already, because
    // this message never creates players.
    if (!mTable.Find(source)) {
        SHARD_LOG("WARNING: Received player list for an unknown secondary shard");
        return;
    }
    bool changed = false;
    while (payload.GetNumberOfUnreadBits() > 0) {
        std::string userId;
        if (!ReadShardString(payload, userId)) {
            SHARD_LOG("Error reading shard ID_SHD_S2M_PLAYER_LIST packet");
            break;
        }
        const auto record = mUsers.find(userId);
        if (record == mUsers.end()) {
            // The fields carry no length: nothing after an unknown player can be found.
            SHARD_LOG("Cluster player not found in ID_SHD_S2M_PLAYER_LIST packet");
            break;
        }
        const bool read = record->second.listing.DeserializeAll(payload);
        // Checked before the read result, since a listing that broke off halfway may already have
        // changed. The dirty flag is left set on purpose: the next broadcast uses it to pass the
        // change on to the secondaries.
        changed = changed || record->second.listing.GetDirty() != 0;
        if (!read) break;
    }
    if (changed) PlayerListChanged();
}

void cShardManager::OnClusterPlayerList(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t) {
    if (mRole != kSecondary) {
        SHARD_LOG("WARNING: Received cluster player list intended for secondary shard servers");
        return;
    }
    if (mLinkState != kLinkUp) return;
    bool changed = false;
    bool intact = true;
    while (intact && payload.GetNumberOfUnreadBits() > 0) {
        bool updated = false;
        payload.Read(updated);
        if (!updated) break;
        std::string userId;
        if (!ReadShardString(payload, userId)) {
            SHARD_LOG("Error reading shard ID_SHD_M2S_PLAYER_LIST packet");
            intact = false;
            break;
        }
        auto record = mUsers.find(userId);
        if (record != mUsers.end()) {
            // Clearing first means that a dirty flag found after the read comes from this packet
            // and not from an earlier one.
            record->second.listing.ClearDirty();
            intact = record->second.listing.DeserializeAll(payload);
            changed = changed || record->second.listing.GetDirty() != 0;
            continue;
        }
        // A new player is built outside the map and inserted only after a complete read, so a
        // damaged packet leaves no half-filled record behind.
        ShardUserRecord added;
        added.listing.SetUserId(userId);
        intact = added.listing.DeserializeAll(payload);
        if (intact) {
            mUsers.emplace(userId, std::move(added));
            changed = true;
        }
    }
    // Reached with intact still true after the false bit that ends the updates. After a failed
    // read the position in the stream is unknown, so the removals are skipped instead of being
    // read from the wrong place.
    while (intact && payload.GetNumberOfUnreadBits() > 0) {
        std::string userId;
        if (!ReadShardString(payload, userId)) {
            SHARD_LOG("Error reading shard ID_SHD_M2S_PLAYER_LIST packet");
            break;
        }
        const auto record = mUsers.find(userId);
        if (record == mUsers.end()) {
            SHARD_LOG("Cluster player to remove not found in ID_SHD_M2S_PLAYER_LIST packet");
            // An unknown id can be skipped here because each entry is just a string, and the next
            // one follows directly.
            continue;
        }
        // Erased directly rather than through RemoveUser, which would queue the id for a broadcast
        // that the master has already made.
        mUsers.erase(record);
        changed = true;
    }
    if (changed) PlayerListChanged();
}
