// Placing players: a player enters the cluster through the master, which sends it on to the
// world its save location names; a secondary admits only players that arrive by migration. Also
// the restart of a migration when a player resumes, the players waiting for their world to be
// ready, the save-location files and the slots a full world keeps for arriving players.
#include <algorithm>

#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/saves/savelocation.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"

// --- Forwards ------------------------------------------------------------------------------------

void cShardManager::ForwardPlayer(const std::string& userId, uint32_t destination, bool joining) {
    // A player whose destination is the master stays here, so authentication finishes with the
    // admin argument false and no migration is opened. Other destinations take the path below,
    // which expects a record in mUsers that is not yet migrating.
    if (destination == kMasterShardId) {
        mHost.CompleteClientAuthentication(userId, false);
        return;
    }
    SHARD_LOG("[Shard] Forwarding player to %s", FormatShardName(destination).c_str());
    const auto found = mUsers.find(userId);
    const char* failure = nullptr;
    if (found == mUsers.end() || found->second.migrationState != ShardUserRecord::kNotMigrating) {
        failure = "[Shard] Invalid player state during forward.";
    } else if (IsMigrationAllowed(userId, mShardId, destination) != 0) {
        // A result of 0 means allowed, and the call also opens the migration on the record. Any
        // failure found after this point therefore has to cancel it again, while the two earlier
        // failures have nothing to undo.
        failure = "[Shard] Failed to initiate migration for a player forward.";
    } else {
        const ShardHost::ClientState client = mHost.GetClientState(userId);
        if (!client.exists)
            failure = "[Shard] Missing client object for forwarding player.";
        else if (client.pendingMigration != client.setupComplete || client.inWorld || client.migrationStarted)
            failure = "[Shard] Invalid client object state during forward.";
        // The migration just opened goes nowhere: nobody else heard of it.
        if (failure) CancelPendingMigration(found->second, kFailRefused, false, false);
    }
    // Every failure ends here with the connection closed, so a player who cannot be forwarded is
    // not left connected and waiting.
    if (failure) {
        SHARD_LOG("%s", failure);
        mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
        return;
    }
    ShardUserRecord& record = found->second;
    // The client flag blocks a second start, since RestartMigration and UpdatePendingForwards both
    // test it. The record goes straight to kReady, the state OnPlayerConnectedMessage demands
    // before it accepts the arrival.
    mHost.SetMigrationStarted(userId, true);
    SetMigratingFlag(record, true);
    record.migrationState = ShardUserRecord::kReady;
    const cPlayerListingData* listing = mHost.GetClientListing(userId);
    // The connected client's listing is preferred, and the copy in the record serves when the host
    // has none.
    const cPlayerListingData& source = listing ? *listing : record.listing;
    RakNet::BitStream forward;
    WriteShardString(forward, userId);
    forward.Write(source.GetColour());
    forward.Write(record.migrationNumber);
    forward.Write(source.IsServerAdmin());
    // The admin flag is a single bit, so the stream is padded to a whole byte before the
    // inventory. OnPlayerForward aligns at the same point. Changing the fields or the alignment on
    // one side only would shift everything read after them.
    forward.AlignWriteToByteBoundary();
    mHost.SerializeInventory(userId, forward);
    SendShardPacket(joining ? ID_SHD_M2D_PLAYER_FORWARD : ID_SHD_M2D_NON_JOINING_PLAYER_FORWARD, &forward,
                    destination);
}

// Prepares a secondary for a player who has not connected yet. The identity and inventory are kept
// in mIncoming until OnPlayerConnected claims them, and the master is then told that this world is
// ready.
void cShardManager::OnPlayerForward(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload, uint32_t) {
    if (mRole != kSecondary) {
        SHARD_LOG("[Shard] Player forward request without being a secondary shard server");
        return;
    }
    const char* error = id == ID_SHD_M2D_PLAYER_FORWARD
                            ? "[Shard] Error reading shard ID_SHD_M2D_PLAYER_FORWARD packet"
                            : "[Shard] Error reading shard ID_SHD_M2D_NON_JOINING_PLAYER_FORWARD packet";
    std::string userId;
    uint32_t colour = 0;
    IncomingMigration entry;
    if (!ReadShardString(payload, userId) || !payload.Read(colour) || !payload.Read(entry.number) ||
        !payload.Read(entry.admin)) {
        SHARD_LOG("%s", error);
        // If the id was read but a later field was not, an older entry for the same player is
        // dropped too, so the player cannot be admitted on outdated data. An unreadable packet
        // with no id leaves mIncoming alone.
        if (const auto stale = mIncoming.find(userId); !userId.empty() && stale != mIncoming.end())
            RemoveIncoming(stale);
        return;
    }
    payload.AlignReadToByteBoundary();
    entry.joining = id == ID_SHD_M2D_PLAYER_FORWARD;
    entry.persistent = true;
    // The rest of the payload is the inventory, kept as raw bits with its exact length. The buffer
    // is rounded up to whole bytes: 13 bits need 2 bytes, and carriedBits stays 13 for the later
    // replay.
    entry.carriedBits = payload.GetNumberOfUnreadBits();
    entry.carried.resize(RakNet::BitStream::BitsToBytes(entry.carriedBits));
    if (entry.carriedBits > 0) payload.ReadBits(entry.carried.data(), entry.carriedBits);
    // Copied out because entry is moved into AddIncoming, while the number is still needed for the
    // reply.
    const uint32_t number = entry.number;
    SHARD_LOG("[Shard] Received forward request #%u for (%s)", number, LogText(userId).c_str());
    // The entry is stored before the ready message goes out. A player arriving in response must
    // already find it, or OnPlayerConnected would turn the player away.
    AddIncoming(userId, std::move(entry));
    mHost.SetColourOwner(userId, colour);
    RakNet::BitStream ready;
    WriteShardString(ready, userId);
    ready.Write(number);
    WriteShardString(ready, mHost.GetClusterPassword());
    SendShardPacket(ID_SHD_D2M_MIGRATION_READY, &ready, kMasterShardId);
}

// --- Arrivals ------------------------------------------------------------------------------------

void cShardManager::OnPlayerConnected(const std::string& userId, const RakNet::SystemAddress& address) {
    // Sorts a new connection into one of three cases: a first arrival at the master, the end of a
    // persistent migration, or a pass through the master on the way to another world. The first
    // and last continue to ForwardPlayer.
    if (!IsMasterOrSecondary()) {
        mHost.CompleteClientAuthentication(userId, false);
        return;
    }
    bool joining = false;
    const auto incoming = mIncoming.find(userId);
    if (incoming == mIncoming.end()) {
        if (mRole == kSecondary) {
            // Players reach a secondary only by migration.
            SHARD_LOG("[Shard] Player '%s' connected with no incoming migration, disconnecting them.",
                      LogText(userId).c_str());
            mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
            return;
        }
        auto record = mUsers.find(userId);
        if (record != mUsers.end()) {
            // The player connected again while a record still exists, so a migration left over
            // from before is cancelled. Otherwise ForwardPlayer would reject the record as already
            // migrating.
            CancelPendingMigration(record->second, kFailRefused, true, true);
        } else {
            record = mUsers.emplace(userId, ShardUserRecord{}).first;
            if (const cPlayerListingData* listing = mHost.GetClientListing(userId)) record->second.listing = *listing;
            record->second.listing.SetUserId(userId);
            // The broadcast writes updates first and removals after them. If a player left and
            // returned between two broadcasts, an id still waiting here would make the secondaries
            // add the player and then delete the same player again.
            std::erase(mRemovedPlayers, userId);
            PlayerListChanged();
        }
        record->second.currentShard = mShardId;
        record->second.playerAddress = address;
        joining = true;
    } else {
        // Moved out of the map because RemoveIncoming discards the stored entry, while its number
        // and flags are used afterwards.
        const IncomingMigration entry = std::move(incoming->second);
        RakNet::BitStream carried;
        if (entry.carriedBits > 0) carried.WriteBits(entry.carried.data(), entry.carriedBits);
        mHost.ReadArrivingInventory(userId, carried);
        // A persistent entry means the player stays in this world. The number goes back to the
        // master, which uses it to match this arrival to the migration it is tracking.
        if (entry.persistent) {
            RakNet::BitStream connected;
            WriteShardString(connected, userId);
            connected.Write(entry.number);
            SendShardPacket(ID_SHD_D2M_PLAYER_CONNECTED, &connected, kMasterShardId);
            SHARD_LOG("[Shard] Completed incoming migration #%u for (%s)", entry.number, LogText(userId).c_str());
        }
        RemoveIncoming(incoming);
        if (entry.persistent) {
            mHost.CompleteClientAuthentication(userId, entry.admin);
            return;
        }
        // A non-persistent arrival only passes through the master, and it must match the open
        // migration in state, number and destination. An entry numbered 4 does not admit a player
        // whose record has moved on to number 5.
        const auto record = mUsers.find(userId);
        if (mRole != kMaster || record == mUsers.end() ||
            record->second.migrationState != ShardUserRecord::kReadyNonPersistent ||
            record->second.migrationNumber != entry.number || record->second.destination != mShardId) {
            mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
            return;
        }
        ShardUserRecord& user = record->second;
        user.currentShard = kMasterShardId;
        user.playerAddress = address;
        // The finished leg is cleared first because ForwardPlayer accepts only a record in
        // kNotMigrating. joining is still false here, so the next world receives the non-joining
        // form of the forward.
        ClearMigration(user);
    }
    ForwardPlayer(userId, ReadSaveLocation(userId), joining);
}

// With ignoreJoining set, an entry created by a joining forward does not count, which leaves only
// players moving between worlds.
bool cShardManager::HasIncomingMigration(const std::string& userId, bool ignoreJoining) const {
    const auto entry = mIncoming.find(userId);
    return entry != mIncoming.end() && !(ignoreJoining && entry->second.joining);
}

// Tells how many slots to hold back from the player with this net id. With three expected
// arrivals, an unconnected stranger gets 3, while one of the three gets 0. A player who is already
// connected also gets 0.
uint32_t cShardManager::CountReservedMigrationSlots(const NetID& netId) const {
    uint32_t reserved = 0;
    const bool connected = mHost.HasClientWithNetId(netId);
    for (const auto& [userId, entry] : mIncoming) {
        const cPlayerListingData* listing = FindPlayerListing(userId);
        // The connecting player is one of the expected arrivals.
        if (listing && listing->GetNetID() == netId) return 0;
        if (!connected) ++reserved;
    }
    return reserved;
}

// --- Resumed players and the players waiting for their world -----------------------------------

bool cShardManager::RestartMigration(const std::string& userId, bool& startedOut) {
    // The result and startedOut are read together. False means the restart was refused, true with
    // startedOut false means the player already belongs on this master, and true with startedOut
    // true means a migration was requested or queued.
    startedOut = false;
    if (!IsMasterOrSecondary()) {
        SHARD_LOG("[Shard] Attempting to restart migration on the client?");
        return false;
    }
    const ShardHost::ClientState client = mHost.GetClientState(userId);
    if (client.inWorld) {
        SHARD_LOG("[Shard] Player still in world when restarting migration");
        return false;
    }
    if (client.migrationStarted) {
        SHARD_LOG("[Shard] Player has already started migration previously");
        return false;
    }
    // Only the master reads the save location. A secondary sends the player back through the
    // master, which then picks the final world.
    const uint32_t destination = mRole == kMaster ? ReadSaveLocation(userId) : kMasterShardId;
    if (mRole == kMaster && destination == kMasterShardId) return true;
    const ShardRecord* world = mTable.Find(destination);
    if (!world) {
        SHARD_LOG("[Shard] Player %s trying to migrate to an unknown world (%s)", LogText(userId).c_str(),
                  FormatShardName(destination).c_str());
        return false;
    }
    startedOut = true;
    if (world->state == ShardRecord::kAvailable) {
        if (mRole == kMaster)
            ForwardPlayer(userId, destination, false);
        else
            SendNonPersistentRequest(userId);
        return true;
    }
    SHARD_LOG("[Shard] Player %s waiting to migrate to world (%s)", LogText(userId).c_str(),
              FormatShardName(destination).c_str());
    // The queue is keyed by connection guid, so queuing the same connection again replaces its
    // entry and restarts its waiting time.
    mPendingForwards[client.guid] = PendingForward{userId, destination, mHost.GetGameTimeMs()};
    return true;
}

// Checks each queued player again, because the client and the world may both have changed since
// RestartMigration queued the entry. Each pass either erases the entry, which yields the next
// iterator, or steps over it.
void cShardManager::UpdatePendingForwards(uint32_t now) {
    for (auto pending = mPendingForwards.begin(); pending != mPendingForwards.end();) {
        const std::string userId = mHost.GetUserIdByGuid(pending->first);
        const ShardHost::ClientState client = userId.empty() ? ShardHost::ClientState{} : mHost.GetClientState(userId);
        const uint32_t destination = pending->second.destination;
        if (!client.exists || !client.setupComplete || !client.pendingMigration || client.inWorld ||
            client.migrationStarted) {
            pending = mPendingForwards.erase(pending);
            continue;
        }
        const ShardRecord* world = mTable.Find(destination);
        if (!world) {
            SHARD_LOG("[Shard] Player %s trying to migrate to an unknown world (%s)", LogText(userId).c_str(),
                      FormatShardName(destination).c_str());
            mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
            pending = mPendingForwards.erase(pending);
            continue;
        }
        if (world->state == ShardRecord::kAvailable) {
            // The entry is removed before the migration starts, so it cannot start twice from the
            // queue. userId and destination are local copies and remain usable after the erase.
            pending = mPendingForwards.erase(pending);
            if (mRole == kMaster)
                ForwardPlayer(userId, destination, false);
            else
                SendNonPersistentRequest(userId);
            continue;
        }
        // Unsigned subtraction keeps the waiting time right when the millisecond clock wraps. An
        // entry queued at 4294967290 and checked at 10 has waited 16 ms.
        if (now - pending->second.queuedMs >= kPendingForwardTimeoutMs) {
            SHARD_LOG("[Shard] Player %s timed out waiting to migrate to world (%s)", LogText(userId).c_str(),
                      FormatShardName(destination).c_str());
            pending = mPendingForwards.erase(pending);
            continue;
        }
        ++pending;
    }
}

// --- Save locations ------------------------------------------------------------------------------

std::optional<std::string> cShardManager::SaveLocationPath(const std::string& userId) const {
    std::optional<std::string> folder = mHost.GetUserSessionFolder(userId);
    if (folder) *folder += "/savelocation";
    return folder;
}

// A missing folder, a failed load or an empty file all leave the default record, which is still
// asked for the shard of the current snapshot. Callers therefore get a destination in every case.
uint32_t cShardManager::ReadSaveLocation(const std::string& userId) {
    SHARD_LOG("[Shard] Read save location file for (%s)", LogText(userId).c_str());
    cSaveLocation record;
    std::string bytes;
    const std::optional<std::string> path = SaveLocationPath(userId);
    if (path && mHost.LoadSaveFile(*path, bytes) && !bytes.empty()) {
        RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                               RakNet::BitStream::BytesToBits(bytes.size()));
        record.Deserialize(in);
    }
    return record.GetShardId(mHost.GetCurrentSnapshot());
}

void cShardManager::WriteSaveLocation(const std::string& userId, uint32_t shardId) {
    SHARD_LOG("[Shard] Writing save location file for (%s)", LogText(userId).c_str());
    const std::optional<std::string> path = SaveLocationPath(userId);
    if (!path) return;
    cSaveLocation record;
    std::string bytes;
    // The existing file is loaded first because the location is stored against a snapshot.
    // Starting from a blank record would lose what the file holds for other snapshots.
    if (mHost.LoadSaveFile(*path, bytes) && !bytes.empty()) {
        RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                               RakNet::BitStream::BytesToBits(bytes.size()));
        record.Deserialize(in);
    }
    record.SetShardId(mHost.GetCurrentSnapshot(), shardId);
    RakNet::BitStream out;
    record.Serialize(out);
    // The length is passed explicitly because the serialized data is binary and may contain zero
    // bytes, which would otherwise end the string early.
    mHost.SaveSaveFile(*path, std::string(reinterpret_cast<const char*>(out.GetData()), out.GetNumberOfBytesUsed()));
}
