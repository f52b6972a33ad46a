/*
 * Voice packets from connections and from other worlds meet in HandleVoicePacket, which parses the
 * speaker, checks the sender on a host, asks OnVoiceData for a listing and only then relays. A
 * null packet pointer marks the shard link as the origin and decides both the sender check and
 * where the relay goes. The speaker's id stays in mSpeaker from parsing to the end of handling, so
 * one packet must be finished before the next begins.
 */
#include "networklib/voicechat.h"

#include <algorithm>

#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/listings/playerlistingdata.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/packetpriority.h"
#include "transport/rakpeer.h"

namespace {

constexpr char kVoiceChannel = 1;

// Address and port, or where a packet without a connection came from.
std::string SourceText(const RakNet::Packet* packet) {
    return packet ? packet->systemAddress.ToString(true, '|') : std::string("shard broadcast");
}

// The speaker's message string read in place into the reused text; false when it does not fit.
bool ReadSpeaker(RakNet::BitStream& in, std::string& speaker) {
    uint16_t length = 0;
    if (!in.Read(length)) return false;
    in.AlignReadToByteBoundary();
    const RakNet::BitSize_t bits = RakNet::BitStream::BytesToBits(length);
    // The length comes from the packet, so it is checked before the bytes are touched: a length of
    // 10 needs 80 unread bits, and with 72 left the read fails. The copy also needs a whole-byte
    // offset.
    if (in.GetNumberOfUnreadBits() < bits || (in.GetReadOffset() & 7) != 0) return false;
    speaker.assign(reinterpret_cast<const char*>(in.GetData()) + in.GetReadOffset() / 8, length);
    // Copying straight from the buffer does not move the read position, so it is advanced by hand
    // to the voice bytes.
    in.SetReadOffset(in.GetReadOffset() + bits);
    return true;
}

}  // namespace

void cVoiceChat::SetPlayerMuted(const std::string& userId, bool muted) {
    if (userId.empty()) return;
    // One search serves both cases: muting a listed id and unmuting an unlisted one change
    // nothing.
    const auto found = std::find(mMuted.begin(), mMuted.end(), userId);
    if (muted && found == mMuted.end()) mMuted.push_back(userId);
    if (!muted && found != mMuted.end()) mMuted.erase(found);
}

bool cVoiceChat::IsMuted(std::string_view userId) const {
    return std::find(mMuted.begin(), mMuted.end(), userId) != mMuted.end();
}

void cVoiceChat::OnVoicePacket(const RakNet::Packet& packet) {
    RakNet::BitStream stream = RakNet::BitStream::ReadOnlyView(packet.data, packet.bitSize);
    HandleVoicePacket(stream, &packet);
}

bool cVoiceChat::OnShardVoicePacket(RakNet::BitStream& stream) { return HandleVoicePacket(stream, nullptr); }

bool cVoiceChat::HandleVoicePacket(RakNet::BitStream& stream, const RakNet::Packet* packet) {
    if (!mNetwork.IsInNetworkGame()) return false;
    uint8_t id = 0;
    // The identifier byte is read only to step past it; its value is not compared here.
    if (!stream.Read(id) || !ReadSpeaker(stream, mSpeaker) || mSpeaker.empty()) {
        NET_LOG("Error deserializing voice packet from %s", SourceText(packet).c_str());
        return false;
    }
    stream.AlignReadToByteBoundary();
    // Only whole bytes count: 20 unread bits give 2, while 7 give 0 and the packet is rejected.
    const RakNet::BitSize_t dataBytes = stream.GetNumberOfUnreadBits() / 8;
    if (dataBytes == 0) {
        NET_LOG("Error deserializing voice packet from (%s) %s", LogText(mSpeaker).c_str(), SourceText(packet).c_str());
        return false;
    }
    const bool server = mNetwork.IsServer();
    // A shard packet has no connection to compare the speaker with, so it skips this check.
    if (server && packet) {
        // A connection speaks only for its own user.
        const cNetworkClientObject2* sender = mNetwork.GetClientObjectByGUID(packet->guid);
        if (!sender || sender->GetUserId() != mSpeaker) {
            NET_LOG("Error deserializing voice packet from (%s) %s: not the sender's user", LogText(mSpeaker).c_str(),
                    SourceText(packet).c_str());
            return false;
        }
    }
    // A speaker without a listing stops here, before any relay; a client's work also ends after
    // this call.
    if (!OnVoiceData(mSpeaker, stream.GetData() + stream.GetReadOffset() / 8, dataBytes)) return false;
    if (!server) return true;
    stream.ResetReadPointer();
    // A packet from another world goes to this world's clients only. Handing it back to the shard
    // link would let worlds pass it round again.
    if (!packet) {
        RelayToClients(stream, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
        return true;
    }
    // The sending connection is left out, so speakers do not get their own voice back.
    RelayToClients(stream, packet->systemAddress);
    if (mRelayToOtherWorlds) {
        stream.ResetReadPointer();
        mNetwork.GetShardManager().RelayVoicePacket(stream);
    }
    return true;
}

// The voice bytes are not examined, and the size serves only the log line. Muting suppresses that
// line but not the result, so a muted speaker's packet is still accepted and relayed.
bool cVoiceChat::OnVoiceData(const std::string& speaker, const uint8_t*, size_t size) {
    const cPlayerListingData* listing = mNetwork.FindPlayerListing(speaker);
    if (!listing) {
        NET_LOG("[Warning] Missing client (%s) for voice data", LogText(speaker).c_str());
        return false;
    }
    // A dedicated server relays every packet of every speaker: a line each would be its log's
    // largest part.
    if (!IsMuted(speaker) && !mNetwork.IsDedicatedHost())
        NET_LOG("[Voice] (%s) %s: %u bytes", LogText(speaker).c_str(), LogText(listing->GetName()).c_str(),
                static_cast<unsigned>(size));
    return true;
}

uint32_t cVoiceChat::RelayToClients(const RakNet::BitStream& stream, const RakNet::SystemAddress& excluded) {
    RakNet::RakPeer* peer = mNetwork.GetPeer();
    if (!peer) return 0;
    // The broadcast leaves out the connection at the target's address: no GUID may match instead.
    RakNet::AddressOrGUID target;
    target.rakNetGuid = RakNet::UNASSIGNED_RAKNET_GUID;
    target.systemAddress = excluded;
    // Unreliable sending never repeats a lost packet and keeps no order.
    return peer->Send(&stream, RakNet::LOW_PRIORITY, RakNet::UNRELIABLE, kVoiceChannel, target, true, 0);
}
