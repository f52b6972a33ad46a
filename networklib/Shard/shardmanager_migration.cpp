// Player migration: the origin world hands a player's saved state to the destination world, both
// through the master, which numbers and supervises every migration in its cluster records. The
// origin then tells the player's client where to go and drops its connection. A non-persistent
// migration sends a player on a secondary back to the master with no saved state, to be placed
// by its save location.
#include <jansson.h>

#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/Shard/shardplayerlist.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/saves/sessionsnapshots.h"
#include "simlib/metricsconfig.h"
#include "systemlib/appversion.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

namespace {

// As the upper end of the integer range, 16,777,215 makes the block length take 24 bits on the
// wire. Writer and reader must use the same limit, or the reader takes the wrong number of bits
// and misreads what follows.
constexpr uint32_t kMaxPlayerDataBytes = 0xFFFFFF;

// Used for log texts only: handlers that serve both a persistent and a non-persistent id name the
// one they got. Other ids give the neutral word "shard".
const char* MessageName(uint8_t id) {
    switch (id) {
        case ID_SHD_O2M_MIGRATION_REQUEST:
            return "ID_SHD_O2M_MIGRATION_REQUEST";
        case ID_SHD_O2M_NON_PERSIST_MIGRATION_REQUEST:
            return "ID_SHD_O2M_NON_PERSIST_MIGRATION_REQUEST";
        case ID_SHD_M2O_MIGRATION_WAIT_DATA:
            return "ID_SHD_M2O_MIGRATION_WAIT_DATA";
        case ID_SHD_M2O_NON_PERSIST_MIGRATION_WAIT_DATA:
            return "ID_SHD_M2O_NON_PERSIST_MIGRATION_WAIT_DATA";
        case ID_SHD_O2M_PLAYER_DATA:
            return "ID_SHD_O2M_PLAYER_DATA";
        case ID_SHD_O2M_NON_PERSIST_PLAYER_DATA:
            return "ID_SHD_O2M_NON_PERSIST_PLAYER_DATA";
        case ID_SHD_M2D_PLAYER_DATA:
            return "ID_SHD_M2D_PLAYER_DATA";
        case ID_SHD_M2D_NON_PERSIST_PLAYER_DATA:
            return "ID_SHD_M2D_NON_PERSIST_PLAYER_DATA";
        case ID_SHD_D2M_MIGRATION_READY:
            return "ID_SHD_D2M_MIGRATION_READY";
        case ID_SHD_D2M_NON_PERSIST_MIGRATION_READY:
            return "ID_SHD_D2M_NON_PERSIST_MIGRATION_READY";
        default:
            return "shard";
    }
}

// The opening pair of the failure, wait-data, save-location and ready messages. Their handlers
// read the user id first and then the number, so the order here is part of the format.
void WriteUserNumber(RakNet::BitStream& out, const std::string& userId, uint32_t number) {
    WriteShardString(out, userId);
    out.Write(number);
}

// The JSON text of a string, quotes included.
std::string JsonString(const std::string& text) {
    // jansson returns null for text that is not valid UTF-8; the value then becomes an empty JSON
    // string, which keeps the surrounding document well formed.
    json_t* value = json_stringn(text.data(), text.size());
    if (!value) return "\"\"";
    // Without JSON_ENCODE_ANY, json_dumps accepts only arrays and objects and would return null
    // for a bare string. The returned buffer belongs to the caller, hence the free below.
    char* dumped = json_dumps(value, JSON_ENCODE_ANY);
    std::string result = dumped ? dumped : "\"\"";
    free(dumped);
    json_decref(value);
    return result;
}

// The player data's head: user id, colour, number, admin flag.
struct PlayerDataHead {
    std::string userId;
    uint32_t colour = 0;
    uint32_t number = 0;
    bool admin = false;
};

// Reads in the order in which OnMigrationWaitData writes. Reading stops at the first field that
// fails, so after false the later fields still hold their defaults.
bool ReadPlayerDataHead(RakNet::BitStream& in, PlayerDataHead& head) {
    return ReadShardString(in, head.userId) && in.Read(head.colour) && in.Read(head.number) && in.Read(head.admin);
}

// The block's length and the read position at its bytes; false when the length is unreadable or
// exceeds what is left.
bool ReadBlockLength(RakNet::BitStream& in, uint32_t& length) {
    if (!in.ReadBitsFromIntegerRange<uint32_t>(length, 0, kMaxPlayerDataBytes)) return false;
    // The writer pads to a byte boundary between the length and the bytes, so the same padding
    // must be skipped here.
    in.AlignReadToByteBoundary();
    // Keeps a caller from sizing a buffer by a length that the packet cannot back: a length of 5
    // needs 40 bits, so with 32 bits left the result is false.
    return RakNet::BitStream::BytesToBits(length) <= in.GetNumberOfUnreadBits();
}

}  // namespace

uint32_t cShardManager::TakeMigrationNumber() {
    // The number tells one migration of a player from the next, so that handlers can drop late
    // messages of an earlier one. After UINT32_MAX the next number is 1.
    const uint32_t number = mNextMigrationNumber;
    // 0 stands for "no number yet" in the failure messages.
    mNextMigrationNumber = mNextMigrationNumber == UINT32_MAX ? 1 : mNextMigrationNumber + 1;
    return number;
}

// The id sets the direction and must fit the receiver in "to". OnMigrationFailed reads the same
// three fields for each of the failure ids.
void cShardManager::SendMigrationFailed(uint8_t id, const std::string& userId, uint32_t number, uint8_t reason,
                                        uint32_t to) {
    RakNet::BitStream payload;
    WriteUserNumber(payload, userId, number);
    payload.Write(reason);
    SendShardPacket(id, &payload, to);
}

void cShardManager::SetMigratingFlag(ShardUserRecord& record, bool on) {
    const uint8_t flags = record.listing.GetUserFlags();
    // The complement is computed as an int, so the cast brings it back to eight bits. The other
    // flag bits stay as they were in both cases.
    const uint8_t wanted = on ? flags | cPlayerListingData::kUserFlagJoining
                              : flags & static_cast<uint8_t>(~cPlayerListingData::kUserFlagJoining);
    // Migration steps set the flag repeatedly; returning here when nothing changes avoids marking
    // the player list dirty for no reason.
    if (wanted == flags) return;
    record.listing.SetUserFlags(wanted);
    if (mPlayerList) mPlayerList->MarkDirty();
}

// Forgets the migration but leaves currentShard alone, since a cancelled migration does not change
// where the player is recorded. The number and destination are lost here, so failure messages that
// need them must be sent first.
void cShardManager::ClearMigration(ShardUserRecord& record) {
    SetMigratingFlag(record, false);
    record.migrationState = ShardUserRecord::kNotMigrating;
    record.migrationNumber = 0;
    record.destination = 0;
    record.migrationStartMs = 0;
}

void cShardManager::AddIncoming(const std::string& userId, IncomingMigration entry) {
    // While a player is on its way the world takes any number of players: it is never "full"
    // for an expected arrival.
    if (mIncoming.empty()) mHost.SetMaxIncomingConnections(true);
    // A second entry for the same user replaces the first, so only the number of the latest
    // migration counts.
    mIncoming[userId] = std::move(entry);
}

// The entry must be a valid iterator, not end(). The connection limit goes back to normal only
// when the last expected player is gone: with two entries, removing one changes nothing.
void cShardManager::RemoveIncoming(IncomingMap::iterator entry) {
    mIncoming.erase(entry);
    if (mIncoming.empty()) mHost.SetMaxIncomingConnections(false);
}

// --- The origin starts ---------------------------------------------------------------------------

bool cShardManager::StartMigration(const std::string& userId, uint32_t destination) {
    // True means only that the request was sent. The master answers later, either with wait-data,
    // handled in OnMigrationWaitData, or with a failure, on which OnMigrationFailed closes the
    // player's connection.
    if (!IsMasterOrSecondary()) {
        SHARD_LOG("[Shard] Attempting to start a migration on the client?");
        return false;
    }
    if (destination == 0) {
        SHARD_LOG("[Shard] Attempt to start migration without a destination");
        return false;
    }
    const ShardHost::ClientState client = mHost.GetClientState(userId);
    if (!client.exists) {
        SHARD_LOG("[Shard] Unknown player when starting migration");
        return false;
    }
    // The player must have left the world first, because what gets sent later is the newest saved
    // snapshot, not the live entity. OnMigrationWaitData checks this again, as the state may
    // change before the master answers.
    if (client.inWorld) {
        SHARD_LOG("[Shard] Player still in world when starting migration");
        return false;
    }
    if (client.migrationStarted) {
        SHARD_LOG("[Shard] Player has already started migration previously");
        return false;
    }
    SHARD_LOG("[Shard] Migration request: (%s) to %s", LogText(userId).c_str(), FormatShardName(destination).c_str());
    // Must be set before the answer arrives, as OnMigrationWaitData refuses a client without this
    // flag. It also blocks a second StartMigration for the same player.
    mHost.SetMigrationStarted(userId, true);
    RakNet::BitStream payload;
    WriteShardString(payload, userId);
    payload.Write(destination);
    SendShardPacket(ID_SHD_O2M_MIGRATION_REQUEST, &payload, kMasterShardId);
    return true;
}

// Sends no destination: OnMigrationRequest fills in the master for this id. The client checks of
// StartMigration are not made here, but OnMigrationWaitData makes them before any data leaves.
void cShardManager::SendNonPersistentRequest(const std::string& userId) {
    SHARD_LOG("[Shard] Migration request: (%s) to %s", LogText(userId).c_str(),
              FormatShardName(kMasterShardId).c_str());
    mHost.SetMigrationStarted(userId, true);
    RakNet::BitStream payload;
    WriteShardString(payload, userId);
    SendShardPacket(ID_SHD_O2M_NON_PERSIST_MIGRATION_REQUEST, &payload, kMasterShardId);
}

// --- The master opens and ends migrations --------------------------------------------------------

uint8_t cShardManager::IsMigrationAllowed(const std::string& userId, uint32_t origin, uint32_t destination) {
    // More than a question: on success it also opens the migration in the player's record. It
    // returns 0 when allowed and otherwise the failure reason to send to the origin, so a reason
    // must not be 0.
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] IsMigrationAllowed() should only be called on the master.");
        return kFailRefused;
    }
    if (origin == destination) {
        SHARD_LOG("[Shard] Trying to migrate to the same server. Ignored");
        return kFailRefused;
    }
    // The master is not looked up when it is itself the destination. Any other world must be in
    // the table and in the kAvailable state; being known is not enough.
    if (destination != mShardId) {
        const ShardRecord* world = mTable.Find(destination);
        if (!world || world->state != ShardRecord::kAvailable) {
            SHARD_LOG("[Shard] Player %s trying to migrate to an unknown or not-ready world (%s)",
                      LogText(userId).c_str(), FormatShardName(destination).c_str());
            return kFailDestinationUnavailable;
        }
    }
    const auto found = mUsers.find(userId);
    if (found == mUsers.end()) {
        SHARD_LOG("[Shard] migration request for an unknown player.");
        return kFailRefused;
    }
    ShardUserRecord& record = found->second;
    // Only the world that the records show as holding the player may move that player. This also
    // makes the origin the same world as currentShard for the cancel below.
    if (record.currentShard != origin) {
        SHARD_LOG("[Shard] migration request coming from the wrong origin server.");
        return kFailRefused;
    }
    // A new request replaces one still pending. The old destination is told, so that it drops its
    // incoming entry, but the origin is not: it is the world asking now, and a failure message
    // would make it close the connection of the player it wants to move.
    CancelPendingMigration(record, kFailRefused, false, true);
    SetMigratingFlag(record, true);
    record.migrationState = ShardUserRecord::kRequested;
    record.migrationNumber = TakeMigrationNumber();
    record.destination = destination;
    // The later steps do not renew this time, so the timeout covers the whole migration from the
    // request on.
    record.migrationStartMs = mHost.GetGameTimeMs();
    SHARD_LOG("[Shard] Begin migration #%u for (%s)", record.migrationNumber, LogText(userId).c_str());
    SHARD_LOG("[Shard] #%u %s -> %s", record.migrationNumber, FormatShardName(origin).c_str(),
              FormatShardName(destination).c_str());
    return 0;
}

// Does nothing for a player who is not migrating. The two flags choose which side is told; a
// caller leaves out the side that already knows or must not be disturbed.
void cShardManager::CancelPendingMigration(ShardUserRecord& record, uint8_t reason, bool notifyOrigin,
                                           bool notifyDestination) {
    if (record.migrationState == ShardUserRecord::kNotMigrating) return;
    const std::string& userId = record.listing.GetUserId();
    SHARD_LOG("[Shard] Cancelling pending migration #%u for (%s)", record.migrationNumber, LogText(userId).c_str());
    if (notifyOrigin && IsReachable(record.currentShard))
        SendMigrationFailed(ID_SHD_M2O_MIGRATION_FAILED, userId, record.migrationNumber, reason, record.currentShard);
    // A requested migration has not reached its destination yet.
    if (notifyDestination && record.migrationState != ShardUserRecord::kRequested && IsReachable(record.destination))
        SendMigrationFailed(ID_SHD_M2D_MIGRATION_FAILED, userId, record.migrationNumber, reason, record.destination);
    // Comes last because the messages above still need the number, the destination and the state
    // that this call resets.
    ClearMigration(record);
}

void cShardManager::CheckMigrationTimeouts(uint32_t now) {
    for (auto& [userId, record] : mUsers) {
        if (record.migrationState == ShardUserRecord::kNotMigrating) continue;
        // Unsigned subtraction stays right when the millisecond clock wraps: a start of 0xFFFFFFF0
        // and a now of 0x10 give 32. Exactly kMigrationTimeoutMs does not count as timed out yet.
        const uint32_t elapsed = now - record.migrationStartMs;
        if (elapsed <= kMigrationTimeoutMs) continue;
        SHARD_LOG("[Shard] Migration for %s timed out.", LogText(userId).c_str());
        PostMigrationMetric(userId, elapsed, "timeout");
        // Cancelling resets fields of the record but removes nothing from mUsers, so the loop may
        // go on. Both sides are told, since neither has reported a failure.
        CancelPendingMigration(record, kFailRefused, true, true);
    }
}

void cShardManager::PostMigrationMetric(const std::string& userId, uint32_t elapsedMs, const char* status) {
    char duration[32];
    // Milliseconds become seconds with two decimals, so 1500 gives 1.50. The text goes into the
    // JSON without quotes, as a number, while the text values pass through JsonString for quoting
    // and escaping.
    std::snprintf(duration, sizeof(duration), "%0.2f", elapsedMs / 1000.0);
    std::string json = "{\"clientKey\":" + JsonString(GetMetricsConfig().GetClientKey()) + ",\"metricData\":{";
    json += "\"user\":" + JsonString(userId + "@vizodiz");
    json += ",\"platform\":" + JsonString(AppVersion::GetPlatform());
    json += ",\"build\":" + JsonString(std::to_string(AppVersion::GetVersionNumber()));
    json += ",\"branch\":" + JsonString(AppVersion::GetBranch());
    json += ",\"event\":\"migration\",\"duration\":";
    json += duration;
    json += ",\"status\":" + JsonString(status) + "}}";
    mHost.PostMetric(json);
}

void cShardManager::OnMigrationRequest(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload,
                                       uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("Migration request without being a master server");
        return;
    }
    const bool persistent = id == ID_SHD_O2M_MIGRATION_REQUEST;
    std::string userId;
    // The default serves the non-persistent request, which carries no destination; only the
    // persistent one overwrites it.
    uint32_t destination = kMasterShardId;
    if (!ReadShardString(payload, userId) || (persistent && !payload.Read(destination))) {
        SHARD_LOG("[Shard] Error reading shard %s packet", MessageName(id));
        return;
    }
    // A non-zero result is the reason for the refusal. The failure carries number 0, because no
    // number was given to this request.
    if (const uint8_t refused = IsMigrationAllowed(userId, source, destination)) {
        SendMigrationFailed(ID_SHD_M2O_MIGRATION_FAILED, userId, 0, refused, source);
        return;
    }
    RakNet::BitStream answer;
    // IsMigrationAllowed has just found this user, so the index operator finds the record and does
    // not insert an empty one.
    WriteUserNumber(answer, userId, mUsers[userId].migrationNumber);
    SendShardPacket(persistent ? ID_SHD_M2O_MIGRATION_WAIT_DATA : ID_SHD_M2O_NON_PERSIST_MIGRATION_WAIT_DATA, &answer,
                    source);
}

// --- The origin sends the player ---------------------------------------------------------------

void cShardManager::OnMigrationWaitData(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload, uint32_t) {
    // Checks the client again and then builds the player data: the head, for a persistent
    // migration a length and the save bytes, and last the inventory. Both roles pass, because the
    // master can be the origin too and then gets this message from itself.
    if (!IsMasterOrSecondary()) {
        SHARD_LOG("Migration wait data packet received without being a secondary shard nor a master server");
        return;
    }
    const bool persistent = id == ID_SHD_M2O_MIGRATION_WAIT_DATA;
    std::string userId;
    uint32_t number = 0;
    if (!ReadShardString(payload, userId) || !payload.Read(number)) {
        SHARD_LOG("[Shard] Error reading shard %s packet", MessageName(id));
        return;
    }
    // Tells the master, which then cancels its record and informs the destination if that already
    // has the data. The origin gets no message back for a failure it reported itself.
    const auto fail = [&] { SendMigrationFailed(ID_SHD_O2M_MIGRATION_FAILED, userId, number, kFailRefused, kMasterShardId); };
    const ShardHost::ClientState client = mHost.GetClientState(userId);
    if (!client.exists) {
        SHARD_LOG("[Shard] Migration failed: Missing player in HandleWaitDataPacket.");
        return fail();
    }
    if (!client.migrationStarted) {
        SHARD_LOG("[Shard] Migration failed: Invalid client object state.");
        return fail();
    }
    if (client.inWorld) {
        SHARD_LOG("[Shard] Migration failed: Player is still in world.");
        // Clearing the flag lets a later StartMigration through; left set, it would be refused as
        // already started.
        mHost.SetMigrationStarted(userId, false);
        return fail();
    }
    const cPlayerListingData* listing = mHost.GetClientListing(userId);
    RakNet::BitStream data;
    WriteShardString(data, userId);
    // A client without a listing is sent with colour 0 and without the admin flag rather than
    // failing the migration.
    data.Write(listing ? listing->GetColour() : 0u);
    data.Write(number);
    data.Write(listing && listing->IsServerAdmin());
    if (persistent) {
        const std::optional<std::string> folder = mHost.GetUserSessionFolder(userId);
        const std::optional<uint32_t> newest = folder ? mHost.FindNewestSnapshot(*folder) : std::nullopt;
        const std::string folderText = folder.value_or(std::string());
        // A missing snapshot is an error only on the master. On a secondary it leads to the branch
        // below that sends an empty block, which the master accepts only for a move back to
        // itself.
        if (!newest && mRole == kMaster) {
            SHARD_LOG("[Shard] Migration failed: Missing player data from: %s", folderText.c_str());
            mHost.SetMigrationStarted(userId, false);
            return fail();
        }
        // Without a snapshot the path is just the folder, or empty, and serves only the log.
        const std::string path = newest ? SnapshotPath(*folder, *newest) : folderText;
        bool appended = false;
        if (newest) {
            SHARD_LOG("[Shard] #%u <- %s", number, path.c_str());
            std::string bytes;
            if (!mHost.LoadSaveFile(path, bytes)) {
                // Nothing appended: the load failure below ends it.
            } else if (bytes.size() > kMaxPlayerDataBytes) {
                SHARD_LOG("[Shard] Player data exceeds maximum length of %u", kMaxPlayerDataBytes);
            } else if (bytes.empty() && mRole == kMaster) {
                SHARD_LOG("[Shard] Attempted to migrate despawned player data from master server");
            } else {
                // The layout that ReadBlockLength expects: a 24-bit length, padding to the next
                // byte, then the raw bytes. A secondary may also get here with an empty file,
                // which gives length 0 and no bytes.
                data.WriteBitsFromIntegerRange<uint32_t>(static_cast<uint32_t>(bytes.size()), 0, kMaxPlayerDataBytes);
                data.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size()));
                appended = true;
            }
        } else {
            SHARD_LOG("[Shard] Migrating player back to master");
            // Writes the same length and padding as for a real block, so that the reader needs no
            // special case: it finds length 0 and then the inventory.
            data.WriteBitsFromIntegerRange<uint32_t>(0, 0, kMaxPlayerDataBytes);
            data.AlignWriteToByteBoundary();
            appended = true;
        }
        if (!appended) {
            SHARD_LOG("[Shard] Migration failed: Failed to load player data from: %s", path.c_str());
            fail();
            // Unlike the checks further up, this failure also drops the client. The master is told
            // first.
            mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
            return;
        }
    }
    // In a non-persistent message the head ends in a single bit for the admin flag, so the
    // position is not simply a byte boundary. The destination aligns at the same point before it
    // takes the inventory.
    data.AlignWriteToByteBoundary();
    mHost.SerializeInventory(userId, data);
    SendShardPacket(persistent ? ID_SHD_O2M_PLAYER_DATA : ID_SHD_O2M_NON_PERSIST_PLAYER_DATA, &data, kMasterShardId);
}

// --- The master relays it ----------------------------------------------------------------------

void cShardManager::OnOriginPlayerData(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload,
                                       uint32_t source) {
    // The master checks the head and the length but does not look into the save bytes or the
    // inventory. It passes the payload on as received and advances the player's record.
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] %s received without being the master server", MessageName(id));
        return;
    }
    const bool persistent = id == ID_SHD_O2M_PLAYER_DATA;
    PlayerDataHead head;
    // Stays 0 for a non-persistent message, which has no block; such a migration passes the length
    // check below because its destination is the master.
    uint32_t length = 0;
    if (!ReadPlayerDataHead(payload, head) || (persistent && !ReadBlockLength(payload, length))) {
        SHARD_LOG("[Shard] Error reading shard %s packet", MessageName(id));
        return;
    }
    const auto found = mUsers.find(head.userId);
    // Sender, state and number must all fit the open migration. Data that arrives after a cancel,
    // or after a newer request took over, is dropped without an answer.
    if (found == mUsers.end() || found->second.currentShard != source ||
        found->second.migrationState == ShardUserRecord::kNotMigrating ||
        found->second.migrationNumber != head.number) {
        SHARD_LOG("[Shard] Ignoring mimsatched data in %s packet.", MessageName(id));
        return;
    }
    ShardUserRecord& record = found->second;
    // A player without saved data can only go back to the master, which places it afresh.
    if (length == 0 && record.destination != mShardId) {
        SHARD_LOG("[Shard] Cannot migrate despawned player to %s.", FormatShardName(record.destination).c_str());
        CancelPendingMigration(record, kFailRefused, true, true);
        return;
    }
    // The destination was available when the request was allowed, but it may have gone while the
    // origin gathered the data.
    if (!IsReachable(record.destination)) {
        SHARD_LOG("[Shard] Migration destination %s not available.", FormatShardName(record.destination).c_str());
        CancelPendingMigration(record, kFailDestinationUnavailable, true, true);
        return;
    }
    mHost.SetColourOwner(head.userId, head.colour);
    SetMigratingFlag(record, true);
    // From this state on CancelPendingMigration also tells the destination, which is about to hold
    // an incoming entry that must be removed on failure.
    record.migrationState = ShardUserRecord::kDataRelayed;
    // Reading the head and length moved the position; rewinding sends the payload whole, from the
    // user id on.
    payload.SetReadOffset(0);
    SendShardPacket(persistent ? ID_SHD_M2D_PLAYER_DATA : ID_SHD_M2D_NON_PERSIST_PLAYER_DATA, &payload,
                    record.destination);
}

// --- The destination takes it ------------------------------------------------------------------

void cShardManager::OnDestinationPlayerData(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload, uint32_t) {
    if (!IsMasterOrSecondary()) return;
    const bool persistent = id == ID_SHD_M2D_PLAYER_DATA;
    PlayerDataHead head;
    // The user id is read apart from the other fields so that, when one of those cannot be read,
    // the code below still knows whose incoming entry to drop.
    if (!ReadShardString(payload, head.userId)) {
        SHARD_LOG("[Shard] Error reading shard %s packet", MessageName(id));
        return;
    }
    uint32_t length = 0;
    std::string block;
    bool read = payload.Read(head.colour) && payload.Read(head.number) && payload.Read(head.admin);
    if (read && persistent) {
        read = ReadBlockLength(payload, length);
        if (read) {
            // ReadBlockLength has already checked the length against the bits that are left, so
            // the buffer cannot grow beyond what the packet holds.
            block.resize(length);
            read = length == 0 || payload.ReadAlignedBytes(reinterpret_cast<unsigned char*>(block.data()), length);
        }
    }
    if (!read) {
        SHARD_LOG("[Shard] Error reading shard %s packet", MessageName(id));
        // An entry left by earlier data for this player is dropped as well, which also restores
        // the connection limit if it was the last.
        if (const auto entry = mIncoming.find(head.userId); entry != mIncoming.end()) RemoveIncoming(entry);
        return;
    }
    // Skips the padding that the origin wrote before the inventory; without this the carried bits
    // would start at the wrong place.
    payload.AlignReadToByteBoundary();
    IncomingMigration entry;
    entry.number = head.number;
    entry.admin = head.admin;
    entry.joining = false;
    entry.persistent = persistent;
    // What remains is the inventory, kept unread. The exact bit count is stored beside the buffer
    // because it need not fill whole bytes: 13 bits take a buffer of 2 bytes.
    entry.carriedBits = payload.GetNumberOfUnreadBits();
    entry.carried.resize(RakNet::BitStream::BitsToBytes(entry.carriedBits));
    if (entry.carriedBits > 0) payload.ReadBits(entry.carried.data(), entry.carriedBits);
    // Entered before the ready message goes out, since that message leads to the client being sent
    // here. If saving fails below, the entry is taken out again.
    AddIncoming(head.userId, std::move(entry));

    if (persistent) {
        const std::optional<std::string> folder = mHost.GetUserSessionFolder(head.userId);
        // The block is stored in this world's own session folder under its own current snapshot
        // number, not the number it had at the origin.
        const std::string path = folder ? SnapshotPath(*folder, mHost.GetCurrentSnapshot()) : std::string();
        if (!folder || !mHost.SaveSaveFile(path, block)) {
            SHARD_LOG("[Shard] Migration failed: Failed to save player data to: %s", path.c_str());
            // The master takes this as a failure from the destination and passes it on to the
            // origin, which then closes the player's connection.
            SendMigrationFailed(ID_SHD_D2M_MIGRATION_FAILED, head.userId, head.number, kFailRefused, kMasterShardId);
            // The find cannot miss, because the entry was added above and sending does not touch
            // mIncoming: even on the master the message is only queued.
            RemoveIncoming(mIncoming.find(head.userId));
            return;
        }
        SHARD_LOG("[Shard] #%u -> %s", head.number, path.c_str());
        if (IsReachable(kMasterShardId)) {
            RakNet::BitStream location;
            WriteUserNumber(location, head.userId, head.number);
            // Sent ahead of the ready message and only once the save file is written, so the
            // master does not record a location without data.
            SendShardPacket(ID_SHD_D2M_SAVE_LOCATION, &location, kMasterShardId);
        }
    }
    SHARD_LOG("[Shard] Received migration #%u data for (%s)", head.number, LogText(head.userId).c_str());
    mHost.SetColourOwner(head.userId, head.colour);
    RakNet::BitStream ready;
    WriteUserNumber(ready, head.userId, head.number);
    // The password of this world travels through the master and the origin to the player's client,
    // which needs it to connect here.
    WriteShardString(ready, mHost.GetClusterPassword());
    // The id tells the master which kind of migration is ready, and so whether to record kReady or
    // kReadyNonPersistent.
    SendShardPacket(persistent ? ID_SHD_D2M_MIGRATION_READY : ID_SHD_D2M_NON_PERSIST_MIGRATION_READY, &ready,
                    kMasterShardId);
}

void cShardManager::OnSaveLocation(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] Unexpected shard ID_SHD_D2M_SAVE_LOCATION. Only master should receive them");
        return;
    }
    std::string userId;
    uint32_t number = 0;
    if (!ReadShardString(payload, userId) || !payload.Read(number)) {
        SHARD_LOG("[Shard] Error reading shard ID_SHD_D2M_SAVE_LOCATION packet");
        return;
    }
    const auto found = mUsers.find(userId);
    // The location is written only for the migration that is still current and only if its
    // destination reports it. A late message from an older migration would otherwise point the
    // player to the wrong world.
    if (found == mUsers.end() || found->second.migrationNumber != number || found->second.destination != source)
        return;
    WriteSaveLocation(userId, source);
}

// --- The master tells the origin where to send the player --------------------------------------

void cShardManager::OnDestinationReady(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload,
                                       uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] HandlePlayerDataReceivedPacket without being the master server");
        return;
    }
    std::string userId;
    uint32_t number = 0;
    std::string password;
    if (!ReadShardString(payload, userId) || !payload.Read(number) || !ReadShardString(payload, password)) {
        SHARD_LOG("[Shard] Error reading shard %s packet", MessageName(id));
        return;
    }
    const auto found = mUsers.find(userId);
    // The password is only relayed for an open migration whose destination and number match the
    // sender's.
    if (found == mUsers.end() || found->second.migrationState == ShardUserRecord::kNotMigrating ||
        found->second.destination != source || found->second.migrationNumber != number) {
        SHARD_LOG("[Shard] Migration failed: Migration mismatch in HandleD2MMigrationReadyPacket.");
        // Here the sender gets an answer, so that it removes the incoming entry it still holds
        // under this number.
        SendMigrationFailed(ID_SHD_M2D_MIGRATION_FAILED, userId, number, kFailRefused, source);
        return;
    }
    ShardUserRecord& record = found->second;
    if (!IsReachable(record.currentShard)) {
        SHARD_LOG("[Shard] Migration origin %s not available.", FormatShardName(record.currentShard).c_str());
        // Only the origin can send the client on, so without it the migration ends. The cancel
        // skips the unreachable origin but still tells the destination.
        CancelPendingMigration(record, kFailRefused, true, true);
        return;
    }
    // The address the player reaches the destination at; a world on the master's own machine is
    // reached at the master's address as the player sees it.
    const std::string playerAddress = record.playerAddress.ToString(false);
    std::string address;
    if (record.destination == mShardId) {
        address = playerAddress;
    } else if (const ShardRecord* world = mTable.Find(record.destination)) {
        address = world->address == "127.0.0.1" ? playerAddress : world->address;
    } else {
        SHARD_LOG("[Shard] Missing info for migration destination '%s'.", FormatShardName(record.destination).c_str());
        CancelPendingMigration(record, kFailRefused, true, true);
        return;
    }
    SetMigratingFlag(record, true);
    // The record still counts as migrating, so CheckMigrationTimeouts goes on watching it until
    // something clears it.
    record.migrationState =
        id == ID_SHD_D2M_MIGRATION_READY ? ShardUserRecord::kReady : ShardUserRecord::kReadyNonPersistent;
    // OnOriginMigrationReady reads these in the same order: user id, number, destination, address,
    // password.
    RakNet::BitStream relayed;
    WriteUserNumber(relayed, userId, number);
    relayed.Write(record.destination);
    WriteShardString(relayed, address);
    WriteShardString(relayed, password);
    SendShardPacket(ID_SHD_M2O_MIGRATION_READY, &relayed, record.currentShard);
}

// --- The origin moves the player ---------------------------------------------------------------

void cShardManager::OnOriginMigrationReady(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t) {
    if (!IsMasterOrSecondary()) return;
    std::string userId;
    uint32_t number = 0;
    uint32_t destination = 0;
    std::string address;
    std::string password;
    if (!ReadShardString(payload, userId) || !payload.Read(number) || !payload.Read(destination) ||
        !ReadShardString(payload, address) || !ReadShardString(payload, password)) {
        SHARD_LOG("[Shard] Error reading shard ID_SHD_M2O_MIGRATION_READY packet");
        return;
    }
    // On success nothing is reported to the master here. On failure the master is told, so that it
    // can cancel and inform the destination, and then the client is dropped.
    if (MovePlayer(userId, destination, address, password)) return;
    SendMigrationFailed(ID_SHD_O2M_MIGRATION_FAILED, userId, number, kFailRefused, kMasterShardId);
    mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
}

bool cShardManager::MovePlayer(const std::string& userId, uint32_t destination, const std::string& address,
                               const std::string& password) {
    const ShardHost::ClientState client = mHost.GetClientState(userId);
    if (!client.exists) {
        SHARD_LOG("[Shard] Unknown player when migrating to another world");
        return false;
    }
    // The origin's own table must know the destination, even though the master supplied the
    // address: the LAN flag and the port come from this record.
    const ShardRecord* world = mTable.Find(destination);
    if (!world) {
        SHARD_LOG("[Shard] Unknown destination when migrating to another world");
        return false;
    }
    RakNet::BitStream message;
    // Both the client and the destination must be on the LAN for the direct form with address and
    // port. Otherwise the client gets row, region and shard id and has to look up the destination
    // itself.
    if (client.onLan && world->sameLan) {
        message.Write(static_cast<uint8_t>(ID_SHD_O2P_LAN_MIGRATION_INFO));
        WriteShardString(message, address);
        message.Write(world->port);
    } else {
        message.Write(static_cast<uint8_t>(ID_SHD_O2P_MIGRATION_INFO));
        WriteShardString(message, mRow);
        WriteShardString(message, mRegion);
        message.Write(destination);
    }
    // The password comes last in both forms, and HandleLanMigrationInfo reads it last in both.
    WriteShardString(message, password);
    mHost.SendMigrationToClient(userId, message);
    return true;
}

// --- Failures ----------------------------------------------------------------------------------

void cShardManager::OnMigrationFailed(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload, uint32_t source) {
    // Takes the failures of both directions: those from the master to an origin or a destination,
    // and, at the end, those that a world reports to the master.
    if (!IsMasterOrSecondary()) {
        SHARD_LOG("[Shard] HandleMigrationFailedPacket without being a secondary shard or a master server");
        return;
    }
    std::string userId;
    uint32_t number = 0;
    uint8_t reason = 0;
    if (!ReadShardString(payload, userId) || !payload.Read(number) || !payload.Read(reason)) {
        SHARD_LOG("[Shard] Error reading ID_SHD_*_MIGRATION_FAILED packet");
        return;
    }
    SHARD_LOG("[Shard] Migration by user ('%s') failed (%hhu). ", LogText(userId).c_str(), reason);
    if (id == ID_SHD_M2O_MIGRATION_FAILED) {
        // The player's entity already left the world: it reconnects from scratch.
        mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
        return;
    }
    if (id == ID_SHD_M2D_MIGRATION_FAILED) {
        const char* text = "Got a failed migration message for a user already connected to this server.";
        // The number must match, so that a late failure of an older migration does not remove the
        // entry of a newer one for the same player.
        if (const auto entry = mIncoming.find(userId); entry != mIncoming.end() && entry->second.number == number) {
            RemoveIncoming(entry);
            text = "Incoming migration for a player that is already on this server.";
        }
        if (mHost.GetClientState(userId).exists) {
            SHARD_LOG("[Shard] %s", text);
            mHost.CloseClientConnection(userId, ID_GLR_USER_CONNECTION_FAILED);
        }
        return;
    }
    // The ids left at this point are reports to the master, so other roles ignore them.
    if (mRole != kMaster) return;
    const bool fromOrigin = id == ID_SHD_O2M_MIGRATION_FAILED;
    const auto found = mUsers.find(userId);
    if (found == mUsers.end() || found->second.migrationState == ShardUserRecord::kNotMigrating ||
        found->second.migrationNumber != number ||
        (fromOrigin ? found->second.currentShard : found->second.destination) != source) {
        SHARD_LOG("[Shard] Got a migration failed packet for an invalid migration");
        return;
    }
    // Only the other side is told. A failure from the origin goes on to the destination, and one
    // from the destination goes on to the origin.
    CancelPendingMigration(found->second, reason, !fromOrigin, fromOrigin);
}

// --- The player's client -------------------------------------------------------------------------

void cShardManager::HandleLanMigrationInfo(const RakNet::Packet& packet) {
    // Handles the LAN form and the lookup form alike, and only on a player's client; other roles
    // ignore the packet.
    if (mRole != kPlayer) return;
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(packet.data, RakNet::BitStream::BytesToBits(packet.length));
    uint8_t wrapper = 0;
    uint8_t id = 0;
    // One byte stands in front of the message id and is read only to step over it. Packets too
    // short for both are dropped without a log line.
    if (!in.Read(wrapper) || !in.Read(id)) return;
    std::string password;
    if (id == ID_SHD_O2P_MIGRATION_INFO) {
        std::string row;
        std::string region;
        uint32_t destination = 0;
        if (!ReadShardString(in, row) || !ReadShardString(in, region) || !in.Read(destination) ||
            !ReadShardString(in, password)) {
            SHARD_LOG("[Shard] Unable to read ID_SHD_O2P_MIGRATION_INFO packet");
            return;
        }
        // Called only after the whole message has been read, so a damaged packet leaves the client
        // on its present connection.
        mHost.StartMigrating();
        SHARD_LOG("[Shard] Starting connection to destination server...");
        // This form carries no address; the lookup has to find it from row, region and shard id,
        // and gets the password to go with the result.
        mLookup.RequestDestinationInfo(row, region, destination, password);
    } else if (id == ID_SHD_O2P_LAN_MIGRATION_INFO) {
        SHARD_LOG("[Shard] Starting LAN migration...");
        std::string address;
        uint16_t port = 0;
        if (!ReadShardString(in, address) || !in.Read(port) || !ReadShardString(in, password)) {
            SHARD_LOG("[Shard] Unable to read ID_SHD_O2P_LAN_MIGRATION_INFO packet");
            return;
        }
        mHost.StartMigrating();
        // Address and port are already known, so no lookup is needed; the NetID is passed
        // default-constructed because the LAN message carries none.
        mHost.SetMigrationInfo(address, port, password, NetID());
    }
}
