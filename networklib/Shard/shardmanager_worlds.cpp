// The other worlds of the cluster: their states as the master announces them, the master's
// world data and paused state, world resets, saves and rollbacks, and the lookups of the table.
#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/Shard/shardworlddata.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

// --- Shard states ------------------------------------------------------------------------------

void cShardManager::WriteShardState(RakNet::BitStream& out, uint32_t shardId, bool forceUnavailable) {
    // These defaults are also the answer for an id with no record: it is written as unavailable
    // and not paused, and the message ends there.
    bool available = false;
    bool paused = false;
    std::string name;
    std::string address;
    uint16_t port = 0;
    std::string sessionId;
    if (shardId == kMasterShardId) {
        // forceUnavailable lets the master announce itself as gone while its session is still
        // running, as BeginWorldReset does.
        available = !forceUnavailable && mHost.IsSessionRunning();
        paused = mHost.IsWorldPaused();
        // Writing the master's state also refreshes the table's copy of its paused flag and,
        // below, its session id, so building this message is not free of side effects.
        mTable.SetMasterPaused(paused);
        name = mShardName;
        port = mHost.GetExternalPort();
        sessionId = mHost.GetSessionIdentifier();
        mTable.SetMasterSessionId(sessionId);
    } else if (const ShardRecord* record = mTable.Find(shardId)) {
        available = !forceUnavailable && record->state == ShardRecord::kAvailable;
        name = record->name;
        address = record->address;
        port = record->port;
        sessionId = record->sessionId;
    }
    out.Write(shardId);
    out.Write(available);
    out.Write(paused);
    // An unavailable world is described by its id and two flags alone; the reader stops at the
    // same point.
    if (!available) return;
    // The id and two flags take 34 bits, so the strings start at bit 40 of a fresh stream.
    // OnShardStateChange aligns at the same place; dropping either call would shift the fields
    // that follow.
    out.AlignWriteToByteBoundary();
    WriteShardString(out, name);
    // The master's address is left out because each secondary takes it from its own link to the
    // master. The reader skips the field under the same condition.
    if (shardId != kMasterShardId) WriteShardString(out, address);
    out.Write(port);
    WriteShardString(out, sessionId);
}

void cShardManager::SendShardState(uint32_t shardId, const ShardRecord* to, bool forceUnavailable) {
    // The stream is built once and then goes either to the one world in the record or, with null,
    // to the secondaries as a group.
    RakNet::BitStream state;
    WriteShardState(state, shardId, forceUnavailable);
    if (!to) {
        SendToSecondaries(ID_SHD_M2S_SHARD_STATE_CHANGE, &state, SendOptions{});
        return;
    }
    SendOptions options;
    options.record = to;
    SendShardPacket(ID_SHD_M2S_SHARD_STATE_CHANGE, &state, to->shardId, options);
}

void cShardManager::OnShardStateChange(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t) {
    if (mRole != kSecondary) {
        SHARD_LOG("WARNING: Received secondary shard state change intended for secondary shard servers");
        return;
    }
    // States that arrive before the ready step are dropped without a log line. The master sends
    // the other worlds' states after it has handled the ready message, so they reach a link that
    // is up.
    if (mLinkState != kLinkUp) return;
    constexpr const char* kReadError = "[Shard] Error reading shard ID_SHD_M2S_SHARD_STATE_CHANGE packet";
    uint32_t shardId = 0;
    if (!payload.Read(shardId)) {
        SHARD_LOG("%s", kReadError);
        return;
    }
    // A state change is broadcast, so a world can hear news of itself. Taking it in would add the
    // world to its own table of other worlds.
    if (shardId == mShardId) return;
    bool available = false;
    bool paused = false;
    // Only the master's state can carry the paused flag, since WriteShardState leaves it false for
    // other worlds. A set flag on another id is therefore treated as a malformed message.
    if (!payload.Read(available) || !payload.Read(paused) || (paused && shardId != kMasterShardId)) {
        SHARD_LOG("%s", kReadError);
        return;
    }
    // Stored before the availability test, so the flag is kept even when the master reports itself
    // unavailable.
    if (shardId == kMasterShardId) mTable.SetMasterPaused(paused);
    if (!available) {
        OnRemoteShardStateChanged(shardId, ShardRecord::kUnavailable);
        return;
    }
    payload.AlignReadToByteBoundary();
    std::string name;
    std::string address;
    uint16_t port = 0;
    std::string sessionId;
    // The short circuit keeps the reads in step with the writer: for the master no address is
    // read. An empty session id is refused along with a short message, before anything is stored.
    if (!ReadShardString(payload, name) || (shardId != kMasterShardId && !ReadShardString(payload, address)) ||
        !payload.Read(port) || !ReadShardString(payload, sessionId) || sessionId.empty()) {
        SHARD_LOG("%s", kReadError);
        return;
    }
    if (shardId == kMasterShardId) {
        address = mTable.GetLinkAddress().ToString(false);
        mTable.SetMasterSessionId(sessionId);
        mHost.CallScript("Shard_UpdateMasterSessionId", {sessionId});
    } else if (address.empty()) {
        SHARD_LOG("[Shard] Missing IP in ID_SHD_M2S_SHARD_STATE_CHANGE packet");
        return;
    }
    OnRemoteShardStateChanged(shardId, ShardRecord::kAvailable, name, address, port, sessionId);
}

void cShardManager::OnRemoteShardStateChanged(uint32_t shardId, int32_t state, const std::string& name,
                                              const std::string& address, uint16_t port, const std::string& sessionId) {
    // Shared by both roles. The master updates records that registration created and ignores
    // unknown ids; a secondary adds a record when a world becomes available and removes it when
    // the world goes away.
    if (shardId == 0) {
        SHARD_LOG("[Shard] OnRemoteShardStateChanged should target a specific world");
        return;
    }
    ShardRecord* record = mTable.Find(shardId);
    if (mRole == kMaster) {
        if (!record) {
            SHARD_LOG("Received remote shard state change for an unknown secondary shard. Ignored");
            return;
        }
    } else if (state == ShardRecord::kUnavailable) {
        // The script is told even if there was no record to remove. It gets a null record, since
        // the old one is gone by now.
        mTable.Remove(shardId);
        CallUpdateWorldState(shardId, state, nullptr);
        return;
    } else if (!record) {
        record = &mTable.Add(shardId);
    }
    // The arguments may be the record's own fields.
    ShardRecord updated = *record;
    // Starting from a copy keeps what this call does not carry, such as the link, the external
    // address and the tags. On the master, an unavailable state changes only this field, so the
    // world's details survive a restart.
    updated.state = state;
    if (state == ShardRecord::kAvailable) {
        updated.name = name;
        updated.address = address;
        updated.port = port;
        updated.sessionId = sessionId;
        updated.sameLan = mHost.IsIPOnSameLAN(address);
    }
    *record = std::move(updated);
    // The world's new state goes out before the scripts hear of it.
    if (mRole == kMaster) SendShardState(shardId, nullptr, false);
    CallUpdateWorldState(shardId, state, record);
}

void cShardManager::CallUpdateWorldState(uint32_t shardId, int32_t state, const ShardRecord* record) {
    // The id is passed as text and the state as a number. Tags and world data are added only on
    // the master, because state messages do not bring them to a secondary.
    std::vector<ShardScriptValue> arguments{std::to_string(shardId), static_cast<double>(state)};
    if (mRole == kMaster && state == ShardRecord::kAvailable && record) {
        arguments.emplace_back(record->serverTags);
        arguments.emplace_back(record->worldData);
    }
    mHost.CallScript("Shard_UpdateWorldState", arguments);
}

void cShardManager::OnSecondaryLost(uint32_t shardId) {
    // Has to come before the removal: on the master a state change for an unknown id is ignored,
    // so the others would not be told. The log line needs the record too, for the world's name.
    OnRemoteShardStateChanged(shardId, ShardRecord::kUnavailable);
    SHARD_LOG("[Shard] A shard has disconnected: '%s'", FormatShardName(shardId).c_str());
    mTable.Remove(shardId);
    EndPlayersOfLostWorld(shardId);
}

// --- World resets, pauses, data, saves and rollbacks -------------------------------------------

void cShardManager::BeginWorldReset() {
    // A secondary reports its reset to the master, which passes the news on. The master has no one
    // to report to, so it broadcasts its own state as unavailable.
    if (mLinkState != kLinkUp) return;
    if (mRole == kSecondary) {
        SendShardPacket(ID_SHD_S2M_WORLD_RESET_START, nullptr, kMasterShardId);
    } else if (mRole == kMaster) {
        SendShardState(kMasterShardId, nullptr, true);
    }
}

void cShardManager::OnWorldResetStart(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("WARNING: Received world reset start notification intended for Master server");
        return;
    }
    ShardRecord* record = mTable.Find(source);
    if (!record) {
        SHARD_LOG("WARNING: Received world reset start notification for an unknown secondary shard");
        return;
    }
    // The record stays in the table, unlike in OnSecondaryLost, so a later ready message can find
    // it and make the world available without a new registration.
    record->state = ShardRecord::kUnavailable;
    SHARD_LOG("[Shard] Secondary shard '%s' restarting...", FormatShardName(source).c_str());
    OnRemoteShardStateChanged(source, ShardRecord::kUnavailable);
}

void cShardManager::OnWorldPaused(const RakNet::Packet&, uint8_t id, RakNet::BitStream&, uint32_t) {
    if (mRole != kSecondary) {
        SHARD_LOG("WARNING: Received world paused/unpaused notification intended for secondary shard servers");
        return;
    }
    // One handler takes both notifications: the paused id sets the flag and any other id clears
    // it.
    mTable.SetMasterPaused(id == ID_SHD_M2S_WORLD_PAUSED);
}

void cShardManager::SendWholeWorldData(const ShardRecord* to) {
    // Tested first because mWorldData is used right after it.
    if (!IsWorldReady()) return;
    RakNet::BitStream data;
    mWorldData->SerializeWorldData(data, true);
    // When nothing was serialized, no packet is sent at all.
    if (data.GetNumberOfBitsUsed() == 0) return;
    if (to) {
        SendOptions options;
        options.record = to;
        SendShardPacket(ID_SHD_M2S_LUA_WORLD_DATA, &data, to->shardId, options);
    } else {
        SendToSecondaries(ID_SHD_M2S_LUA_WORLD_DATA, &data, SendOptions{});
    }
}

void cShardManager::SendLuaWorldDataPacket(RakNet::BitStream& payload, bool broadcast, uint32_t shardId) {
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] TheShard:SendLuaWorldDataPacket() should only be called on a Master server");
        return;
    }
    if (mLinkState != kLinkUp) return;
    // shardId matters only when broadcast is false. The payload goes out as the caller filled it.
    if (broadcast) {
        SendToSecondaries(ID_SHD_M2S_LUA_WORLD_DATA, &payload, SendOptions{});
    } else {
        SendShardPacket(ID_SHD_M2S_LUA_WORLD_DATA, &payload, shardId);
    }
}

void cShardManager::OnLuaWorldData(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t) {
    if (mRole != kSecondary) {
        SHARD_LOG("WARNING: Received lua world data intended for secondary shard servers");
        return;
    }
    // Data that comes before the link is up or the world is ready is dropped. The master sends the
    // whole set after the ready message, and ReadyStep has raised the link by then.
    if (mLinkState == kLinkUp && IsWorldReady()) mWorldData->DeserializeWorldData(payload);
}

void cShardManager::RequestWorldSave() {
    if (mLinkState == kLinkUp) SendShardPacket(ID_SHD_S2M_WORLD_SAVE, nullptr, kMasterShardId);
}

void cShardManager::OnWorldSave(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t) {
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] Unexpected shard ID_SHD_S2M_WORLD_SAVE. Only master should receive them");
        return;
    }
    mHost.CallScript("Shard_WorldSave", {});
}

void cShardManager::RequestWorldRollback(int32_t count) {
    if (mLinkState != kLinkUp) return;
    // Zero and negative counts travel as a message without payload, which OnWorldRollback turns
    // into 0. RequestWorldRollback(3) reaches the script as 3, while 0 and -2 both arrive as 0.
    if (count <= 0) {
        SendShardPacket(ID_SHD_S2M_WORLD_ROLLBACK, nullptr, kMasterShardId);
        return;
    }
    RakNet::BitStream payload;
    WriteOpenRange127(payload, static_cast<uint32_t>(count));
    SendShardPacket(ID_SHD_S2M_WORLD_ROLLBACK, &payload, kMasterShardId);
}

void cShardManager::OnWorldRollback(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t) {
    if (mRole != kMaster) {
        SHARD_LOG("[Shard] Unexpected shard ID_SHD_S2M_WORLD_ROLLBACK. Only master should receive them");
        return;
    }
    int32_t count = 0;
    if (payload.GetNumberOfUnreadBits() > 0) {
        uint32_t read = 0;
        // The signed test refuses two cases: an explicit 0, which the sender expresses by leaving
        // the payload out, and values too large for int32_t. For example, 3000000000 becomes
        // -1294967296 and is refused.
        if (!ReadOpenRange127(payload, read) || static_cast<int32_t>(read) <= 0) {
            SHARD_LOG("Error reading shard ID_SHD_S2M_WORLD_ROLLBACK packet");
            return;
        }
        count = static_cast<int32_t>(read);
    }
    mHost.CallScript("WorldRollbackFromSim", {static_cast<double>(count)});
}

// --- Lookups -----------------------------------------------------------------------------------

std::set<uint32_t> cShardManager::GetShardIds() const {
    // The own id is put in by hand because the table holds the other worlds. The set drops
    // duplicates and returns the ids in ascending order.
    std::set<uint32_t> ids{mShardId};
    for (const auto& [id, record] : mTable.GetRecords()) ids.insert(id);
    return ids;
}

bool cShardManager::GetShardInfo(uint32_t shardId, std::string& externalIp, uint16_t& port, std::string& netId) const {
    const ShardRecord* record = mTable.Find(shardId);
    // On false the output arguments keep whatever the caller had in them. The own id gets no
    // special treatment here, unlike in IsKnownShard.
    if (!record) return false;
    externalIp = record->externalIp;
    port = record->port;
    netId = record->netId;
    return true;
}

bool cShardManager::IsKnownShard(uint32_t shardId) const { return shardId == mShardId || mTable.Find(shardId); }

bool cShardManager::IsKnownSessionId(const std::string& sessionId) const {
    // Without this test an empty id would match any session id that has not been filled in yet.
    if (sessionId.empty()) return false;
    if (sessionId == mTable.GetMasterSessionId() || sessionId == mHost.GetSessionIdentifier()) return true;
    for (const auto& [id, record] : mTable.GetRecords())
        if (record.sessionId == sessionId) return true;
    return false;
}

std::string cShardManager::FormatShardName(uint32_t shardId) const {
    // A world without a record keeps an empty label, so id 7 prints as "(7)", while a record named
    // Caves gives "Caves(7)". Callers that want the name must ask before the record is removed.
    std::string label;
    if (shardId == kMasterShardId) {
        label = "[SHDMASTER]";
    } else if (const ShardRecord* record = mTable.Find(shardId)) {
        label = record->name;
    }
    return label + "(" + std::to_string(shardId) + ")";
}
