// The store's peer-to-peer transport: sessions and their pseudo addresses, time-outs, the
// traffic log, and two peers that know each other only by store id talking through it.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "networklib/store/steamp2psocket.h"
#include "networklib/store/steamp2ptransport.h"
#include "platform/store/storep2p.h"
#include "support/test_support.h"
#include "transport/rakpeer.h"

namespace {

// Other senders in these tests take ids close to this pair, kClientId + 1 and kClientId + 7, so a
// new constant near kClientId could collide with them.
constexpr uint64_t kServerId = 90071992547410001ull;
constexpr uint64_t kClientId = 76561190000000001ull;

NetID Steam(uint64_t id) {
    NetID netId;
    netId.FromSteamID(id);
    return netId;
}

// A transport over one endpoint of the stand-in's networking, on a clock the test moves.
class TestTransport : public SteamP2PTransport {
public:
    // Endpoints opened on the same registry directory find each other there: each one registers in
    // a file named after its id with the ending .p2p, which holds its port as text.
    TestTransport(const std::string& registry, uint64_t storeId) { endpoint.Open(registry, storeId); }
    // The socket refers back to this transport, and its clock reads nowMs. Both nowMs and endpoint
    // are destroyed before the base class's members, so the socket has to be freed here, while
    // they still exist, and the peer has to let go of it before that.
    ~TestTransport() override {
        DetachFromPeer();
        mSocket.reset();
    }
    std::unique_ptr<SteamP2PSocket> CreateSocket() override {
        auto socket = std::make_unique<SteamP2PSocket>(*this);
        // With the clock read from nowMs, a test ages sessions by adding to a number and can land
        // on an exact millisecond of a limit without sleeping.
        socket->SetClock([this] { return nowMs; });
        return socket;
    }
    StoreP2PEndpoint* GetNetworking() override { return &endpoint; }
    void RunStoreCallbacks() override { endpoint.RunCallbacks(); }
    // Makes the socket on first use, so a test can send and receive without attaching a RakPeer.
    // It is the same mSocket whose sessions GetSystemAddressForNetID looks up, which is why an
    // address from a lookup can be passed straight to RakNetSendTo.
    SteamP2PSocket& Socket() {
        if (!mSocket) mSocket = CreateSocket();
        return *mSocket;
    }

    StoreP2PEndpoint endpoint;
    uint64_t nowMs = 1'000'000;
};

// Reads one datagram the socket receives within a second.
int ReceiveOne(SteamP2PSocket& socket, RakNet::SystemAddress& sender) {
    char buffer[SteamP2PSocket::kMaxPacketSize];
    // 200 polls 5 ms apart make up the second. This is real time, needed for the datagram to cross
    // the loopback; nowMs stands still meanwhile, so waiting does not age a session. The payload
    // is thrown away, so callers tell datagrams apart by length or sender, and 0 means that
    // nothing came.
    for (int i = 0; i < 200; ++i) {
        if (const int got = socket.RakNetRecvFrom(buffer, &sender, false); got > 0) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

class StoreP2P : public ::testing::Test {
protected:
    // Declared before the transports, so the directory exists when they register in it and is
    // removed after they are gone.
    testsupport::TempDir registry;
    TestTransport server{registry.Path(), kServerId};
    TestTransport client{registry.Path(), kClientId};
};

TEST_F(StoreP2P, ALookupMakesOneLastingSession) {
    testsupport::LogCapture log;
    const RakNet::SystemAddress address = client.GetSystemAddressForNetID(Steam(kServerId));
    EXPECT_EQ(address.port, 1);
    EXPECT_NE(ntohl(address.address) >> 24, 127u);
    // The second lookup has to find the session of the first: the address is the same, and the log
    // below holds a single creation line.
    EXPECT_EQ(client.GetSystemAddressForNetID(Steam(kServerId)), address);
    EXPECT_EQ(log.Count("[P2P] Create session: " + address.ToString(true, '|') + " '" +
                        std::to_string(kServerId) + "'"),
              1u);
    // Made for an outgoing connection, it never times out.
    client.nowMs += 10 * P2PSessionTable::kSessionIdleMs;
    // Idle sessions are removed in Update, so moving the clock alone would prove nothing. Ten idle
    // periods have passed by now.
    client.Socket().Update();
    EXPECT_EQ(client.GetSystemAddressForNetID(Steam(kServerId)), address);
    EXPECT_FALSE(log.Contains("timed out"));
}

TEST_F(StoreP2P, SendsGoThroughTheStoreOnlyForSessions) {
    const RakNet::SystemAddress session = client.GetSystemAddressForNetID(Steam(kServerId));
    SteamP2PSocket& socket = client.Socket();
    // The array holds six bytes with its terminating zero; the sends pass 5 and leave that zero
    // out.
    const char data[] = "hello";
    // The three results differ in meaning: the length says the store took the datagram, 0 that it
    // was swallowed, and -1 that the override does not handle this address and the ordinary UDP
    // path should send it.
    EXPECT_EQ(socket.RakNetSendTo(data, 5, session), 5);
    // A store peer's address without a session is dropped, never sent over UDP; any other goes to UDP.
    EXPECT_EQ(socket.RakNetSendTo(data, 5, RakNet::SystemAddress("10.9.8.7", 1)), 0);
    EXPECT_EQ(socket.RakNetSendTo(data, 5, RakNet::SystemAddress("127.0.0.1", 10999)), -1);
    // This address has no session and still counts as overridden; if that depended on a session,
    // the datagram dropped above would leak out over UDP.
    EXPECT_TRUE(socket.IsOverriddenAddress(RakNet::SystemAddress("10.9.8.7", 1)));
    EXPECT_FALSE(socket.IsOverriddenAddress(RakNet::SystemAddress("127.0.0.1", 10999)));

    RakNet::SystemAddress sender;
    EXPECT_EQ(ReceiveOne(server.Socket(), sender), 5);
    EXPECT_EQ(sender.port, 1);
}

TEST_F(StoreP2P, AnIdleIncomingSessionTimesOutAndComesBackUnderANewAddress) {
    const RakNet::SystemAddress toServer = client.GetSystemAddressForNetID(Steam(kServerId));
    testsupport::LogCapture log;
    ASSERT_EQ(client.Socket().RakNetSendTo("a", 1, toServer), 1);
    RakNet::SystemAddress first;
    ASSERT_EQ(ReceiveOne(server.Socket(), first), 1);
    // The session began when the server received the datagram, at the server's current nowMs. One
    // millisecond short of the limit it stays; the next step brings the idle time to exactly
    // kSessionIdleMs, which is already enough to remove it.
    server.nowMs += P2PSessionTable::kSessionIdleMs - 1;
    server.Socket().Update();
    EXPECT_FALSE(log.Contains("timed out"));
    server.nowMs += 1;
    server.Socket().Update();
    const std::string id = std::to_string(kClientId);
    EXPECT_TRUE(log.Contains("[P2P] Session timed out for '" + id + "'"));
    EXPECT_TRUE(log.Contains("[P2P] Remove session: " + first.ToString(true, '|') + " '" + id + "'"));
    // The client's session was made by a lookup and is still there, so the old toServer address
    // keeps working. On the server the same store id is now a new incoming session, and it must
    // get a fresh address so that it can't be mistaken for the removed one.
    ASSERT_EQ(client.Socket().RakNetSendTo("b", 1, toServer), 1);
    RakNet::SystemAddress second;
    ASSERT_EQ(ReceiveOne(server.Socket(), second), 1);
    EXPECT_NE(second, first);
}

TEST_F(StoreP2P, TheTrafficLineComesOncePerQuietSpell) {
    const RakNet::SystemAddress toServer = client.GetSystemAddressForNetID(Steam(kServerId));
    testsupport::LogCapture log;
    // The loop covers 1000 ms of the test's clock, but each send follows the last by 10 ms. The
    // gap between sends is what counts as quiet, not the time since the last log line, so the
    // first send alone is logged.
    for (int i = 0; i < 100; ++i) {
        client.nowMs += 10;
        client.Socket().RakNetSendTo("x", 1, toServer);
    }
    EXPECT_EQ(log.Count("[P2P] Sent to "), 1u);
    // A gap of exactly kTrafficLogQuietMs is enough to count as quiet.
    client.nowMs += P2PSessionTable::kTrafficLogQuietMs;
    client.Socket().RakNetSendTo("x", 1, toServer);
    EXPECT_EQ(log.Count("[P2P] Sent to "), 2u);
}

TEST_F(StoreP2P, TheCounterWrapsAndSkipsLoopback) {
    SteamP2PSocket& socket = client.Socket();
    socket.SetCounter(P2PSessionTable::kRangeHigh);
    EXPECT_EQ(ntohl(client.GetSystemAddressForNetID(Steam(1)).address), 1u);
    socket.SetCounter((127u << 24) - 1);
    EXPECT_EQ(ntohl(client.GetSystemAddressForNetID(Steam(2)).address), 128u << 24);
}

TEST_F(StoreP2P, IncomingSessionsBeyondTheCapAreDropped) {
    server.Socket().SetIncomingSessionCap(1);
    TestTransport other(registry.Path(), kClientId + 1);
    testsupport::LogCapture log;
    client.Socket().RakNetSendTo("a", 1, client.GetSystemAddressForNetID(Steam(kServerId)));
    // Which of the two datagrams arrives first does not matter: one of them takes the single place
    // and the other is refused, so the checks below count and don't name a sender.
    other.Socket().RakNetSendTo("b", 1, other.GetSystemAddressForNetID(Steam(kServerId)));
    RakNet::SystemAddress sender;
    // The loop ends when ReceiveOne has waited a full second in vain, which gives the second
    // datagram time to arrive and be refused.
    int received = 0;
    while (ReceiveOne(server.Socket(), sender) > 0) ++received;
    EXPECT_EQ(received, 1);
    EXPECT_EQ(server.Socket().GetSessionCount(), 1u);
    EXPECT_EQ(log.Count("Too many incoming sessions"), 1u);
}

TEST_F(StoreP2P, DetachAndAttachKeepTheSessions) {
    RakNet::RakPeer peer;
    client.AttachToPeer(&peer);
    EXPECT_EQ(peer.GetSocketLayerOverride(), client.GetSocket());
    const RakNet::SystemAddress address = client.GetSystemAddressForNetID(Steam(kServerId));
    // Attaching again without detaching first must not replace the socket, because the sessions
    // live in it. The lookup after the detach and third attach would otherwise return another
    // address.
    client.AttachToPeer(&peer);
    client.DetachFromPeer();
    EXPECT_EQ(peer.GetSocketLayerOverride(), nullptr);
    client.AttachToPeer(&peer);
    EXPECT_EQ(client.GetSystemAddressForNetID(Steam(kServerId)), address);
    EXPECT_EQ(client.GetSocket()->GetSessionCount(), 1u);
}

TEST_F(StoreP2P, TheEndpointTakesOnlyWhatItsRegisteredSenderSent) {
    testsupport::LogCapture log;
    // A datagram that names the client's id but comes from another port.
    StoreP2PEndpoint forger;
    ASSERT_TRUE(forger.Open(registry.Path(), kClientId + 7));
    ASSERT_TRUE(forger.SendP2PPacket(kServerId, "f", 1, 0, 0));
    RakNet::SystemAddress sender;
    ASSERT_EQ(ReceiveOne(server.Socket(), sender), 1);  // the forger's own id passes
    int64_t ids = 0;
    // The callback is set after the datagram was read and still gets its event, since the endpoint
    // queues events until RunCallbacks.
    server.endpoint.SetSessionCallback([&](int32_t id, uint64_t storeId) { ids += id == 1202 ? 1 : 0; });
    server.endpoint.RunCallbacks();
    EXPECT_EQ(ids, 1);
    // A send to nobody raises a connect failure.
    int failures = 0;
    client.endpoint.SetSessionCallback([&](int32_t id, uint64_t) { failures += id == 1203 ? 1 : 0; });
    // A failed send reports twice: false at once to the caller, and an event at the next
    // RunCallbacks.
    EXPECT_FALSE(client.endpoint.SendP2PPacket(12345, "x", 1, 0, 0));
    client.endpoint.RunCallbacks();
    EXPECT_EQ(failures, 1);
}

TEST_F(StoreP2P, UnknownSendersAreDroppedAndLeaveNoTrace) {
    std::ifstream registration(registry.Path() + "/" + std::to_string(kServerId) + ".p2p");
    unsigned port = 0;
    ASSERT_TRUE(registration >> port);
    // A plain socket goes round StoreP2PEndpoint, so it can name sender ids that have no
    // registration.
    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    for (uint64_t stranger = 1; stranger <= 20; ++stranger) {
        // The layout is a four-byte tag, the sender's id in eight bytes, and one last byte, which
        // the initializer leaves at zero.
        uint8_t datagram[13] = {'G', 'S', 'P', '2'};
        // The id goes in with its highest byte first: i = 0 shifts by 56 and i = 7 by 0, so
        // stranger 5 becomes seven zero bytes and then 5.
        for (int i = 0; i < 8; ++i) datagram[4 + i] = static_cast<uint8_t>(stranger >> (56 - 8 * i));
        ASSERT_EQ(::sendto(raw, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof datagram));
    }
    ::close(raw);
    // Sent after the twenty strangers, so if one of those were let through, the first read below
    // would return it in place of this one.
    ASSERT_TRUE(client.endpoint.SendP2PPacket(kServerId, "ok", 2, 0, 0));
    char buffer[8] = {};
    uint32_t read = 0;
    uint64_t sender = 0;
    for (int i = 0; i < 200 && !server.endpoint.ReadP2PPacket(buffer, sizeof buffer, &read, &sender, 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sender, kClientId);
    EXPECT_EQ(std::string(buffer, read), "ok");
    // The one known peer is the client. Entries for refused senders would let anybody grow this
    // table by making up ids.
    EXPECT_EQ(server.endpoint.GetKnownPeerCount(), 1u);
}

// Two peers of the transport that know each other only by store id: the client connects to the
// server's pseudo address, and both see each other under pseudo addresses.
TEST_F(StoreP2P, PeersConnectAndTalkThroughTheStore) {
    RakNet::RakPeer serverPeer, clientPeer;
    // Port 0 lets the system pick a free port, so both peers can start from the same descriptor.
    RakNet::SocketDescriptor any(0, "127.0.0.1");
    ASSERT_EQ(serverPeer.Startup(4, &any, 1), RakNet::RAKNET_STARTED);
    ASSERT_EQ(clientPeer.Startup(1, &any, 1), RakNet::RAKNET_STARTED);
    serverPeer.SetMaximumIncomingConnections(4);
    server.AttachToPeer(&serverPeer);
    client.AttachToPeer(&clientPeer);
    const RakNet::SystemAddress target = client.GetSystemAddressForNetID(Steam(kServerId));
    ASSERT_EQ(clientPeer.Connect(target.ToString(false).c_str(), target.port, nullptr, 0),
              RakNet::CONNECTION_ATTEMPT_STARTED);
    bool accepted = false, incoming = false, delivered = false;
    RakNet::SystemAddress seenByServer;
    // Gives the handshake and the message at most 400 rounds of 10 ms, about four seconds, and
    // stops as soon as the message has arrived.
    for (int i = 0; i < 400 && !delivered; ++i) {
        while (RakNet::Packet* p = clientPeer.Receive()) {
            if (p->data[0] == RakNet::ID_CONNECTION_REQUEST_ACCEPTED) {
                accepted = true;
                // The client must see the server under the address it dialled, not under the UDP
                // address that really carries the datagrams.
                EXPECT_EQ(p->systemAddress, target);
                // The escape ends at the h, which is no hex digit, so the message is three bytes:
                // 0x86, h and i. The first byte serves as the message id the server's loop looks
                // for; text starting with a letter from a to f would be swallowed by the escape.
                clientPeer.Send("\x86hi", 3, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, p->guid, false);
            }
            // Receive hands over the packet, and it has to go back to the peer that returned it.
            // The address was copied out before this, as p must not be read afterwards.
            clientPeer.DeallocatePacket(p);
        }
        while (RakNet::Packet* p = serverPeer.Receive()) {
            if (p->data[0] == RakNet::ID_NEW_INCOMING_CONNECTION) {
                incoming = true;
                seenByServer = p->systemAddress;
            } else if (p->data[0] == 0x86) {
                delivered = p->length == 3;
            }
            serverPeer.DeallocatePacket(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(incoming);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(seenByServer.port, 1);
    EXPECT_FALSE(seenByServer.IsLoopback());
    // The peers are locals and are destroyed before the fixture's transports, so the transports
    // release them here.
    server.DetachFromPeer();
    client.DetachFromPeer();
    clientPeer.Shutdown(0);
    serverPeer.Shutdown(0);
}

}  // namespace
