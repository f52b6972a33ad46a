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
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "peer_harness.h"
#include "transport/hello.h"
#include "transport/linkdatagram.h"
#include "transport/linkmac.h"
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

// Each call opens a socket of its own and sends from a port the system picks. The function returns
// void because ASSERT_GE needs that; a failed one ends this helper only, and the calling test goes
// on.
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
    // Without a ping on its way there is no pong to wait for, so a failure here leaves the helper
    // at once.
    ASSERT_TRUE(client.peer.Ping("127.0.0.1", server.Port(), false));
    EXPECT_TRUE(client.WaitFor(ID_UNCONNECTED_PONG));
}

TEST(HostileDatagrams, AreDroppedWithoutAWord) {
    const Bytes time(8, 0x11), guid(8, 0x22), marker = Marker();
    Bytes badMarker = marker;
    // Flips every bit of one byte: the length stays right, and only comparing the marker's content
    // can tell the datagram from a good one.
    badMarker[5] ^= 0xFF;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The cut entries stop inside or right before a field: the first cut ping has 1 + 8 + 10
    // bytes, so reading a full marker from it would run past the end. A ping holds its GUID behind
    // the marker and a pong before it, hence the different order in the two entries with a bad
    // marker. The proof of no cookie carries 8 + 4 + 4 + 8 + 32 + 6 = 62 zero bytes behind the
    // marker, where the entry before it has two.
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
        {"a proof cut inside its cookie", Concat({{ID_OPEN_CONNECTION_REQUEST_2}, marker, {1, 2}})},
        {"a proof of no cookie", Concat({{ID_OPEN_CONNECTION_REQUEST_2}, marker, Bytes(8 + 4 + 4 + 8 + 32 + 6, 0)})},
        {"a verdict for no attempt", Concat({{ID_OPEN_CONNECTION_REPLY_2}, marker, Bytes(4 + 1 + 6, 0)})},
        {"a cookie for no attempt", offline::WriteCookie({1, 2, RakNetGUID(3)})},
    };
    TestPeer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRaw(server.Port(), c.bytes);
    }
    // SendRaw closes its socket at once, so there is no answer to wait for; the pause gives the
    // server time to handle the datagrams before its silence is checked.
    std::this_thread::sleep_for(100ms);
    server.Drain();
    // One check for all the cases, outside the loop's traces: a failure tells that some datagram
    // reached the application, not which one.
    EXPECT_TRUE(server.log.empty());
    ExpectStillServes(server);
}

// Proofs a well-behaved peer never sends, from a raw socket that has its cookie.
TEST(HostileHellos, AreRefusedWithTheirReasonOrNotAnsweredAndNeverReachTheApplication) {
    TestPeer server;
    server.peer.SetIncomingPassword("pw", 2);
    RawSocket raw("127.0.0.12");
    const std::optional<offline::Cookie> cookie = raw.AskCookie(server.Port(), 7);
    ASSERT_TRUE(cookie);
    // Answers the cookie the raw socket was given, with the attempt taken from that cookie too.
    // The version is no input of MakeProof, so the case with version 99 is right in everything but
    // its version, and the refusal it gets can only be about that.
    const auto proof = [&](const std::string& password, uint64_t guid, uint32_t version) {
        hello::Proof p;
        p.cookie = cookie->cookie;
        p.attempt = cookie->connectId;
        p.version = version;
        p.clientGuid = RakNetGUID(guid);
        hello::MakeProof(password, cookie->cookie, p.clientGuid, cookie->server, p.proof);
        return hello::Write(p);
    };
    struct Case {
        const char* name;
        Bytes proof;
        int refusal;  // -1: no verdict at all
    };
    Bytes cut = proof("pw", 0x1234, hello::kProtocolVersion);
    // Shortens a proof that is otherwise right, so the missing bytes are all that is wrong with
    // it.
    cut.resize(40);
    offline::Cookie other = *cookie;
    // Changes a single bit. ProofFor then makes its proof from the changed cookie, so the message
    // agrees with itself and fails only because this cookie was not the one given to the socket.
    other.cookie ^= 0x100;
    const Case cases[] = {
        {"another version", proof("pw", 0x1234, 99), ID_INCOMPATIBLE_PROTOCOL_VERSION},
        {"unproved", proof("not the password", 0x1234, hello::kProtocolVersion), ID_INVALID_PASSWORD},
        {"the accepting side's own GUID", proof("pw", server.peer.GetMyGUID().g, hello::kProtocolVersion),
         ID_ALREADY_CONNECTED},
        {"cut before the proof", cut, -1},
        {"another's cookie", ProofFor(other, "pw", 0x1234), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Silence uses up the whole wait, so the cases expecting none get a short one; an expected
        // verdict gets the full kWait.
        const std::optional<hello::Verdict> verdict = raw.Prove(server.Port(), c.proof, c.refusal < 0 ? 200ms : kWait);
        if (c.refusal < 0) {
            EXPECT_FALSE(verdict);
            continue;
        }
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->refusal, c.refusal);
        // The verdict has to name the cookie it answers: a client takes no verdict of another
        // cookie, as the last test below shows.
        EXPECT_EQ(verdict->cookie, cookie->cookie);
    }
    // A proper proof by hand passes, and nothing reaches the application until a link comes up.
    const std::optional<hello::Verdict> passed = raw.Prove(server.Port(), proof("pw", 0x1234, hello::kProtocolVersion));
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->refusal, 0);
    // The log is looked at only now, so its emptiness covers the refused proofs as well as the one
    // that passed.
    std::this_thread::sleep_for(100ms);
    server.Drain();
    EXPECT_TRUE(server.log.empty());
    TestPeer client;
    EXPECT_TRUE(Connect(client, server, "pw"));
}

// A link-layer server of the test that speaks the hello by hand: a cookie for every request
// without one, the verdict and the accept it is given, and the link's tags.
class HandmadeServer {
public:
    // Port 0 lets the system choose a free port, which is then read back from the socket for the
    // client to connect to. The intercept and the checksum are set before the host is first
    // serviced, so no datagram is handled without them.
    HandmadeServer(hello::Verdict verdict, Bytes accept) : mVerdict(verdict), mAccept(std::move(accept)) {
        ENetAddress any;
        enet_address_set_host(&any, "127.0.0.1");
        any.port = 0;
        mHost = enet_host_create(&any, 2, 33, 0, 0);
        mHost->intercept = &Intercept;
        mHost->checksum = &linkmac::Checksum;
        ENetAddress bound;
        enet_socket_get_address(mHost->socket, &bound);
        mPort = bound.port;
    }
    ~HandmadeServer() { enet_host_destroy(mHost); }
    unsigned short Port() const { return mPort; }

    // Serves until the client hears one of the identifiers, within the wait.
    bool ServeUntil(TestPeer& client, std::initializer_list<MessageID> ids) {
        // Server and test share this thread: each round services the host until no event comes for
        // 1 ms, then looks at what the client has heard. The deadline is checked between rounds
        // only.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        ENetEvent event;
        while (std::chrono::steady_clock::now() < deadline) {
            // Intercept finds its server through tServing and the checksum finds the keys through
            // the scope, so both must be in place before enet_host_service runs.
            tServing = this;
            const linkmac::Scope keys(&mKeys);
            while (enet_host_service(mHost, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    enet_peer_send(event.peer, 0, enet_packet_create(mAccept.data(), mAccept.size(), ENET_PACKET_FLAG_RELIABLE));
                // A received packet belongs to the receiver and is destroyed here, while a packet
                // that was sent belongs to ENet.
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            }
            tServing = nullptr;
            for (MessageID id : ids)
                if (client.Saw(id)) return true;
        }
        return false;
    }

    // Every client gets this same cookie, so a test can build a verdict that matches it, or one
    // that does not, such as kCookie + 1.
    static constexpr uint64_t kCookie = 0xC0C0C0C0C0C0C0C0ull;

private:
    // ENet calls this for each datagram before handling it itself; 1 means it was dealt with here,
    // 0 lets ENet go on. A client passes through three steps: a connect with data 0 gets the
    // cookie, a readable proof gets the verdict the test chose, whatever password it was made
    // with, and a connect with other data gets its key added and goes on to ENet.
    static int Intercept(ENetHost* host, ENetEvent*) {
        HandmadeServer* self = tServing;
        if (!self) return 0;
        const link::Datagram request = link::Read(host->receivedData, host->receivedDataLength);
        hello::Proof proof;
        Bytes answer;
        if (request.kind == link::Datagram::Kind::kConnect && request.connectData == 0) {
            answer = offline::WriteCookie({request.connectId, kCookie, RakNetGUID(5)});
        } else if (hello::Read(host->receivedData, host->receivedDataLength, proof) == hello::ReadResult::kOk) {
            // Kept for the connect that follows, since the link's key is derived from this GUID.
            self->mClientGuid = proof.clientGuid;
            answer = hello::Write(self->mVerdict);
        } else {
            // The key must be in the table before ENet goes on to check this datagram's tag. It is
            // made of the empty password, as the test's client connects without one, and of the
            // cookie and GUID 5 that the cookie answer carried; another value on either side would
            // give another key.
            if (request.kind == link::Datagram::Kind::kConnect)
                self->mKeys.Add(*host, request.connectId,
                                linkmac::DeriveKey("", kCookie, self->mClientGuid, RakNetGUID(5), request.connectId),
                                host->receivedAddress);
            return 0;
        }
        // Sent straight through the socket, because no ENet peer exists for this client yet.
        ENetBuffer buffer{answer.data(), answer.size()};
        enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
        return 1;
    }

    // ENet's intercept is a plain function without a pointer for the user's data, so the serving
    // object is passed here. It is set only while the host is serviced; at other times Intercept
    // leaves everything to ENet.
    static inline thread_local HandmadeServer* tServing = nullptr;
    hello::Verdict mVerdict;
    Bytes mAccept;
    linkmac::LinkKeys mKeys;
    RakNetGUID mClientGuid;
    ENetHost* mHost = nullptr;
    unsigned short mPort = 0;
};

TEST(HostileHellos, AClientEndsItsAttemptOnARefusalOrABadAcceptAndTakesNoVerdictOfAnotherCookie) {
    struct Case {
        const char* name;
        uint64_t cookie;
        MessageID refusal;
        Bytes accept;
        MessageID heard;
    };
    // Each server gives one fixed verdict and one accept. Where the verdict refuses or names
    // another cookie, the good accept stands ready, so the client must stop because of the
    // verdict. In the last two entries the verdict passes, and the accept alone decides.
    const Case cases[] = {
        {"a refusal", HandmadeServer::kCookie, ID_INVALID_PASSWORD, hello::WriteAccepted(), ID_INVALID_PASSWORD},
        {"a refusal that is no refusal", HandmadeServer::kCookie, ID_UNCONNECTED_PONG, hello::WriteAccepted(),
         ID_CONNECTION_ATTEMPT_FAILED},
        {"a verdict of another cookie", HandmadeServer::kCookie + 1, 0, hello::WriteAccepted(),
         ID_CONNECTION_ATTEMPT_FAILED},
        {"a bad accept", HandmadeServer::kCookie, 0, Bytes{1, 'G', 'L'}, ID_INCOMPATIBLE_PROTOCOL_VERSION},
        {"the accept", HandmadeServer::kCookie, 0, hello::WriteAccepted(), ID_CONNECTION_REQUEST_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hello::Verdict verdict;
        verdict.cookie = c.cookie;
        verdict.refusal = c.refusal;
        HandmadeServer server(verdict, c.accept);
        TestPeer client;
        ASSERT_EQ(client.peer.Connect("127.0.0.1", server.Port(), nullptr, 0, nullptr, 0, 1, 1000),
                  CONNECTION_ATTEMPT_STARTED);
        EXPECT_TRUE(server.ServeUntil(client, {c.heard}));
        client.Drain();
        ASSERT_FALSE(client.log.empty());
        // The first thing the client tells must be the expected end of the attempt; hearing it
        // after some other message is not enough.
        EXPECT_EQ(client.log.front().id, c.heard);
    }
}

}  // namespace
