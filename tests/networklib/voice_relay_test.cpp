// The voice relay of a hosting manager with three connections of the test: what it relays to whom,
// what it logs, and the packets it refuses (an unreadable or empty speaker, no voice bytes, a
// speaker the host does not know, a connection speaking for another user).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hosting_fixture.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/rakstring.h"

namespace {

using peertest::TestPeer;

// Lays out a voice packet as the id byte, the speaker as a serialized RakString, then voiceBytes
// bytes that count up from 0. The cast wraps the count at 256, so with 300 bytes the byte at index
// 256 is 0 again. An empty speaker or a count of 0 is allowed here, because the refusal cases need
// such packets.
std::vector<uint8_t> VoicePacket(const std::string& speaker, size_t voiceBytes) {
    RakNet::BitStream out;
    out.Write(static_cast<uint8_t>(ID_GLR_VOICE_PACKET));
    RakNet::RakString(speaker).Serialize(out);
    for (size_t i = 0; i < voiceBytes; ++i) out.Write(static_cast<uint8_t>(i));
    // The bytes are copied out before the stream that owns them goes out of scope.
    return {out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()};
}

class VoiceRelay : public nettest::HostingTest {
protected:
    // Gives each peer a connection and a client slot under the same GUID, so that FromPeer's
    // packets can be traced back to a user id. If a connection fails, the ASSERT leaves SetUp and
    // gtest skips the test body.
    void SetUp() override {
        nettest::HostingTest::SetUp();
        for (auto [peer, userId] :
             {std::pair{&scout, "OU_scout"}, std::pair{&alice, "OU_alice"}, std::pair{&ranger, "OU_ranger"}}) {
            ASSERT_TRUE(Connect(*peer));
            auto object = std::make_unique<cNetworkClientObject2>(peer->peer.GetMyGUID());
            // The slot takes over the object; the user id is set afterwards through the reference
            // that comes back.
            net.AssignClientSlot(std::move(object)).SetUserID(userId);
        }
    }
    // The host's handling of the bytes as the connection of the peer sent them.
    bool FromPeer(TestPeer& from, std::vector<uint8_t> bytes) {
        // The packet only borrows the bytes, which live in the by-value parameter until this call
        // returns.
        RakNet::Packet packet;
        packet.data = bytes.data();
        packet.length = static_cast<uint32_t>(bytes.size());
        packet.bitSize = packet.length * 8;
        // GUID and address come from the real connection, whatever speaker the bytes name. That is
        // how a test lets scout send a packet in alice's name.
        packet.guid = from.peer.GetMyGUID();
        packet.systemAddress = RakNet::SystemAddress("127.0.0.1", from.Port());
        // The view starts at bit 0, so the id byte is still unread when the handler gets the
        // stream.
        RakNet::BitStream stream = RakNet::BitStream::ReadOnlyView(packet.data, packet.bitSize);
        return net.GetVoiceChat().HandleVoicePacket(stream, &packet);
    }
    // The voice packets the peer received: waits for the expected count, then a few frames more
    // for any beyond it.
    std::vector<std::vector<unsigned char>> Received(TestPeer& peer, size_t expected) {
        std::vector<std::vector<unsigned char>> packets;
        // Empties the peer's queue without waiting: the timeout is 0 ms and the loop ends at the
        // first miss.
        const auto take = [&] {
            peertest::Received voice;
            while (peer.WaitFor(ID_GLR_VOICE_PACKET, &voice, std::chrono::milliseconds(0)))
                packets.push_back(voice.bytes);
        };
        // The result of this Pump is not checked. If packets fail to come, the list is simply
        // shorter and the caller's comparison fails.
        Pump([&] {
            take();
            return packets.size() >= expected;
        });
        int frames = 0;
        // The counter reaches 21 before the condition holds, so a stray packet gets 20 more rounds
        // to arrive. With expected 0 this is the real waiting time, as the first Pump is satisfied
        // at once.
        Pump([&] { return ++frames > 20; });
        take();
        return packets;
    }

    TestPeer scout;
    TestPeer alice;
    TestPeer ranger;
};

TEST_F(VoiceRelay, APacketGoesUnchangedToEveryOtherClient) {
    const std::vector<uint8_t> packet = VoicePacket("OU_scout", 300);
    EXPECT_TRUE(FromPeer(scout, packet));
    // The 300 counts the voice bytes alone, without the id and the speaker string.
    EXPECT_TRUE(log.Contains("[Voice] (OU_scout) : 300 bytes"));
    EXPECT_EQ(Received(alice, 1), (std::vector<std::vector<unsigned char>>{{packet.begin(), packet.end()}}));
    EXPECT_TRUE(Received(scout, 0).empty());

    // A muted speaker is relayed all the same, without its log line.
    net.GetVoiceChat().SetPlayerMuted("OU_scout", true);
    // Muting twice and unmuting once at the end leaves the speaker unmuted, so mutes do not add
    // up. Unmuting an id that was never muted is accepted too.
    net.GetVoiceChat().SetPlayerMuted("OU_scout", true);
    net.GetVoiceChat().SetPlayerMuted("OU_nobody", false);
    log.Clear();
    EXPECT_TRUE(FromPeer(scout, packet));
    EXPECT_FALSE(log.Contains("[Voice]"));
    EXPECT_EQ(Received(alice, 1).size(), 1u);
    net.GetVoiceChat().SetPlayerMuted("OU_scout", false);
    EXPECT_FALSE(net.GetVoiceChat().IsMuted("OU_scout"));
}

TEST_F(VoiceRelay, RefusedPacketsAreLoggedAndNotRelayed) {
    const std::string from = "127.0.0.1|" + std::to_string(scout.Port());
    // The speaker appears in the log line only where it could be read and is not empty: the first
    // two cases give just the address, the last two add the name in parentheses. The second case
    // has a single byte after the id, too little for a speaker string.
    const struct {
        std::vector<uint8_t> bytes;
        std::string line;
    } cases[] = {
        {VoicePacket("", 10), "Error deserializing voice packet from " + from},
        {{ID_GLR_VOICE_PACKET, 0}, "Error deserializing voice packet from " + from},
        {VoicePacket("OU_scout", 0), "Error deserializing voice packet from (OU_scout) " + from},
        {VoicePacket("OU_alice", 10), "Error deserializing voice packet from (OU_alice) " + from},
    };
    for (const auto& c : cases) {
        // The first two cases expect the same line, so without clearing the log the second could
        // pass on the line of the first.
        log.Clear();
        EXPECT_FALSE(FromPeer(scout, c.bytes)) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
    // Another world's speaker the cluster does not know.
    log.Clear();
    const std::vector<uint8_t> stranger = VoicePacket("OU_stranger", 4);
    // A packet from another world comes as a bare stream with no sending connection, so there is
    // no sender to compare with the speaker. The view takes its length in bits, hence the factor
    // 8.
    RakNet::BitStream shard = RakNet::BitStream::ReadOnlyView(stranger.data(), stranger.size() * 8);
    EXPECT_FALSE(net.GetVoiceChat().OnShardVoicePacket(shard));
    EXPECT_TRUE(log.Contains("[Warning] Missing client (OU_stranger) for voice data"));
    // Checked once after all five refusals: a relay from any of them would still be waiting in the
    // queues.
    EXPECT_TRUE(Received(alice, 0).empty());
    EXPECT_TRUE(Received(scout, 0).empty());
}

TEST_F(VoiceRelay, AnotherWorldsPacketGoesToEveryClientAndAClientRelaysNothing) {
    const std::vector<uint8_t> packet = VoicePacket("OU_alice", 8);
    RakNet::BitStream shard = RakNet::BitStream::ReadOnlyView(packet.data(), packet.size() * 8);
    // No connection is left out here, so alice receives the packet that names her as speaker.
    EXPECT_TRUE(net.GetVoiceChat().OnShardVoicePacket(shard));
    EXPECT_EQ(Received(alice, 1).size(), 1u);
    EXPECT_EQ(Received(scout, 1).size(), 1u);

    // From here on the manager acts as a client. The same kind of packet that a host refuses,
    // scout's connection naming alice, is now accepted and logged, but not sent on.
    net.SetRoles(false, true);
    log.Clear();
    EXPECT_TRUE(FromPeer(scout, VoicePacket("OU_alice", 8)));
    EXPECT_TRUE(log.Contains("[Voice] (OU_alice)"));
    EXPECT_TRUE(Received(alice, 0).empty());
}

TEST_F(VoiceRelay, TheRelayLeavesOutOnlyTheAddressItIsGiven) {
    const std::vector<uint8_t> packet = VoicePacket("OU_scout", 6);
    RakNet::BitStream stream = RakNet::BitStream::ReadOnlyView(packet.data(), packet.size() * 8);
    // The read position does not matter: the whole packet goes.
    uint8_t id = 0;
    stream.Read(id);
    cVoiceChat& voice = net.GetVoiceChat();
    EXPECT_NE(voice.RelayToClients(stream, RakNet::SystemAddress("127.0.0.1", scout.Port())), 0u);
    EXPECT_TRUE(Received(scout, 0).empty());
    EXPECT_EQ(Received(alice, 1), (std::vector<std::vector<unsigned char>>{{packet.begin(), packet.end()}}));
    EXPECT_EQ(Received(ranger, 1).size(), 1u);

    // The unassigned address matches no connection, so all three peers get the packet.
    EXPECT_NE(voice.RelayToClients(stream, RakNet::UNASSIGNED_SYSTEM_ADDRESS), 0u);
    for (TestPeer* peer : {&scout, &alice, &ranger}) EXPECT_EQ(Received(*peer, 1).size(), 1u);

    RakNet::BitStream empty;
    // A stream without data sends nothing, and the return value 0 says so.
    EXPECT_EQ(voice.RelayToClients(empty, RakNet::UNASSIGNED_SYSTEM_ADDRESS), 0u);
    for (TestPeer* peer : {&scout, &alice, &ranger}) EXPECT_TRUE(Received(*peer, 0).empty());
}

TEST(VoiceMuting, IdsAreComparedExactly) {
    // Muting needs neither a connection nor a role, so a bare manager will do.
    cNetworkManager net;
    cVoiceChat& voice = net.GetVoiceChat();
    EXPECT_FALSE(voice.IsMuted("OU_scout"));
    EXPECT_FALSE(voice.IsMuted(""));
    // The empty id cannot be muted: the call is accepted but changes nothing.
    voice.SetPlayerMuted("", true);
    EXPECT_FALSE(voice.IsMuted(""));
    voice.SetPlayerMuted("OU_Scout", true);
    EXPECT_TRUE(voice.IsMuted("OU_Scout"));
    // Neither another letter case nor a shorter prefix of the muted id counts as a match.
    EXPECT_FALSE(voice.IsMuted("OU_scout"));
    EXPECT_FALSE(voice.IsMuted("OU_Scou"));
}

}  // namespace
