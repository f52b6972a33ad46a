#pragma once
// The voice relay and the list of muted users. This program neither records nor plays voice: it
// checks each voice packet (ID_GLR_VOICE_PACKET, the speaker's user id as a message string, then
// the voice bytes), notes it in the log (not on a dedicated server) and, on a host, passes the
// packet unchanged to the other clients of the world (low priority, unreliable, ordering channel
// 1) and to the other worlds of the cluster, which pass it to their clients. A host relays a
// connection's packet only when it names the connection's own user. The muted list also silences
// the chat.
//
// Everything runs on the thread of the network manager's update.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace RakNet {
class BitStream;
struct Packet;
struct SystemAddress;
}  // namespace RakNet
class cNetworkManager;

class cVoiceChat {
public:
    explicit cVoiceChat(cNetworkManager& network) : mNetwork(network) {}
    virtual ~cVoiceChat() = default;
    cVoiceChat(const cVoiceChat&) = delete;
    cVoiceChat& operator=(const cVoiceChat&) = delete;

    // An empty id is ignored; an id is listed once, in the order of muting.
    void SetPlayerMuted(const std::string& userId, bool muted);
    // Exact, case-sensitive comparison.
    bool IsMuted(std::string_view userId) const;
    void ClearMuted() { mMuted.clear(); }

    // A voice packet of a connection (the packet loop's ID_GLR_VOICE_PACKET): its bytes are read
    // and relayed in place.
    void OnVoicePacket(const RakNet::Packet& packet);
    // A voice packet another world passed on (identifier byte first); true when accepted.
    bool OnShardVoicePacket(RakNet::BitStream& stream);
    // packet null: from the shard link. True when accepted.
    bool HandleVoicePacket(RakNet::BitStream& stream, const RakNet::Packet* packet);
    // True when the speaker has a player listing here or elsewhere in the cluster.
    bool OnVoiceData(const std::string& speaker, const uint8_t* data, size_t size);
    // The whole stream, from its first bit whatever its read position, to every connection but
    // the one at the excluded address (the unassigned address leaves out nobody). The peer's send
    // receipt; 0 when nothing was queued (an empty stream, no running peer).
    uint32_t RelayToClients(const RakNet::BitStream& stream, const RakNet::SystemAddress& excluded);

private:
    cNetworkManager& mNetwork;
    std::vector<std::string> mMuted;
    // The speaker of the packet in hand; kept to reuse its storage.
    std::string mSpeaker;
    bool mRelayToOtherWorlds = true;
};
