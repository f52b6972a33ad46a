// Sending on the shard link: the one sender of link messages, the master's sends to its
// secondaries and to itself, and the game and voice messages that worlds pass to each other.
#include <cstring>

#include "networklib/Shard/shardforwardheader.h"
#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/rakpeer.h"

// --- Sending -----------------------------------------------------------------------------------

void cShardManager::SendShardPacket(uint8_t id, RakNet::BitStream* payload, uint32_t destination,
                                    const SendOptions& options) {
    // Ids below ID_SHD_FIRST are dropped here. The method returns nothing, so a caller cannot tell
    // a dropped message from a sent one; only the log shows it.
    if (id < ID_SHD_FIRST) {
        SHARD_LOG("[Shard] Cannot send a forwardable Raknet packet");
        return;
    }
    if (!mPeer) return;
    // Only the master honours broadcast. It ignores the destination then, and options.address
    // changes meaning: in SendToSecondaries it names the world to leave out, while further down it
    // names the target.
    if (mRole == kMaster && options.broadcast) {
        SendToSecondaries(id, payload, options);
        return;
    }
    // A secondary keeps this target for any destination unless options.address is set, so a
    // message for another secondary also leaves over the link, with the real destination in the
    // header.
    RakNet::AddressOrGUID target(mTable.GetLinkAddress());
    bool loopback = false;
    if (mRole == kMaster && !options.address) {
        if (destination == mShardId) {
            loopback = true;
        } else if (const ShardRecord* record = options.record ? options.record : mTable.Find(destination)) {
            // A record given by the caller wins over the table lookup; the destination number then
            // only fills the header.
            target = RakNet::AddressOrGUID(record->linkGuid);
        } else {
            SHARD_LOG("[Shard] Trying to send packet to an unknown secondary shard (%u)", destination);
            return;
        }
    } else if (options.address) {
        target = RakNet::AddressOrGUID(*options.address);
    }
    // True only when a secondary writes to a world other than the master: if secondary 5 sends to
    // secondary 7, the flag is set, while 5 to kMasterShardId leaves it clear.
    const bool forwarded = mRole == kSecondary && destination != kMasterShardId;
    RakNet::BitStream message;
    WriteShardMessage(message, id, forwarded, destination, mShardId, payload);
    if (loopback) {
        SendLoopback(message);
    } else {
        mPeer->Send(&message, options.priority, options.reliability, options.channel, target, false);
    }
}

// The message is built once, with destination 0 and the forwarded flag clear, and the same bytes
// go to each secondary in the table.
void cShardManager::SendToSecondaries(uint8_t id, RakNet::BitStream* payload, const SendOptions& options) {
    if (!mPeer) return;
    RakNet::BitStream message;
    WriteShardMessage(message, id, false, 0, mShardId, payload);
    for (const auto& [shardId, record] : mTable.GetRecords()) {
        // Leaves out the world the message came from, which would otherwise get its own message
        // back when the master relays it.
        if (options.address && record.linkAddress == *options.address) continue;
        mPeer->Send(&message, options.priority, options.reliability, options.channel, record.linkGuid, false);
    }
}

// Puts the message at the end of the peer's own receive queue. The handler therefore runs when the
// packet is later received, not inside the send call, and a sender may go on changing its state
// after sending to itself.
void cShardManager::SendLoopback(const RakNet::BitStream& message) {
    const uint32_t length = static_cast<uint32_t>(message.GetNumberOfBytesUsed());
    RakNet::Packet* packet = mPeer->AllocatePacket(length);
    std::memcpy(packet->data, message.GetData(), length);
    packet->systemAddress = mTable.GetLinkAddress();
    packet->guid = mPeer->GetMyGUID();
    mPeer->PushBackPacket(packet, false);
}

// --- Game messages and voice between worlds ----------------------------------------------------

namespace {

// Unreliable means that a lost voice packet is not sent again, and low priority lets other traffic
// go first. Both the first send and the master's relay use these options.
cShardManager::SendOptions VoiceOptions() {
    cShardManager::SendOptions options;
    options.priority = RakNet::LOW_PRIORITY;
    options.reliability = RakNet::UNRELIABLE;
    options.channel = 1;
    return options;
}

}  // namespace

// Puts the game message id in front of the unread rest of the payload, the layout that OnGameRpc
// takes apart again.
void cShardManager::ForwardGamePacket(uint8_t id, RakNet::BitStream& payload) {
    if (!IsMasterOrSecondary() || mLinkState != kLinkUp) return;
    RakNet::BitStream message;
    message.Write(id);
    const RakNet::BitSize_t start = payload.GetReadOffset();
    message.Write(payload, payload.GetNumberOfUnreadBits());
    // Copying moved the read position; putting it back lets the caller still read the same
    // payload.
    payload.SetReadOffset(start);
    if (mRole == kMaster) {
        SendOptions options;
        options.broadcast = true;
        SendShardPacket(ID_SHD_M2S_GAME_RPC, &message, 0, options);
    } else {
        // A secondary sends to the master alone. The S2M id makes OnGameRpc there relay the
        // message to the other secondaries.
        SendShardPacket(ID_SHD_S2M_GAME_RPC, &message, kMasterShardId);
    }
}

// Uses the M2S id on purpose of routing: OnGameRpc relays only the S2M id, so this message ends at
// the master and is not spread to the other worlds.
void cShardManager::SendGamePacketToMaster(uint8_t id, RakNet::BitStream& payload) {
    if (mLinkState != kLinkUp) return;
    RakNet::BitStream message;
    message.Write(id);
    const RakNet::BitSize_t start = payload.GetReadOffset();
    message.Write(payload, payload.GetNumberOfUnreadBits());
    payload.SetReadOffset(start);
    SendShardPacket(ID_SHD_M2S_GAME_RPC, &message, kMasterShardId);
}

void cShardManager::OnGameRpc(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t) {
    if (mLinkState != kLinkUp) return;
    if (id == ID_SHD_S2M_GAME_RPC && mRole == kMaster) {
        SendOptions options;
        options.broadcast = true;
        options.address = &packet.systemAddress;
        // Relayed while the game id is still unread, so that the byte travels on and the other
        // worlds can read it in turn.
        SendShardPacket(ID_SHD_M2S_GAME_RPC, &payload, 0, options);
    }
    uint8_t gameId = 0;
    if (!payload.Read(gameId)) {
        SHARD_LOG("Error reading shard ID_SHD_M2S_GAME_RPC packet");
        return;
    }
    mHost.OnShardGamePacket(gameId, payload);
}

// Unlike game messages, voice gets no id byte in front; the payload goes out as it came.
void cShardManager::RelayVoicePacket(RakNet::BitStream& payload) {
    if (!IsMasterOrSecondary() || mLinkState != kLinkUp) return;
    SendOptions options = VoiceOptions();
    if (mRole == kMaster) {
        options.broadcast = true;
        SendShardPacket(ID_SHD_M2S_VOICE, &payload, 0, options);
    } else {
        SendShardPacket(ID_SHD_S2M_VOICE, &payload, kMasterShardId, options);
    }
}

void cShardManager::OnVoice(const RakNet::Packet& packet, uint8_t id, RakNet::BitStream& payload, uint32_t) {
    if (mLinkState != kLinkUp) return;
    if (id == ID_SHD_S2M_VOICE && mRole == kMaster) {
        SendOptions options = VoiceOptions();
        options.broadcast = true;
        // The sending world is skipped in the relay, so its players do not hear their own voice
        // packets a second time.
        options.address = &packet.systemAddress;
        SendShardPacket(ID_SHD_M2S_VOICE, &payload, 0, options);
    }
    mHost.OnShardVoicePacket(payload);
}
