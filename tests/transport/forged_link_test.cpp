// Link datagrams forged with a player's address and port (or the host's, towards the player), as
// anyone on a network that lets senders forge source addresses can send them: without the link's
// secret they neither close the link nor reach either side.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <cstring>
#include <string>
#include <vector>

#include "delay_relay.h"
#include "peer_harness.h"

using namespace peertest;
using namespace RakNet;

namespace forgedlink {

using Bytes = std::vector<char>;

// The link layer's header naming a peer and a session, without the sent time; then, with
// checksumField, four bytes where the link's tag goes (an off-path sender can only guess them).
Bytes Header(uint16_t peer, uint8_t session, bool checksumField) {
    const auto field = static_cast<uint16_t>(peer | (session << ENET_PROTOCOL_HEADER_SESSION_SHIFT));
    Bytes bytes = {static_cast<char>(field >> 8), static_cast<char>(field)};
    if (checksumField) bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

template <typename Command>
void Append(Bytes& bytes, const Command& command, const std::string& payload = "") {
    const auto* p = reinterpret_cast<const char*>(&command);
    bytes.insert(bytes.end(), p, p + sizeof command);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

// The link's close with notice: 10 bytes without the checksum field.
void Disconnect(Bytes& bytes) {
    ENetProtocolDisconnect command{};
    command.header.command = ENET_PROTOCOL_COMMAND_DISCONNECT;
    command.header.channelID = 0xFF;
    command.data = ENET_HOST_TO_NET_32(ID_DISCONNECTION_NOTIFICATION);
    Append(bytes, command);
}

const std::string kForged = std::string(1, static_cast<char>(ID_USER_PACKET_ENUM)) + "forged";

// An application message, as if the player had sent it.
void Message(Bytes& bytes) {
    ENetProtocolSendUnsequenced command{};
    command.header.command = ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED | int{ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED};
    command.header.channelID = 1;
    command.unsequencedGroup = ENET_HOST_TO_NET_16(1);
    command.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(kForged.size()));
    Append(bytes, command, kForged);
}

// The first part of a message far over the receiving side's budget, which would close the link.
void OversizedFragment(Bytes& bytes) {
    const std::string part(16, 'x');
    ENetProtocolSendFragment command{};
    command.header.command = ENET_PROTOCOL_COMMAND_SEND_FRAGMENT | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    command.header.channelID = 1;
    command.dataLength = ENET_HOST_TO_NET_16(static_cast<uint16_t>(part.size()));
    command.fragmentCount = ENET_HOST_TO_NET_32(1u << 20);
    command.totalLength = ENET_HOST_TO_NET_32(1u << 30);
    Append(bytes, command, part);
}

bool Heard(const std::vector<Received>& log, const std::string& bytes) {
    for (const Received& r : log)
        if (std::string(r.bytes.begin(), r.bytes.end()) == bytes) return true;
    return false;
}

bool HeardClosed(const std::vector<Received>& log) {
    for (const Received& r : log)
        if (r.closed || r.id == ID_DISCONNECTION_NOTIFICATION || r.id == ID_CONNECTION_LOST) return true;
    return false;
}

// A reliable message each way: both sides still hear each other (and, the relay keeping order,
// have read every forged datagram sent before).
void ExpectRoundTrip(TestPeer& client, TestPeer& server, const Received& serverSide) {
    const std::string ask = std::string(1, static_cast<char>(ID_USER_PACKET_ENUM + 1)) + "ask";
    const std::string answer = std::string(1, static_cast<char>(ID_USER_PACKET_ENUM + 2)) + "answer";
    ASSERT_NE(client.peer.Send(ask.data(), static_cast<int>(ask.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                               AddressOrGUID(server.peer.GetMyGUID()), false),
              0u);
    Received got;
    ASSERT_TRUE(server.WaitFor(ID_USER_PACKET_ENUM + 1, &got));
    ASSERT_NE(server.peer.Send(answer.data(), static_cast<int>(answer.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                               AddressOrGUID(serverSide.guid), false),
              0u);
    ASSERT_TRUE(client.WaitFor(ID_USER_PACKET_ENUM + 2));
}

TEST(ForgedLinkDatagrams, WithThePlayersAddressAndPortNeitherCloseTheLinkNorReachEitherSide) {
    struct Case {
        const char* name;
        void (*command)(Bytes&);
        bool toPlayer;  // forged as the host towards the player, else as the player towards the host
    };
    const Case cases[] = {
        {"a close with notice", Disconnect, false},
        {"a message", Message, false},
        {"the first part of a message over the budget", OversizedFragment, false},
        {"a close with notice to the player", Disconnect, true},
        {"a message to the player", Message, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer server;
        DelayRelay relay(server.Port(), std::chrono::milliseconds(0));
        TestPeer client;
        ASSERT_EQ(client.ConnectTo(relay.Port()), CONNECTION_ATTEMPT_STARTED);
        Received serverSide;
        ASSERT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
        ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION, &serverSide));
        // Every peer index a small host hands out, with every session: one of them is the link's.
        for (bool checksumField : {false, true})
            for (uint16_t peer = 0; peer < 16; ++peer)
                for (uint8_t session = 0; session < 4; ++session) {
                    Bytes forged = Header(peer, session, checksumField);
                    c.command(forged);
                    relay.Inject(!c.toPlayer, forged);
                }
        ExpectRoundTrip(client, server, serverSide);
        server.Drain();
        client.Drain();
        EXPECT_FALSE(HeardClosed(server.log));
        EXPECT_FALSE(HeardClosed(client.log));
        EXPECT_FALSE(Heard(server.log, kForged));
        EXPECT_FALSE(Heard(client.log, kForged));
        EXPECT_EQ(server.peer.NumberOfConnections(), 1);
    }
}

}  // namespace forgedlink
