// The shard link: starting and stopping the link peer, the frame update with its receive loop,
// the checks every received message passes before its handler, the relay on the master and the
// transport's own messages on the link.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "networklib/Shard/shardforwardheader.h"
#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardworlddata.h"
#include "networklib/messages/gamemessageids.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/securerandom.h"
#include "transport/bitstream.h"
#include "transport/messageidentifiers.h"
#include "transport/packet.h"
#include "transport/rakpeer.h"

namespace {

// Only for the settings listing that StartLink logs; any value but the three active roles reads as
// DISABLED.
const char* RoleName(int32_t role) {
    switch (role) {
        case cShardManager::kPlayer:
            return "PLAYER";
        case cShardManager::kMaster:
            return "MASTER";
        case cShardManager::kSecondary:
            return "SECONDARY";
        default:
            return "DISABLED";
    }
}

// The C library's atoi without its undefined overflow: leading blanks, a sign, digits.
long long AtoiClamped(const std::string& text) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // turn a good number into a limit.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? (value < 0 ? LLONG_MIN : LLONG_MAX) : value;
}

// A read-only stream over the packet's bytes from byteOffset on, bitCount bits long.
RakNet::BitStream PacketView(const RakNet::Packet& packet, uint32_t byteOffset, RakNet::BitSize_t bitCount) {
    // An empty payload may start right at the packet's end, so no pointer into the data is formed
    // for it.
    if (bitCount == 0) return RakNet::BitStream::ReadOnlyView(nullptr, 0);
    return RakNet::BitStream::ReadOnlyView(packet.data + byteOffset, bitCount);
}

// How long forged-source drops stay quiet after a line about them.
constexpr double kForgedLineIntervalSeconds = 10.0;

}  // namespace

// --- Starting and stopping -------------------------------------------------------------------

uint16_t cShardManager::ReadMasterPort() const {
    // The host's override wins when it is not zero, then the master_port setting, then
    // kDefaultMasterPort.
    if (const uint16_t port = mHost.GetMasterPortOverride()) return port;
    const std::optional<std::string> text = ReadShardKey("master_port");
    if (!text) return kDefaultMasterPort;
    const long long value = AtoiClamped(*text);
    // Text without leading digits parses as 0 and lands here too, so "abc", "0" and "-5" all give
    // port 0, for which a master's system picks a port. "70000" is above 65535 and gives 10888
    // instead.
    if (value <= 0) return 0;
    if (value > UINT16_MAX) {
        // Cut to 16 bits it would name a port nobody configured.
        SHARD_LOG("[Shard] Invalid value for %s setting", "master_port");
        return kDefaultMasterPort;
    }
    return static_cast<uint16_t>(value);
}

// Needs the master or secondary role, an idle link state and no peer. Failures found while reading
// the settings return with the role and the idle state untouched. Once the peer exists, a port
// clash or a failed startup goes through StopShardMode, which releases the peer and disables the
// role. A master's link is up on return; a secondary's is only connecting, and its later steps are
// driven by received packets.
void cShardManager::StartLink() {
    if (!IsMasterOrSecondary()) {
        SHARD_LOG("[Shard] Trying to connect when we're not a master of secondary shard.");
        return;
    }
    if (mLinkState != kLinkIdle || mPeer) {
        SHARD_LOG("[Shard] Trying to connect when we're already connected.");
        return;
    }
    const uint16_t port = ReadMasterPort();
    const std::optional<std::string> key = GetShardSetting("cluster_key", false);
    if (!key) {
        SHARD_LOG("[Shard] Missing cluster key setting");
        return;
    }
    const bool master = mRole == kMaster;
    std::optional<std::string> bind;
    std::optional<std::string> masterHost;
    if (master) {
        bind = ReadShardKey("bind_ip");
        // A missing or empty bind_ip falls back to loopback, so a master nobody configured takes
        // only worlds on the same machine.
        if (!bind || bind->empty()) bind = "127.0.0.1";
        if (key->empty() && !RakNet::SystemAddress(bind->c_str(), 0).IsLoopback()) {
            // Without a key anybody who reaches the port could join the cluster as a world.
            SHARD_LOG("[Shard] An empty cluster_key is allowed only with a loopback bind_ip (%s)", bind->c_str());
            return;
        }
    } else {
        masterHost = GetShardSetting("master_ip", false);
        if (!masterHost) {
            SHARD_LOG("[Shard] Missing shard master host");
            return;
        }
        // An empty master_ip is allowed, unlike a missing one; it is logged as "(null)" and handed
        // to Connect as a null host.
        if (masterHost->empty()) masterHost.reset();
    }

    SHARD_LOG("About to start a shard with these settings:");
    SHARD_LOG("  ShardName: %s", mShardName.c_str());
    SHARD_LOG("  ShardID: %u", mShardId);
    SHARD_LOG("  ShardRole: %s", RoleName(mRole));
    SHARD_LOG("  MasterHost: %s", masterHost ? masterHost->c_str() : "(null)");
    SHARD_LOG("  MasterBind: %s", bind ? bind->c_str() : "(null)");
    SHARD_LOG("  MasterPort: %hu", port);

    mPeer = std::make_unique<RakNet::RakPeer>();
    mPeer->SetSplitMessageProgressInterval(100);
    mPeer->SetOccasionalPing(true);
    mPeer->SetUnreliableTimeout(kLinkTimeoutMs);
    // The master listens on the configured port and address. A secondary only dials out, so port 0
    // lets the system give it a free one.
    const RakNet::SocketDescriptor socket =
        master ? RakNet::SocketDescriptor(port, bind->c_str()) : RakNet::SocketDescriptor(0, "");
    if (master) {
        SHARD_LOG("[Shard] Starting master server");
        if (!key->empty()) mPeer->SetIncomingPassword(key->data(), static_cast<int>(key->size()));
        mPeer->SetMaximumIncomingConnections(kMaxLinkConnections);
        mPeer->SetTimeoutTime(kLinkTimeoutMs, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
        // Port 0 lets the system choose, for the game's port as for the link's: they never meet.
        if (port != 0 && port == mHost.GetServerPort()) {
            SHARD_LOG("[Error] Attempting to use the same port number (%hu) for master_port and server_port", port);
            StopShardMode(false);
            return;
        }
    }
    const RakNet::StartupResult started = mPeer->Startup(kMaxLinkConnections, &socket, 1);
    if (started != RakNet::RAKNET_STARTED) {
        SHARD_LOG("[Error] Shard mode failed to start!");
        SHARD_LOG("Unhandled exception during shard mode startup: RakNet UDP startup failed: %s (%u)",
                  RakNet::StartupResultToString(started), static_cast<unsigned>(started));
        // A port already in use has a signal of its own, so the parent process can tell it from
        // other startup failures. It is sent before StopShardMode, while the world still has its
        // role.
        if (mHost.AreSignalsEnabled())
            mHost.SendSignal(started == RakNet::SOCKET_PORT_ALREADY_IN_USE ? kSignalErrPort : kSignalErrStartup);
        StopShardMode(false);
        return;
    }
    if (master) {
        // Read back after Startup because a configured port 0 becomes a real number only then; the
        // log, the firewall check and the table need that number.
        const RakNet::SystemAddress bound = mPeer->GetMyBoundAddress();
        SHARD_LOG("[Shard] Shard server started on port: %hu", bound.GetPort());
        mFirewall.IsPortOpen(bound.GetPort(), Firewall::kUDP);
        mTable.SetLink(mPeer->GetMyGUID(), bound);
        mLinkState = kLinkUp;
    } else {
        mHost.SetBroadcasting(false);
        SHARD_LOG("[Shard] Connecting to master...");
        // A started attempt says nothing about its result, which arrives as a packet for
        // OnConnectionAccepted or OnConnectionFailed. Twelve tries 500 ms apart take about 6
        // seconds, which fits within the kConnectWaitMs limit of 10 seconds that Update applies.
        const RakNet::ConnectionAttemptResult attempt =
            mPeer->Connect(masterHost ? masterHost->c_str() : nullptr, port, key->data(), static_cast<int>(key->size()),
                           nullptr, 0, 12, 500, 0);
        if (attempt != RakNet::CONNECTION_ATTEMPT_STARTED) {
            SHARD_LOG("[Shard] Unable to connect to shard master server: %s",
                      RakNet::ConnectionAttemptResultToString(attempt));
            mHost.CallScript("c_shutdown", {true});
        } else {
            mLinkState = kLinkConnecting;
        }
    }
    // Update measures a secondary's wait for its master from here.
    mConnectTime = mHost.GetGameTimeMs();
}

// An idle link is started and a finished one announces this world again. In the states between,
// nothing is done, as the connection, registration or reconnect wait already under way carries on.
void cShardManager::OnServerStarted() {
    if (mLinkState == kLinkIdle) {
        StartLink();
        return;
    }
    if (mLinkState != kLinkUp) return;
    if (mRole == kMaster) {
        SendWholeWorldData(nullptr);
        SendShardState(kMasterShardId, nullptr, false);
    } else if (mRole == kSecondary) {
        if (!mTable.GetMasterSessionId().empty())
            mHost.CallScript("Shard_UpdateMasterSessionId", {mTable.GetMasterSessionId()});
        SendShardPacket(ID_SHD_S2M_SECONDARY_READY_AGAIN, nullptr, kMasterShardId);
    }
    // The hosted world has just started, so it is told again about the other worlds already
    // available; those in another state are left out.
    for (const auto& [id, record] : mTable.GetRecords())
        if (id != mShardId && record.state == ShardRecord::kAvailable) CallUpdateWorldState(id, record.state, &record);
}

// The order matters: the announcement comes before TearDown resets the table, and the role changes
// last because TearDown still reads it. Without a role the call does nothing, so stopping twice is
// harmless.
void cShardManager::StopShardMode(bool announce) {
    if (mRole == kDisabled) return;
    SHARD_LOG("[Shard] Stopping shard mode");
    if (announce) OnRemoteShardStateChanged(kMasterShardId, ShardRecord::kUnavailable);
    TearDown();
    ChangeRole(kDisabled);
}

// Leaves the role as it was and the link state idle, so a caller that wants another state must set
// it afterwards. It also works without a peer.
void cShardManager::TearDown() {
    if (mPeer) {
        // Gives queued messages up to 150 ms to leave before the peer is destroyed.
        if (mPeer->IsActive()) mPeer->Shutdown(150, 0, RakNet::LOW_PRIORITY);
        mPeer.reset();
    }
    mTable.Reset();
    ClearPlayers();
    if (mRole != kPlayer) mHost.SetMaxIncomingConnections(false);
    mAwaitingLink = false;
    mLinkState = kLinkIdle;
}

void cShardManager::BeginReconnectWait() {
    mHost.CloseAllPlayerConnections(ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE);
    TearDown();
    mReconnectWaitStart = mHost.GetSeconds();
    // Must follow TearDown, which sets the state to idle. ReceivePackets and Update test for this
    // state to stop working on a link that a handler has just torn down.
    mLinkState = kLinkWaitReconnect;
}

// --- The frame ---------------------------------------------------------------------------------

void cShardManager::Update(float frameSeconds) {
    if (mRole == kDisabled) return;
    // Comes before the peer check because there is no peer during the wait. StartLink accepts only
    // an idle link, hence the state change first.
    if (mLinkState == kLinkWaitReconnect && mHost.GetSeconds() - mReconnectWaitStart >= kReconnectWaitSeconds) {
        mLinkState = kLinkIdle;
        StartLink();
    }
    if (!mPeer) return;
    // Until the row or region arrives or the wait is ended, the master does no link work in its
    // frame; packets from secondaries stay in the peer's queue.
    if (mRole == kMaster && mHost.IsOnlineMode() && mRow.empty() && mRegion.empty() && !mRowWaitEnded &&
        mHost.WillRegisterInLobby()) {
        // The secondaries need the master's lobby row; it comes with the registration.
        if (!mToldWaitingForRow) {
            SHARD_LOG("[Shard] Waiting for the lobby registration before taking secondary shards");
            mToldWaitingForRow = true;
        }
        return;
    }
    const uint32_t now = mHost.GetGameTimeMs();
    const double seconds = mHost.GetSeconds();
    if (mRole == kMaster) {
        mPlayerElsewhere = false;
        CheckMigrationTimeouts(now);
        SweepDepartedPlayers();
        if (seconds - mPlayerListTimer >= kPlayerListIntervalSeconds) {
            mPlayerListTimer = seconds;
            SendClusterPlayerList(nullptr);
        }
        const bool paused = mHost.IsWorldPaused();
        // The table holds the state last announced, so the secondaries get one message for each
        // change and not one for each frame.
        if (paused != mTable.IsMasterPaused()) {
            mTable.SetMasterPaused(paused);
            SendToSecondaries(paused ? ID_SHD_M2S_WORLD_PAUSED : ID_SHD_M2S_WORLD_UNPAUSED, nullptr, SendOptions{});
        }
    } else if (mRole == kSecondary) {
        if (mLinkState == kLinkRegistering || mLinkState == kLinkUp) mLookup.CheckNetIDChange();
        RotateClusterPassword(frameSeconds);
        if (seconds - mPlayerListTimer >= kPlayerListIntervalSeconds) {
            mPlayerListTimer = seconds;
            SendSecondaryPlayerList();
        }
    }
    UpdatePendingForwards(now);
    ReceivePackets();
    // A handler run by ReceivePackets may have torn the link down or stopped shard mode, so both
    // are tested again before the timeout check.
    if (mLinkState == kLinkWaitReconnect || !mPeer) return;
    // The link GUID is assigned when the master accepts the connection. The unsigned difference
    // stays right when the millisecond clock wraps: started at 5000, the wait ends at 15001.
    if (mRole == kSecondary && !mTable.GetLinkGuid().IsAssigned() && now - mConnectTime > kConnectWaitMs) {
        SHARD_LOG("[Shard] Connection to master failed. Waiting to reconnect...");
        BeginReconnectWait();
    }
}

void cShardManager::RotateClusterPassword(float frameSeconds) {
    // The timer stands still as well, so after the last arrival the password lasts for whatever
    // was left of its 60 seconds.
    if (HasIncomingMigrations()) return;  // the arriving player was given the current one
    mPasswordTimer += frameSeconds;
    // The timer starts at the full 60 seconds, so the first call that gets this far sets a
    // password at once.
    if (mPasswordTimer < kPasswordRotationSeconds) return;
    // Reset before the password is made, so a failing random source is tried again after 60
    // seconds and not in every frame.
    mPasswordTimer = 0.0f;
    const std::string password = RandomString();
    if (password.empty()) {
        SHARD_LOG("[Shard] No random source for a new cluster password; the current one stays");
        return;
    }
    mHost.SetClusterPassword(password);
}

// --- Receiving ---------------------------------------------------------------------------------

void cShardManager::ReceivePackets() {
    // Drains the queue within one frame. The peer is tested on each round because a handler may
    // have destroyed it.
    while (mPeer) {
        RakNet::Packet* received = mPeer->Receive();
        if (!received) return;
        // A handler may destroy the peer (a reconnect wait, a stop), and the packet with it: it
        // is handled from a copy.
        std::vector<unsigned char> bytes(received->data, received->data + received->length);
        RakNet::Packet packet = *received;
        packet.data = bytes.data();
        // The copy does not own the transport's buffer, which goes back with the original packet.
        packet.transportBuffer = nullptr;
        // Returned before any handler runs, while the peer that allocated it is sure to exist.
        mPeer->DeallocatePacket(received);
        if (PreDispatch(packet)) Dispatch(packet);
        if (mLinkState == kLinkWaitReconnect) return;
    }
}

// Returns true only for a packet that Dispatch should handle in this world. Ids below the first
// link message pass unchecked, as they carry no shard header here; the others need a readable
// header and a matching source, and on the master a forwarded one is relayed instead of handled.
bool cShardManager::PreDispatch(const RakNet::Packet& packet) {
    RakNet::BitStream in = PacketView(packet, 0, RakNet::BitStream::BytesToBits(packet.length));
    uint8_t id = 0;
    if (!in.Read(id)) {
        SHARD_LOG("[Shard] PacketId is not readable");
        return false;
    }
    if (id == ID_SHD_M2S_FORCE_DISCONNECT) {
        // The reason byte of a closed link connection, never a message. The transport reports the
        // master closing a secondary's link by this byte alone, so for a secondary the link ends.
        if (mRole == kSecondary && packet.guid == mTable.GetLinkGuid()) OnDisconnected(packet, id, in, 0);
        return false;
    }
    if (id < ID_SHD_S2M_SECONDARY_INFO) return true;
    ShardForwardHeader header;
    RakNet::BitSize_t payloadBits = 0;
    if (const ShardHeaderError error = ReadShardHeader(in, header, payloadBits); error != ShardHeaderError::kNone) {
        SHARD_LOG("%s", ShardHeaderErrorText(error));
        return false;
    }
    // Checked before the relay, because the relayed copy carries this source on and a secondary
    // accepts it without a check of its own.
    if (!IsSourceBound(packet, id, header.source)) return false;
    if (!header.forwarded) return true;
    // Only the master relays; a message still marked as forwarded is dropped by any other role.
    if (mRole != kMaster) return false;
    const ShardRecord* destination = mTable.Find(header.destination);
    if (!destination) {
        SHARD_LOG("[Shard] Trying to send packet to an unknown secondary shard (%u), discarding it",
                  header.destination);
        return false;
    }
    // The read offset is in bits and now stands behind the header; shifting by 3 gives the byte
    // where the payload begins, so 80 bits become byte 10. This relies on the header ending on a
    // whole byte.
    RakNet::BitStream payload =
        PacketView(packet, static_cast<uint32_t>(in.GetReadOffset() >> 3), header.hasData ? payloadBits : 0);
    RakNet::BitStream relayed;
    // The header is written anew: no longer marked for forwarding, destination 0, the original
    // source kept. The receiver therefore handles it as a direct message yet still knows which
    // world sent it.
    WriteShardMessage(relayed, id, false, 0, header.source, &payload);
    mPeer->Send(&relayed, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, destination->linkGuid, false);
    return false;
}

// On the master, the claimed source must equal the id that the packet's connection stands for: the
// own id for loopback messages, otherwise the id in the table record of that GUID.
bool cShardManager::IsSourceBound(const RakNet::Packet& packet, uint8_t id, uint32_t source) {
    if (mRole != kMaster) return true;  // a secondary's one connection is its master
    uint32_t bound = 0;
    if (packet.guid == mPeer->GetMyGUID()) {
        bound = mShardId;
    } else if (const ShardRecord* record = mTable.FindByGuid(packet.guid)) {
        // Looked up before the registration exception, so a connection that has a record cannot
        // send a second registration under another id.
        bound = record->shardId;
    } else if (id == ID_SHD_S2M_SECONDARY_INFO) {
        return true;  // the message that registers the connection's id
    }
    // A connection without a record leaves bound at 0, which is refused even when the message
    // claims source 0.
    if (bound != 0 && bound == source) return true;
    ++mDroppedForged;
    const double now = mHost.GetSeconds();
    // The first drop is logged at once; later ones are counted until 10 seconds have passed. After
    // a line at second 100, 50 drops up to second 109 stay quiet, and the next one at second 111
    // reports 51.
    if (now - mLastForgedLine >= kForgedLineIntervalSeconds) {
        SHARD_LOG(
            "[Shard] Dropped %u message(s) whose source shard does not match its link (last: id %u from %s "
            "claiming shard %u)",
            mDroppedForged, id, packet.systemAddress.ToString().c_str(), source);
        mDroppedForged = 0;
        mLastForgedLine = now;
    }
    return false;
}

// Reads the packet from its start again, since PreDispatch used a stream of its own. The handler
// gets a view of the payload alone, which points into the packet's bytes and is valid only during
// the call.
void cShardManager::Dispatch(const RakNet::Packet& packet) {
    RakNet::BitStream in = PacketView(packet, 0, RakNet::BitStream::BytesToBits(packet.length));
    uint8_t id = 0;
    if (!in.Read(id)) {
        SHARD_LOG("[Shard] Unable to read packetId...");
        return;
    }
    const auto handler = Handlers().find(id);
    // An id without a handler is ignored without a log line.
    if (handler == Handlers().end()) return;
    uint32_t source = 0;
    // For the transport's own messages the payload is all that follows the id, and the source
    // stays 0; for link messages the header supplies both.
    RakNet::BitSize_t payloadBits = in.GetNumberOfUnreadBits();
    if (id >= ID_SHD_FIRST) {
        ShardForwardHeader header;
        if (ReadShardHeader(in, header, payloadBits) != ShardHeaderError::kNone) return;
        if (header.forwarded) {
            SHARD_LOG("[Shard] Packet was not forwarded :(");
            return;
        }
        source = header.source;
    }
    RakNet::BitStream payload = PacketView(packet, static_cast<uint32_t>(in.GetReadOffset() >> 3), payloadBits);
    (this->*handler->second)(packet, id, payload, source);
}

// --- The transport's messages on the link ------------------------------------------------------

void cShardManager::OnConnectionAccepted(const RakNet::Packet& packet, uint8_t, RakNet::BitStream&, uint32_t) {
    if (mRole != kSecondary) return;
    // Assigning the link GUID also ends the connect timeout in Update, and lets PreDispatch
    // recognise the master's forced disconnect.
    mTable.SetLink(packet.guid, packet.systemAddress);
    SHARD_LOG("[Shard] Sending secondary shard information to master...");
    SendSecondaryInfo();
}

void cShardManager::OnConnectionFailed(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t) {
    if (mRole != kSecondary) return;
    SHARD_LOG("[Shard] Unable to connect to the shard master server. Waiting to reconnect...");
    BeginReconnectWait();
}

// Unlike a failed or lost connection, a full master is not tried again: the world leaves shard
// mode and asks to quit.
void cShardManager::OnMasterFull(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t) {
    if (mRole != kSecondary) return;
    SHARD_LOG("[Shard] The master server is full. Shutting down");
    StopShardMode(true);
    mHost.RequestQuit();
}

void cShardManager::OnDisconnected(const RakNet::Packet& packet, uint8_t, RakNet::BitStream&, uint32_t) {
    // A secondary's only link connection is its master, so the packet's sender need not be looked
    // up. PreDispatch also calls this for a forced disconnect.
    if (mRole == kSecondary) {
        SHARD_LOG("[Shard] We have been disconnected from the master. Waiting to reconnect...");
        BeginReconnectWait();
        return;
    }
    if (mRole != kMaster) return;
    const ShardRecord* record = mTable.FindByGuid(packet.guid);
    // A connection that ended before it registered has no record, so there is no world to mark as
    // lost.
    if (!record) {
        SHARD_LOG("We lost connection from an unknown secondary shard...");
        return;
    }
    OnSecondaryLost(record->shardId);
}
