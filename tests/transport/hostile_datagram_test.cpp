// What the peer does with datagrams and hellos that a well-behaved peer never sends: it drops
// them without reading past their end (the sanitizer builds watch that), tells the application
// nothing, and stays able to serve well-behaved peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "peer_harness.h"
#include "transport/hello.h"
#include "transport/offlinemessages.h"
#include "unanswered_links.h"

using namespace peertest;
using namespace RakNet;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Marker() { return Bytes(offline::kMarker, offline::kMarker + offline::kMarkerSize); }

void SendRaw(unsigned short port, const Bytes& bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// A well-behaved client still gets in, and a ping still gets its pong.
void ExpectStillServes(TestPeer& server) {
    TestPeer client;
    EXPECT_TRUE(Connect(client, server));
    ASSERT_TRUE(client.peer.Ping("127.0.0.1", server.Port(), false));
    EXPECT_TRUE(client.WaitFor(ID_UNCONNECTED_PONG));
}

TEST(HostileDatagrams, AreDroppedWithoutAWord) {
    const Bytes time(8, 0x11), guid(8, 0x22), marker = Marker();
    Bytes badMarker = marker;
    badMarker[5] ^= 0xFF;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {ID_UNCONNECTED_PING}},
        {"ping cut inside the marker",
         Concat({{ID_UNCONNECTED_PING}, time, Bytes(marker.begin(), marker.begin() + 10)})},
        {"ping cut inside the guid", Concat({{ID_UNCONNECTED_PING}, time, marker, Bytes(4, 0x22)})},
        {"open-connections ping cut after the marker", Concat({{ID_UNCONNECTED_PING_OPEN_CONNECTIONS}, time, marker})},
        {"ping with a bad marker", Concat({{ID_UNCONNECTED_PING}, time, badMarker, guid, {0x80}})},
        {"pong with a bad marker", Concat({{ID_UNCONNECTED_PONG}, time, guid, badMarker, {'x'}})},
        {"pong cut short", Concat({{ID_UNCONNECTED_PONG}, time, guid})},
        {"noise", Bytes(300, 0xA7)},
        {"a link header and noise", Concat({{0x80, 0x00, 0x12, 0x34}, Bytes(40, 0xFF)})},
        {"a big datagram", Bytes(4000, 0x01)},
    };
    TestPeer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRaw(server.Port(), c.bytes);
    }
    std::this_thread::sleep_for(100ms);
    server.Drain();
    EXPECT_TRUE(server.log.empty());
    ExpectStillServes(server);
}

// A client of the link layer alone, speaking the hello by hand.
class RawLinkClient {
public:
    explicit RawLinkClient(unsigned short port)
        : host(enet_host_create(nullptr, 1, CookieJar::kLinkChannels, 0, 0)), cookies(host) {
        ENetAddress to;
        enet_address_set_host(&to, "127.0.0.1");
        to.port = port;
        peer = enet_host_connect(host, &to, CookieJar::kLinkChannels, 0);
    }
    ~RawLinkClient() { enet_host_destroy(host); }

    // The next event of the given type within the wait, or nothing.
    std::optional<ENetEvent> WaitFor(ENetEventType type, std::chrono::milliseconds limit = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        ENetEvent event;
        while (std::chrono::steady_clock::now() < deadline) {
            while (enet_host_service(host, &event, 1) > 0) {
                if (event.type == type) return event;
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            }
            if (ENetPeer* reopened = cookies.Reopen()) peer = reopened;
        }
        return std::nullopt;
    }

    hello::Challenge Challenge() {
        hello::Challenge challenge;
        auto connected = WaitFor(ENET_EVENT_TYPE_CONNECT);
        EXPECT_TRUE(connected);
        auto received = WaitFor(ENET_EVENT_TYPE_RECEIVE);
        EXPECT_TRUE(received);
        if (!received) return challenge;
        EXPECT_EQ(received->channelID, 0);
        EXPECT_EQ(hello::Read(received->packet->data, received->packet->dataLength, challenge), hello::ReadResult::kOk);
        enet_packet_destroy(received->packet);
        return challenge;
    }

    void Send(uint8_t channel, const Bytes& bytes) {
        enet_peer_send(peer, channel, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }

    // The reason the other side closed with, or nothing when it did not close.
    std::optional<uint32_t> Closed(std::chrono::milliseconds limit = kWait) {
        auto event = WaitFor(ENET_EVENT_TYPE_DISCONNECT, limit);
        if (!event) return std::nullopt;
        return event->data;
    }

    ENetHost* host;
    CookieJar cookies;
    ENetPeer* peer;
};

Bytes ProofMessage(const hello::Challenge& challenge, const std::string& password, uint32_t version) {
    hello::Proof proof;
    proof.version = version;
    proof.clientGuid = RakNetGUID(0x1234);
    hello::MakeProof(password, challenge.nonce, proof.clientGuid, challenge.serverGuid, proof.proof);
    return hello::Write(proof);
}

TEST(HostileHellos, AreRefusedWithTheirReasonAndNeverReachTheApplication) {
    struct Case {
        const char* name;
        std::function<Bytes(const hello::Challenge&)> proof;
        uint32_t reason;
    };
    const Case cases[] = {
        {"empty hello", [](const hello::Challenge&) { return Bytes{}; }, ID_INCOMPATIBLE_PROTOCOL_VERSION},
        {"kind alone", [](const hello::Challenge&) { return Bytes{hello::kProof}; }, ID_INCOMPATIBLE_PROTOCOL_VERSION},
        {"cut before the proof",
         [](const hello::Challenge& c) {
             Bytes b = ProofMessage(c, "pw", hello::kProtocolVersion);
             b.resize(20);
             return b;
         },
         ID_INCOMPATIBLE_PROTOCOL_VERSION},
        {"another version", [](const hello::Challenge& c) { return ProofMessage(c, "pw", 99); },
         ID_INCOMPATIBLE_PROTOCOL_VERSION},
        {"unproved",
         [](const hello::Challenge& c) { return ProofMessage(c, "not the password", hello::kProtocolVersion); },
         ID_INVALID_PASSWORD},
        {"a challenge sent back", [](const hello::Challenge& c) { return hello::Write(c); },
         ID_INCOMPATIBLE_PROTOCOL_VERSION},
    };
    TestPeer server;
    server.peer.SetIncomingPassword("pw", 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLinkClient raw(server.Port());
        const hello::Challenge challenge = raw.Challenge();
        EXPECT_EQ(challenge.serverGuid, server.peer.GetMyGUID());
        raw.Send(1, Bytes{ID_USER_PACKET_ENUM, 'x'});  // before the hello passed: dropped
        raw.Send(0, c.proof(challenge));
        EXPECT_EQ(raw.Closed(), c.reason);
    }
    // A proper proof by hand is accepted.
    RawLinkClient raw(server.Port());
    raw.Send(0, ProofMessage(raw.Challenge(), "pw", hello::kProtocolVersion));
    auto accepted = raw.WaitFor(ENET_EVENT_TYPE_RECEIVE);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(hello::IsAccepted(accepted->packet->data, accepted->packet->dataLength));
    enet_packet_destroy(accepted->packet);
    Received incoming;
    ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
    EXPECT_EQ(incoming.guid, RakNetGUID(0x1234));
    EXPECT_TRUE(server.log.empty());
}

TEST(HostileHellos, AClientThatNeverProvesItselfIsDroppedAtTheDeadline) {
    TestPeer server;
    // The hello's deadline is its own: a long time-out of the connections does not stretch it.
    server.peer.SetTimeoutTime(60000, UNASSIGNED_SYSTEM_ADDRESS);
    RawLinkClient raw(server.Port());
    raw.Challenge();
    EXPECT_TRUE(raw.Closed(5s).has_value());
    server.Drain();
    EXPECT_TRUE(server.log.empty());
}

// A link-layer server that answers with a malformed challenge.
TEST(HostileHellos, AClientGivesUpOnABadChallenge) {
    struct Case {
        const char* name;
        Bytes challenge;
    };
    hello::Challenge otherVersion;
    otherVersion.version = 7;
    const Case cases[] = {
        {"cut", Bytes{hello::kChallenge, 'G', 'L'}},
        {"another version", hello::Write(otherVersion)},
        {"accepted before any proof", hello::WriteAccepted()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ENetAddress any;
        enet_address_set_host(&any, "127.0.0.1");
        any.port = 0;
        ENetHost* host = enet_host_create(&any, 2, 33, 0, 0);
        ENetAddress bound;
        enet_socket_get_address(host->socket, &bound);
        TestPeer client;
        ASSERT_EQ(client.peer.Connect("127.0.0.1", bound.port, nullptr, 0), CONNECTION_ATTEMPT_STARTED);
        ENetEvent event;
        bool sent = false;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!client.Saw(ID_INCOMPATIBLE_PROTOCOL_VERSION) && std::chrono::steady_clock::now() < deadline) {
            while (enet_host_service(host, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT && !sent) {
                    enet_peer_send(
                        event.peer, 0,
                        enet_packet_create(c.challenge.data(), c.challenge.size(), ENET_PACKET_FLAG_RELIABLE));
                    sent = true;
                }
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            }
        }
        EXPECT_TRUE(client.WaitFor(ID_INCOMPATIBLE_PROTOCOL_VERSION));
        EXPECT_FALSE(client.Saw(ID_CONNECTION_REQUEST_ACCEPTED));
        enet_host_destroy(host);
    }
}

}  // namespace
