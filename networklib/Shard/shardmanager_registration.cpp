// A secondary's registration with its master: its info and the master's checks, the master's
// info, the refusals a secondary hears, and the ready step that ends the registration.
#include <strings.h>

#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/Shard/shardworlddata.h"
#include "systemlib/appversion.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/rakpeer.h"

namespace {

// Used for sending on both sides and for the master's comparison, so one cast decides the width:
// the reader takes exactly a uint32_t, and a change here alters the first field of the
// registration message.
uint32_t ProtocolVersion() { return static_cast<uint32_t>(AppVersion::GetVersionNumber()); }

}  // namespace

// Opens the registration. The field order is a contract with OnSecondaryInfo, which reads the
// version first and can then refuse a different one before it touches any of the strings.
void cShardManager::SendSecondaryInfo() {
    RakNet::BitStream info;
    info.Write(ProtocolVersion());
    WriteShardString(info, mShardName);
    WriteShardString(info, mHost.GetGameMode());
    WriteShardString(info, mHost.GetSessionIdentifier());
    // Only an offline world adds this bit. The master starts from offline = false, so a missing
    // bit reads as online.
    if (!mHost.IsOnlineMode()) info.Write(true);
    SendShardPacket(ID_SHD_S2M_SECONDARY_INFO, &info, kMasterShardId);
}

// Does nothing without a transport peer. Callers that have a specific refusal to give send it
// before calling this, while the connection can still carry it.
void cShardManager::ForceDisconnect(const RakNet::RakNetGUID& guid, bool notify) {
    if (!mPeer) return;
    SHARD_LOG("[Shard] Force disconnecting secondary secondary shard with GUID: %s", guid.ToString().c_str());
    // The transport always tells the other side why its connection closed, so the secondary
    // begins its reconnect wait at once with or without a notification.
    (void)notify;
    mPeer->CloseConnectionWithReason(guid, ID_SHD_M2S_FORCE_DISCONNECT, true);
}

// Runs the checks from the cheapest to the most detailed: master ready, LAN rule, version,
// strings, shard id, game mode, online mode. The record is added only after the last one, so a
// refused world leaves nothing in mTable to undo. A new check belongs above mTable.Add and has to
// disconnect and return like the others.
void cShardManager::OnSecondaryInfo(const RakNet::Packet& packet, uint8_t, RakNet::BitStream& payload,
                                    uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("Received secondary shard info while not being a master server, ignoring packet");
        return;
    }
    // The sender has no record yet, so replies go straight to the address the packet came from
    // instead of through the table.
    SendOptions toSender;
    toSender.address = &packet.systemAddress;
    if (!IsWorldReady()) {
        SHARD_LOG("[Shard] Rejected secondary shard connection before master is ready.");
        SendShardPacket(ID_SHD_M2S_MASTER_NOT_READY, nullptr, source, toSender);
        ForceDisconnect(packet.guid, false);
        return;
    }
    // The address is taken without its port, since it serves the LAN test here and is later stored
    // as the world's address.
    const std::string ip = packet.systemAddress.ToString(false);
    const bool sameLan = mHost.IsIPOnSameLAN(ip);
    if (!sameLan && mHost.IsLanOnly()) {
        SHARD_LOG("[Shard] LAN master server refusing secondary shard connection from %s", ip.c_str());
        SendShardPacket(ID_SHD_M2S_LAN_ONLY_REFUSED, nullptr, source, toSender);
        ForceDisconnect(packet.guid, false);
        return;
    }
    uint32_t version = 0;
    if (!payload.Read(version)) {
        SHARD_LOG("Error reading shard ID_SHD_S2M_SECONDARY_INFO packet");
        ForceDisconnect(packet.guid, true);
        return;
    }
    // Only an exact match passes, newer or older alike. The check comes before the strings are
    // read because their layout can be relied on only when both sides run the same version.
    if (version != ProtocolVersion()) {
        RakNet::BitStream ours;
        ours.Write(ProtocolVersion());
        SendShardPacket(ID_SHD_M2S_VERSION_MISMATCH, &ours, source, toSender);
        ForceDisconnect(packet.guid, false);
        SHARD_LOG("[Shard] Protocol version mismatch. Secondary shard disconnected (Version was %d)",
                  static_cast<int>(version));
        return;
    }
    std::string name;
    std::string gameMode;
    std::string sessionId;
    if (!ReadShardString(payload, name) || !ReadShardString(payload, gameMode) ||
        !ReadShardString(payload, sessionId)) {
        SHARD_LOG("Error reading shard ID_SHD_S2M_SECONDARY_INFO packet");
        ForceDisconnect(packet.guid, true);
        return;
    }
    if (source == 0 || source == kMasterShardId) {
        // The master's own id, or none: a world with it would stand for the master in every table.
        SHARD_LOG("[Shard] Refusing secondary shard with the reserved shard id %u", source);
        ForceDisconnect(packet.guid, true);
        return;
    }
    // The existing record wins and is left untouched; the newcomer is disconnected. A world that
    // comes back under the same id is accepted only once its old record has been removed, as
    // OnSecondaryLost does.
    if (mTable.Find(source)) {
        SHARD_LOG("Received secondary shard info for an already existing shard. Ignored");
        ForceDisconnect(packet.guid, true);
        return;
    }
    const std::string masterMode = mHost.GetGameMode();
    // Case is ignored, so "Survival" and "survival" count as the same mode. The master's own
    // spelling goes back in the refusal for the secondary to log.
    if (strcasecmp(gameMode.c_str(), masterMode.c_str()) != 0) {
        RakNet::BitStream mode;
        WriteShardString(mode, masterMode);
        SendShardPacket(ID_SHD_M2S_GAME_MODE_MISMATCH, &mode, source, toSender);
        ForceDisconnect(packet.guid, false);
        SHARD_LOG("[Shard] Game mode mismatch. Secondary shard disconnected (Game mode was %s)", gameMode.c_str());
        return;
    }
    bool offline = false;
    if (payload.GetNumberOfUnreadBits() > 0) payload.Read(offline);
    // The two flags have opposite senses, so equality means a mismatch. An offline secondary with
    // an online master gives true == true and is refused; an online secondary with an offline
    // master gives false == false and is refused too.
    if (offline == mHost.IsOnlineMode()) {
        if (offline) {
            SHARD_LOG("[Shard] Online master server refusing offline secondary shard connection");
            SendShardPacket(ID_SHD_M2S_MASTER_ONLINE, nullptr, source, toSender);
        } else {
            SHARD_LOG("[Shard] Offline master server refusing online secondary shard connection");
            SendShardPacket(ID_SHD_M2S_MASTER_OFFLINE, nullptr, source, toSender);
        }
        ForceDisconnect(packet.guid, false);
        return;
    }
    // The record starts as unavailable and becomes available in OnSecondaryReady. Until then the
    // world can be found by its id, but its port, external address, tags and world data have not
    // arrived.
    ShardRecord& record = mTable.Add(source);
    record.linkGuid = packet.guid;
    record.linkAddress = packet.systemAddress;
    record.name = name;
    record.sessionId = sessionId;
    record.address = ip;
    record.sameLan = sameLan;
    record.state = ShardRecord::kUnavailable;
    SHARD_LOG("[Shard] Secondary shard %s connected: %s%s", FormatShardName(source).c_str(), sameLan ? "[LAN] " : "",
              ip.c_str());
    SendMasterInfo(&record);
}

// With a record the info goes to that one world, with null to the secondaries as a group.
// OnMasterInfo reads the fields in this same order.
void cShardManager::SendMasterInfo(const ShardRecord* to) {
    RakNet::BitStream info;
    WriteShardString(info, mRow);
    WriteShardString(info, mHost.GetClusterName());
    WriteShardString(info, mHost.GetClusterDescription());
    WriteShardString(info, mRegion);
    const int32_t maxPlayers = mHost.GetMaxPlayers();
    // Clamped before the cast, because a bare cast to 16 bits would wrap: 70000 would become 4464
    // instead of 65535. A negative count goes out as 0, and 64 stays 64.
    WriteOpenRange127(info, static_cast<uint16_t>(maxPlayers < 0            ? 0
                                                  : maxPlayers > UINT16_MAX ? UINT16_MAX
                                                                            : maxPlayers));
    if (mHost.IsLanOnly()) info.Write(true);
    if (to) {
        SendOptions options;
        options.record = to;
        SendShardPacket(ID_SHD_M2S_MASTER_INFO, &info, to->shardId, options);
    } else {
        SendToSecondaries(ID_SHD_M2S_MASTER_INFO, &info, SendOptions{});
    }
}

void cShardManager::OnLobbyRegistered(const std::string& row, const std::string& region) {
    // Both values must be present, so a partial lobby answer does not replace the stored row and
    // region. Secondaries that registered earlier were sent whatever these fields held then, which
    // is why the info is sent again to them below.
    if (mRole != kMaster || row.empty() || region.empty()) return;
    mRow = row;
    mRegion = region;
    SendMasterInfo(nullptr);
}

void cShardManager::OnMasterInfo(const RakNet::Packet&, uint8_t, RakNet::BitStream& payload, uint32_t) {
    if (mRole != kSecondary) {
        SHARD_LOG("Received master info while not being a secondary shard server, ignoring packet");
        return;
    }
    // Everything is read into locals first, so a message that ends early changes neither the
    // stored row and region nor the host's settings.
    std::string row;
    std::string clusterName;
    std::string clusterDescription;
    std::string region;
    uint16_t maxPlayers = 0;
    if (!ReadShardString(payload, row) || !ReadShardString(payload, clusterName) ||
        !ReadShardString(payload, clusterDescription) || !ReadShardString(payload, region) ||
        !ReadOpenRange127(payload, maxPlayers)) {
        SHARD_LOG("Error reading shard ID_SHD_M2S_MASTER_INFO packet");
        return;
    }
    bool lanOnly = false;
    if (payload.GetNumberOfUnreadBits() > 0) payload.Read(lanOnly);
    SHARD_LOG("Received MasterInfoPacket row %s region %s", row.c_str(), region.c_str());
    mRow = row;
    mRegion = region;
    mHost.ApplyMasterInfo(clusterName, clusterDescription, maxPlayers, lanOnly);
    if (mHost.IsOnlineMode()) {
        // Master info can arrive again after registration, when the master gets its lobby row. A
        // link that is already up stays up here, otherwise state changes and world data would be
        // dropped until the next ready step.
        if (mLinkState != kLinkUp) mLinkState = kLinkRegistering;
        mLookup.RequestOwnAddress(mRegion);
    } else {
        // Offline there is no address to look up, so the ready step follows at once. The state has
        // to be set first, because ReadyStep returns in any state but kLinkRegistering.
        mLinkState = kLinkRegistering;
        ReadyStep();
    }
}

// Ends the registration on the secondary's side. The guard lets it run once per registration: the
// first call moves the link to kLinkUp and a second one returns.
void cShardManager::ReadyStep() {
    if (mLinkState != kLinkRegistering) return;
    SHARD_LOG("[Shard] secondary shard is now ready!");
    // Set before the ready message leaves, since the master answers it with world data and shard
    // states, and both handlers drop what arrives while the link is not up.
    mLinkState = kLinkUp;
    RakNet::BitStream ready;
    WriteShardString(ready, mExternalIp);
    WriteShardString(ready, mNetId);
    ready.Write(mHost.GetExternalPort());
    WriteShardString(ready, mHost.GetServerTags());
    WriteShardString(ready, mHost.GetWorldGenData());
    SendShardPacket(ID_SHD_S2M_SECONDARY_READY, &ready, kMasterShardId);
    // The flag is cleared before the call, so one wait leads to one ReadyCheck.
    if (mAwaitingLink) {
        mAwaitingLink = false;
        ReadyCheck();
    }
}

// Serves several refusal ids. Version and game mode carry the master's value and report their own
// startup error; the rest only log a reason and share the general error at the end. A version or
// mode message that cannot be read is logged and raises no startup error.
void cShardManager::OnRefused(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload, uint32_t) {
    if (mRole == kMaster) return;
    switch (id) {
        case ID_SHD_M2S_VERSION_MISMATCH: {
            uint32_t version = 0;
            if (!payload.Read(version)) {
                SHARD_LOG("Error reading shard ID_SHD_M2S_VERSION_MISMATCH packet");
                return;
            }
            SHARD_LOG("[Shard] Protocol version mismatch. Master server version is %d.", static_cast<int>(version));
            SendStartupError("Protocol version mismatch");
            return;
        }
        case ID_SHD_M2S_GAME_MODE_MISMATCH: {
            std::string mode;
            if (!ReadShardString(payload, mode)) {
                SHARD_LOG("Error reading shard ID_SHD_M2S_GAME_MODE_MISMATCH packet");
                return;
            }
            SHARD_LOG("[Shard] Game mode mismatch. Master server game mode is %s.", mode.c_str());
            SendStartupError("Game mode mismatch");
            return;
        }
        case ID_SHD_M2S_MASTER_ONLINE:
            SHARD_LOG("[Shard] Online mode mismatch. Master server is running ONLINE mode.");
            break;
        case ID_SHD_M2S_MASTER_OFFLINE:
            SHARD_LOG("[Shard] Online mode mismatch. Master server is running OFFLINE mode.");
            break;
        case ID_SHD_M2S_LAN_ONLY_REFUSED:
            SHARD_LOG("[Shard] Connection refused by LAN only master server.");
            break;
        default:
            SHARD_LOG("[Shard] Master server is not ready for incoming connections.");
            break;
    }
    SendStartupError("Received error packet");
}

void cShardManager::OnSecondaryReady(const RakNet::Packet&, uint8_t id, RakNet::BitStream& payload, uint32_t source) {
    if (mRole != kMaster) {
        SHARD_LOG("Received secondary shard ready state while not being a master server, ignoring packet");
        return;
    }
    ShardRecord* record = mTable.Find(source);
    if (!record) {
        SHARD_LOG("Received ready state for an unknown secondary shard. Ignored");
        return;
    }
    // Only this id carries fields. Any other id routed here makes the world available again with
    // the values already in its record.
    if (id == ID_SHD_S2M_SECONDARY_READY) {
        // Read whole before any of it lands: a short message leaves the record as it was.
        std::string externalIp, netId, serverTags, worldData;
        uint16_t port = 0;
        // The chain stops at the first failed read and yields that field's name for the log. The
        // order is the one ReadyStep writes: external ip, net id, port, server tags, world data.
        const char* failed = !ReadShardString(payload, externalIp)   ? "external ip"
                             : !ReadShardString(payload, netId)      ? "net id"
                             : !payload.Read(port)                   ? "port"
                             : !ReadShardString(payload, serverTags) ? "server tags"
                             : !ReadShardString(payload, worldData)  ? "world data"
                                                                     : nullptr;
        if (failed) {
            SHARD_LOG("[Shard] Error reading shard ID_SHD_S2M_SECONDARY_READY packet: %s", failed);
            return;
        }
        record->externalIp = std::move(externalIp);
        record->netId = std::move(netId);
        record->port = port;
        record->serverTags = std::move(serverTags);
        record->worldData = std::move(worldData);
    }
    record->state = ShardRecord::kAvailable;
    SHARD_LOG("[Shard] Secondary %s ready!", FormatShardName(source).c_str());
    SendWholeWorldData(record);
    // Passes the address of the link itself, so the other worlds are told the address the master
    // sees. This call also announces the state to the secondaries and runs the script.
    OnRemoteShardStateChanged(source, ShardRecord::kAvailable, record->name, record->linkAddress.ToString(false),
                              record->port, record->sessionId);
    if (id != ID_SHD_S2M_SECONDARY_READY) return;
    // The call above rewrote the record and ran a script, so the record is looked up afresh before
    // the sends use it.
    record = mTable.Find(source);
    // Brings the newcomer up to date on worlds that were ready before it. Its own entry is
    // skipped, and so are unavailable ones, which a secondary does not keep in its table anyway.
    // The master has no record here, as its id is refused at registration, so its state is sent
    // separately.
    for (const auto& [otherId, other] : mTable.GetRecords())
        if (otherId != source && other.state != ShardRecord::kUnavailable) SendShardState(otherId, record, false);
    SendShardState(kMasterShardId, record, false);
    SendClusterPlayerList(record);
}
